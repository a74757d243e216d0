/*
 * Tests StageDeviceRegistry, mostly against real files in a temporary folder: a test writes a
 * stage-devices.json, loads it, changes the registry and looks at memory, disk or a second
 * registry. Covered are damaged files and entries, file permissions, counters that must rise,
 * failed saves, renaming and revoking, and the limit of sixteen devices. The current time is
 * passed in by the caller, so stored times can be compared exactly. Two tests add devices without
 * loading a folder and look at memory only.
 */
#include "kmtest.h"

#include "stage/remote/stagedevices.h"
#include "stage/remote/stagesigning.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using km::StageDevice;
using km::StageDeviceRegistry;

namespace {

// The "now" handed to the registry, in milliseconds; tests add small offsets to it to put events
// in order.
constexpr qint64 T0 = 1'700'000'000'000;

// The default secret is made anew on each call, so devices do not share one. The counter of 5
// matters to the tests below: 5 is then refused and 6 is the first one accepted.
QJsonObject deviceJson(const QString &id, const QString &secret = km::newDeviceSecret())
{
    return QJsonObject{{"device_id", id},   {"name", "Phone " + id}, {"role", "operator"}, {"secret", secret},
                       {"counter", 5},      {"paired_ms", T0},       {"last_seen_ms", T0}, {"client", "test"},
                       {"paired_by", "qr"}, {"address", "10.0.0.2"}};
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // A failing QVERIFY in a helper marks the test as failed but returns only from the helper, so
    // the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

void writeDevices(const QString &folder, const QJsonArray &devices)
{
    writeText(folder + "/stage-devices.json",
              QJsonDocument(QJsonObject{{"v", 1}, {"player_id", "plr-ABCD"}, {"devices", devices}}).toJson());
}

int modeOf(const QString &path)
{
    struct stat info {};
    // The result of -1 on failure cannot equal a real mode, so a missing file fails the
    // comparison. The mask keeps the permission bits and drops the file type.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

StageDevice device(const QString &id, qint64 paired, qint64 seen)
{
    // The counter is left at its default, which the first test sees in the saved text as 0.
    StageDevice d;
    d.deviceId = id;
    d.name = id;
    d.role = km::stageRoleOperator();
    d.secret = km::newDeviceSecret();
    d.pairedMs = paired;
    d.lastSeenMs = seen;
    return d;
}

} // namespace

class TestStageDevices : public QObject {
    Q_OBJECT

private slots:
    void freshFolderStartsEmptyAndSavesOwnerOnly()
    {
        QTemporaryDir dir;
        const mode_t old = ::umask(0); // the file must not follow a permissive umask
        StageDeviceRegistry registry;
        // The "state" folder does not exist yet, so the registry has to create it before its file
        // can be saved.
        registry.load(dir.filePath("state"), T0);
        QVERIFY(registry.warning.isEmpty());
        QCOMPARE(registry.deviceCount(), 0);
        QVERIFY(QRegularExpression("^plr-[0-9A-F]{4}$").match(registry.playerId).hasMatch());
        QCOMPARE(registry.pin.size(), 6);
        QCOMPARE(registry.pinMadeMs, T0);
        // Loading an empty place makes a player id and a PIN in memory but writes no file.
        QVERIFY(!QFile::exists(registry.path));
        registry.addDevice(device("dev-0001", T0, 0));
        QVERIFY(registry.save());
        ::umask(old);
        QCOMPARE(modeOf(registry.path), 0600);
        QFile file(registry.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.endsWith("]\n}\n"));
        // The order of the keys is part of the format. QJsonObject sorts its keys, which would put
        // "devices" first, so this fails if the file is written from a plain QJsonObject.
        QVERIFY(text.indexOf("\"v\"") < text.indexOf("\"player_id\"") && text.indexOf("\"player_id\"") < text.indexOf("\"devices\""));
        QVERIFY(text.contains("\"counter\": 0"));
    }

    void replacedFileBecomesOwnerOnly()
    {
        QTemporaryDir dir;
        writeDevices(dir.path(), {deviceJson("dev-0001")});
        // Starts from mode 0644, so the old file's permissions must not carry over to the new one.
        // The rename below writes the file with no separate save call.
        QFile::setPermissions(dir.filePath("stage-devices.json"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                       | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        QCOMPARE(registry.deviceCount(), 1);
        QVERIFY(registry.renameDevice("dev-0001", "Drums"));
        QCOMPARE(modeOf(registry.path), 0600);
    }

    void filesOfTheWrongShapeAreSetAside_data()
    {
        // The first three rows are valid JSON of the wrong shape and the last is cut short; all of
        // them must take the same path.
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("object without devices") << QByteArray("{}");
        QTest::newRow("devices not an array") << QByteArray("{\"devices\":{}}");
        QTest::newRow("not json") << QByteArray("{\"devices\":[");
    }
    void filesOfTheWrongShapeAreSetAside()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        writeText(dir.filePath("stage-devices.json"), text);
        // A ".broken" file from an earlier time is already there. It must give way to the newer
        // one, which the byte comparison at the end proves.
        writeText(dir.filePath("stage-devices.json.broken"), "older");
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        QCOMPARE(registry.warning, QStringLiteral("the paired remotes file could not be read and was set aside as "
                                                  "stage-devices.json.broken; every remote has to scan the QR again"));
        QCOMPARE(registry.deviceCount(), 0);
        QVERIFY(!QFile::exists(dir.filePath("stage-devices.json")));
        QFile broken(dir.filePath("stage-devices.json.broken"));
        QVERIFY(broken.open(QIODevice::ReadOnly));
        QCOMPARE(broken.readAll(), text);
    }

    // A folder in the way of the ".broken" name: the file stays and the line does not claim
    // it was kept.
    void aFileThatCannotBeSetAsideIsSaidSo()
    {
        QTemporaryDir dir;
        writeText(dir.filePath("stage-devices.json"), "[]");
        // The inner folder keeps the ".broken" folder from being empty, so a rename over it or a
        // plain removal of it fails.
        QDir().mkpath(dir.filePath("stage-devices.json.broken/in-the-way"));
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        // Only the start and end of the warning are compared, because the reason between the
        // brackets comes from the failed operation.
        QVERIFY2(registry.warning.startsWith(QStringLiteral("the paired remotes file could not be read, nor set aside (")),
                 qPrintable(registry.warning));
        QVERIFY2(registry.warning.endsWith(QStringLiteral("); every remote has to scan the QR again, and the next "
                                                          "pairing replaces that file")),
                 qPrintable(registry.warning));
        QFile kept(dir.filePath("stage-devices.json"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("[]"));
    }

    // Content that was read and found wrong is set aside, but a path that cannot be read at all is
    // left alone, since its content may still be good.
    void anUnreadableFileStaysWhereItIs()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("stage-devices.json")); // a folder in the file's place
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        QVERIFY(registry.warning.startsWith(QStringLiteral("the paired remotes could not be read (")));
        QVERIFY(registry.warning.endsWith(QStringLiteral("); nothing was lost, but every remote has to scan the QR again")));
        QVERIFY(QFileInfo(dir.filePath("stage-devices.json")).isDir());
    }

    void entriesAreCheckedOneByOne()
    {
        QTemporaryDir dir;
        // One bad field in an entry must cost only that entry; a secret cut to 42 characters is
        // too short to be accepted.
        QJsonObject shortSecret = deviceJson("dev-0002", km::newDeviceSecret().left(42));
        QJsonObject noId = deviceJson("");
        QJsonObject band = deviceJson("dev-0003");
        band["role"] = "Band";
        QJsonObject realBand = deviceJson("dev-0004");
        realBand["role"] = "band";
        QJsonObject hugeCounter = deviceJson("dev-0005");
        // 1e300 here and -1e19 below lie outside the range of qint64, about 9.2e18 either way.
        // Such entries are dropped, not clamped or converted.
        hugeCounter["counter"] = 1e300;
        QJsonObject hugeTime = deviceJson("dev-0006");
        hugeTime["last_seen_ms"] = -1e19;
        QJsonObject textCounter = deviceJson("dev-0007");
        textCounter["counter"] = "12";
        // Of these nine items four stay: 0001, 0003, 0004 and 0007. The role "Band" does not match
        // "band" and falls back to operator, and a counter given as text reads as 0. The dropped
        // ones raise no warning.
        writeDevices(dir.path(), {deviceJson("dev-0001"), shortSecret, noId, band, realBand, hugeCounter, hugeTime,
                                  textCounter, QJsonValue(3)});
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        QVERIFY(registry.warning.isEmpty());
        QCOMPARE(registry.playerId, QStringLiteral("plr-ABCD"));
        QStringList ids;
        for (const StageDevice &d : registry.devices())
            ids << d.deviceId;
        QCOMPARE(ids, QStringList({"dev-0001", "dev-0003", "dev-0004", "dev-0007"}));
        QCOMPARE(registry.findDevice("dev-0003").role, QStringLiteral("operator"));
        QCOMPARE(registry.findDevice("dev-0004").role, QStringLiteral("band"));
        QCOMPARE(registry.counterOf("dev-0001"), 5);
        QCOMPARE(registry.counterOf("dev-0007"), 0);
    }

    void twentyDevicesLoadAsSixteen()
    {
        QTemporaryDir dir;
        QJsonArray list;
        for (int i = 0; i < 20; ++i)
            list.append(deviceJson(QStringLiteral("dev-%1").arg(i, 4, 10, QLatin1Char('0'))));
        writeDevices(dir.path(), list);
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        // The first sixteen in file order are kept, 0000 to 0015, and the rest are ignored.
        QCOMPARE(registry.deviceCount(), 16);
        QCOMPARE(registry.devices().last().deviceId, QStringLiteral("dev-0015"));
    }

    // A counter once accepted is refused again after a restart: the server saves the dirty
    // registry, and a new registry on the same folder reads it back.
    void acceptedCountersSurviveARestart()
    {
        QTemporaryDir dir;
        writeDevices(dir.path(), {deviceJson("dev-0001")});
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        // A counter must be greater than the stored one, so 5 after 5 is refused. Refusals leave
        // the registry clean, and an unknown device is refused whatever its counter.
        QVERIFY(!registry.acceptCounter("dev-0001", 5, T0 + 1));
        QVERIFY(!registry.isDirty());
        QVERIFY(!registry.acceptCounter("dev-9999", 50, T0 + 1));
        QVERIFY(registry.acceptCounter("dev-0001", 6, T0 + 2));
        QCOMPARE(registry.counterOf("dev-0001"), 6);
        QCOMPARE(registry.findDevice("dev-0001").lastSeenMs, T0 + 2);
        QVERIFY(registry.isDirty());
        QVERIFY(registry.saveIfDirty());
        QVERIFY(!registry.isDirty());

        StageDeviceRegistry restarted;
        restarted.load(dir.path(), T0 + 10);
        // The refusal of 6 shows that the accepted counter reached the disk; with the old file's 5
        // it would be accepted again.
        QVERIFY(!restarted.acceptCounter("dev-0001", 6, T0 + 11));
        QVERIFY(restarted.acceptCounter("dev-0001", 7, T0 + 11));
    }

    // The device list handed to another thread is its own. That thread reads it and lets it go,
    // and the registry's thread, which learns of that only by the list no longer being shared,
    // then accepts counters: a list the two shared would be written in place under the other
    // thread's reads, which a ThreadSanitizer build reports.
    void aHandedDeviceListIsItsOwn()
    {
        StageDeviceRegistry registry;
        registry.addDevice(device("dev-0001", T0, T0));
        std::atomic<bool> letGo {false};
        qint64 seen = -1;
        // The capture calls devices() on the registry's own thread, before the reader starts. The
        // lambda is mutable so that the reader can let go of its list.
        std::thread reader([list = registry.devices(), &seen, &letGo]() mutable {
            seen = list.constFirst().counter;
            list = {};
            // Relaxed on purpose: the flag tells that the reader is finished but orders none of
            // its reads before the writes below. A stronger order here would hide the very race
            // this test is meant to expose.
            letGo.store(true, std::memory_order_relaxed);
        });
        const QDeadlineTimer patience(30000);
        while (!letGo.load(std::memory_order_relaxed) && !patience.hasExpired())
            std::this_thread::yield();
        int accepted = 0;
        // The device starts at counter 0, so each of 1 to 100 is higher than the one before and
        // must be accepted.
        for (qint64 counter = 1; counter <= 100; ++counter)
            accepted += registry.acceptCounter("dev-0001", counter, T0 + counter) ? 1 : 0;
        // Only the join makes it sound to read seen on this thread.
        reader.join();
        QCOMPARE(seen, qint64(0));
        QCOMPARE(accepted, 100);
        QCOMPARE(registry.counterOf("dev-0001"), qint64(100));
    }

    void aFailedSaveSaysWhyAndKeepsTheOldFile()
    {
        QTemporaryDir dir;
        writeDevices(dir.path(), {deviceJson("dev-0001")});
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        QFile before(registry.path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray old = before.readAll();
        before.close();
        // Changed after the load, so the registry holds good data and only the save can fail.
        // Nothing can be created below a regular file, whatever the user's rights.
        registry.path = dir.filePath("stage-devices.json/below"); // a path under a regular file
        QVERIFY(registry.acceptCounter("dev-0001", 9, T0));
        QString error;
        QVERIFY(!registry.saveIfDirty(&error));
        QVERIFY(!error.isEmpty());
        // The change stays marked as unsaved, so a later saveIfDirty can try again.
        QVERIFY(registry.isDirty());
        QFile after(dir.filePath("stage-devices.json"));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), old);
    }

    void renameRevokeAndNames()
    {
        QTemporaryDir dir;
        writeDevices(dir.path(), {deviceJson("dev-0001"), deviceJson("dev-0002")});
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        QVERIFY(!registry.renameDevice("dev-9999", "X"));
        // A name of nothing but blanks still returns true for a known device but leaves the old
        // name in place. Longer names are cut to 32 characters, and inner runs of whitespace
        // become one space.
        QVERIFY(registry.renameDevice("dev-0001", "   \t "));
        QCOMPARE(registry.findDevice("dev-0001").name, QStringLiteral("Phone dev-0001"));
        QVERIFY(registry.renameDevice("dev-0001", QString(40, QLatin1Char('n'))));
        QCOMPARE(registry.findDevice("dev-0001").name, QString(32, QLatin1Char('n')));
        QCOMPARE(StageDeviceRegistry::cleanName(QStringLiteral("  Lead \n  Guitar "), "R"), QStringLiteral("Lead Guitar"));
        QVERIFY(!registry.revokeDevice("dev-9999"));
        QVERIFY(registry.revokeDevice("dev-0002"));
        // Returns how many devices were removed: two loaded, one revoked above, so 1 and then 0.
        QCOMPARE(registry.revokeAll(), 1);
        QCOMPARE(registry.revokeAll(), 0);
        // No save was called here, so an empty second registry shows that revoking writes to disk
        // by itself.
        StageDeviceRegistry reread;
        reread.load(dir.path(), T0);
        QCOMPARE(reread.deviceCount(), 0);
        QVERIFY(reread.warning.isEmpty());
    }

    void revokeAllOnAnEmptyRegistryStillWrites()
    {
        QTemporaryDir dir;
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        // The count is 0, yet the file appears. As load() alone writes none, it can only come from
        // revokeAll.
        QCOMPARE(registry.revokeAll(), 0);
        QVERIFY(QFile::exists(dir.filePath("stage-devices.json")));
    }

    void theSeventeenthDevicePushesOutTheSilentOne()
    {
        StageDeviceRegistry registry;
        for (int i = 0; i < 16; ++i)
            registry.addDevice(device(QStringLiteral("dev-%1").arg(i), T0 + i, T0 + 100 + i));
        // Never seen: counts by its pairing time, the oldest of all.
        StageDevice quiet = device("dev-quiet", T0 - 5, 0);
        // Makes room, so that adding the quiet device brings the count back to 16 and pushes
        // nobody out.
        registry.revokeDevice("dev-7");
        registry.addDevice(quiet);
        // The seventeenth. The quiet device counts as T0 - 5, earlier than dev-0 at T0 + 100, and
        // has to go.
        registry.addDevice(device("dev-new", T0 + 500, 0));
        QCOMPARE(registry.deviceCount(), 16);
        QVERIFY(registry.findDevice("dev-quiet").deviceId.isEmpty());
        // Now dev-0 at T0 + 100 is the oldest. dev-new was never seen either but counts by its
        // pairing at T0 + 500; judged by its last-seen time of 0 it would wrongly go first.
        registry.addDevice(device("dev-newer", T0 + 600, 0));
        QVERIFY(registry.findDevice("dev-0").deviceId.isEmpty());
        QVERIFY(!registry.findDevice("dev-1").deviceId.isEmpty());
    }

    void aReloadKeepsPlayerIdAndPin()
    {
        QTemporaryDir dir;
        StageDeviceRegistry registry;
        registry.load(dir.path(), T0);
        const QString id = registry.playerId;
        const QString pin = registry.pin;
        // Nothing was saved in between, so the id and PIN can only come from memory. A reload must
        // not change the PIN or give the player a new identity.
        registry.load(dir.path(), T0 + 5);
        QCOMPARE(registry.playerId, id);
        QCOMPARE(registry.pin, pin);
        // A new PIN also starts the count of wrong tries from 0 and takes the given time as its
        // own.
        registry.wrongPins = 5;
        const QString next = registry.newPin(T0 + 9);
        QCOMPARE(next.size(), 6);
        QCOMPARE(registry.pinMadeMs, T0 + 9);
        QCOMPARE(registry.wrongPins, 0);
        QVERIFY(QRegularExpression("^dev-[0-9A-F]{4}$").match(registry.newDeviceId()).hasMatch());
    }
};

KM_TEST(TestStageDevices, "tst_stagedevices")
#include "tst_stagedevices.moc"
