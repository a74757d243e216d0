/*
 * Checks how StageRemoteDirectory keeps paired players in stage-remotes.json: what it accepts on
 * reading, what it writes and when, and what it says when the disk fails it. A typical test puts a
 * file into a temporary folder of its own, opens a directory on that folder, changes the list
 * through the directory's calls and reads the file back as raw bytes or JSON. The test class has
 * no fields, so tests share nothing through it. Signal spies and the capture of stderr are set up
 * before the call they watch.
 */
#include "kmtest.h"

#include "capture.h"
#include "ui/stageremotedirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace km::ui;

namespace {

const QString kSecret = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ");
constexpr qint64 kWall = 1'765'000'000'000;

// The port is a QJsonValue so that a row can pass a fraction or text in its place. The defaults
// give an element the reader accepts; tests then spoil one member at a time to see what that
// member decides.
QJsonObject element(const QString &id, const QJsonValue &port = 7781)
{
    return QJsonObject{{"player_id", id},  {"name", "Stage " + id}, {"show", "Night"},  {"address", "10.0.0.7"},
                       {"port", port},     {"device_id", "dev-" + id}, {"secret", kSecret}, {"role", "operator"},
                       {"counter", 5},     {"last_seen_ms", kWall}};
}

// Truncate empties an existing file first, so a short marker leaves no tail of the longer JSON it
// replaces. The result is false when the file will not open or write() takes fewer bytes than
// given.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that will not open and an empty one both give an empty array, so tests that must tell
// them apart also use modeOf or QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray playersFile(const QJsonArray &players)
{
    return QJsonDocument(QJsonObject{{"v", 1}, {"players", players}}).toJson();
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type. A
// failed stat gives -1, which no mode can equal, so a missing file fails a comparison with 0600.
int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

StageRemoteDevice remote(const QString &id, qint64 counter = 0)
{
    StageRemoteDevice device;
    device.playerId = id;
    device.name = "Stage " + id;
    device.address = QStringLiteral("10.0.0.9");
    device.port = 7781;
    device.deviceId = "dev-" + id;
    device.secret = kSecret;
    device.role = QStringLiteral("operator");
    device.counter = counter;
    return device;
}

// A directory whose store is in folder, on fixed clocks.
struct Fixture {
    explicit Fixture(const QString &folder)
    {
        // Both clocks are replaced before openStore, so the first read already runs on fixed
        // times.
        directory.setClocksForTesting([] { return qint64(1000); }, [] { return kWall; });
        directory.openStore(folder);
    }
    StageRemoteDirectory directory;
};

} // namespace

class TestStageRemoteStore : public QObject {
    Q_OBJECT

private slots:
    // The port, role and counter of a dropped row are fillers: the test fetches them only when
    // kept is true.
    void elementsAreReadOrDropped_data()
    {
        QTest::addColumn<QJsonObject>("element");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("role");
        QTest::addColumn<qint64>("counter");

        QJsonObject noRole = element("a");
        noRole.remove("role");
        QJsonObject fraction = element("a");
        // JSON numbers can carry a fraction. 12.9 must read as 12, and the -3.7 below as -3, not
        // -4.
        fraction["counter"] = 12.9;
        QJsonObject negative = element("a");
        negative["counter"] = -3.7;
        QJsonObject noAddress = element("a");
        noAddress.remove("address");
        QJsonObject noSecret = element("a");
        noSecret["secret"] = "";
        QJsonObject noDevice = element("a");
        noDevice["device_id"] = 7;

        QTest::newRow("whole") << element("a") << true << 7781 << "operator" << qint64(5);
        // The port is rounded where the counter is cut: 7781.5 gives 7782, while cutting would
        // give 7781.
        QTest::newRow("half port rounds up") << element("a", 7781.5) << true << 7782 << "operator" << qint64(5);
        QTest::newRow("port as text is dropped") << element("a", "7781") << false << 0 << "" << qint64(0);
        QTest::newRow("port 0 is dropped") << element("a", 0) << false << 0 << "" << qint64(0);
        QTest::newRow("negative port is dropped") << element("a", -1) << false << 0 << "" << qint64(0);
        QTest::newRow("no role reads empty") << noRole << true << 7781 << "" << qint64(5);
        QTest::newRow("counter cut toward zero") << fraction << true << 7781 << "operator" << qint64(12);
        QTest::newRow("negative counter cut toward zero") << negative << true << 7781 << "operator" << qint64(-3);
        QTest::newRow("no address is dropped") << noAddress << false << 0 << "" << qint64(0);
        QTest::newRow("empty secret is dropped") << noSecret << false << 0 << "" << qint64(0);
        QTest::newRow("device id not text is dropped") << noDevice << false << 0 << "" << qint64(0);
    }

    void elementsAreReadOrDropped()
    {
        QFETCH(QJsonObject, element);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        // The fetched element hides the helper function of the same name, so the helper is reached
        // as ::element. Player b is sound in each row and stands second, so finding it last shows
        // that a bad element is skipped and does not end the reading.
        QVERIFY(writeFile(dir.filePath("stage-remotes.json"), playersFile({element, ::element("b")})));
        Fixture fixture(dir.path());
        const QList<StageRemoteDevice> players = fixture.directory.pairedPlayers();
        QCOMPARE(players.size(), kept ? 2 : 1);
        QCOMPARE(players.last().playerId, QStringLiteral("b"));
        if (kept) {
            QFETCH(int, port);
            QFETCH(QString, role);
            QFETCH(qint64, counter);
            QCOMPARE(players.first().port, port);
            QCOMPARE(players.first().role, role);
            QCOMPARE(players.first().counter, counter);
        }
        QVERIFY(!QFile::exists(dir.filePath("stage-remotes.json.broken")));
    }

    void duplicatesAreKeptAndTheFirstAnswers()
    {
        QTemporaryDir dir;
        QJsonObject second = element("a");
        second["device_id"] = "dev-second";
        QVERIFY(writeFile(dir.filePath("stage-remotes.json"), playersFile({element("a"), second})));
        Fixture fixture(dir.path());
        QCOMPARE(fixture.directory.pairedPlayers().size(), 2);
        QCOMPARE(fixture.directory.device("a").deviceId, QStringLiteral("dev-a"));
    }

    void aLongFileIsCutAtTheLimit()
    {
        QTemporaryDir dir;
        QJsonArray many;
        // Forty more than the limit, numbered from p0, so the last player kept tells which end was
        // cut: its number has to be the limit less one.
        for (int i = 0; i < km::ui::kMaxRemotePlayers + 40; ++i)
            many.append(element(QStringLiteral("p%1").arg(i)));
        QVERIFY(writeFile(dir.filePath("stage-remotes.json"), playersFile(many)));
        Fixture fixture(dir.path());
        const QList<StageRemoteDevice> players = fixture.directory.pairedPlayers();
        QCOMPARE(players.size(), km::ui::kMaxRemotePlayers);
        QCOMPARE(players.last().playerId, QStringLiteral("p%1").arg(km::ui::kMaxRemotePlayers - 1));
        // A pairing beyond the limit takes the place of the player driven least recently.
        StageRemoteDevice newest = remote("newest");
        // One millisecond later than the kWall each stored player carries, so the newcomer is not
        // itself the least recent. The stored players all tie, and the test does not say which of
        // them goes.
        newest.lastSeenMs = kWall + 1;
        fixture.directory.upsert(newest);
        QCOMPARE(fixture.directory.pairedPlayers().size(), km::ui::kMaxRemotePlayers);
        QCOMPARE(fixture.directory.pairedPlayers().last().playerId, QStringLiteral("newest"));
    }

    void theRecordTravelsByValue()
    {
        StageRemoteDirectory directory;
        const QMetaType type = QMetaType::fromName("km::ui::StageRemoteDevice");
        QVERIFY(type.isValid());
        // This has to follow the lookup by name. fromName finds only types already registered, and
        // qMetaTypeId registers the type itself, so calling it first would hide a missing
        // registration.
        QCOMPARE(type.id(), qMetaTypeId<StageRemoteDevice>());
        const StageRemoteDevice original = remote("plr-1", 7);
        void *copy = type.create(&original);
        QCOMPARE(*static_cast<StageRemoteDevice *>(copy), original);
        type.destroy(copy);
    }

    void aSaveWritesTheMembersInOrderAsIntegers()
    {
        QTemporaryDir dir;
        Fixture fixture(dir.path());
        StageRemoteDevice device = remote("plr-1", 41);
        device.show = QStringLiteral("Night");
        device.lastSeenMs = kWall;
        fixture.directory.upsert(device);
        const QByteArray text = readFile(dir.filePath("stage-remotes.json"));
        QVERIFY(text.endsWith("}\n"));
        const QStringList keys{"player_id", "name", "show", "address", "port", "device_id", "secret", "role",
                               "counter", "last_seen_ms"};
        // QJsonObject sorts its keys, so the parsed document cannot show the order written. Each
        // quoted key is searched for in the raw text from the place of the one before it. A key
        // that is missing or stands too early gives -1, which fails the check.
        qsizetype at = 0;
        for (const QString &key : keys) {
            const qsizetype next = text.indexOf('"' + key.toUtf8() + '"', at);
            QVERIFY2(next > at, qPrintable(key));
            at = next;
        }
        QVERIFY(text.contains("\"counter\": 41"));
        QVERIFY(text.contains("\"last_seen_ms\": 1765000000000"));
        // The search for 41 above would also match 41.0, so that form is ruled out on its own.
        QVERIFY(!text.contains("41.0"));
        const QJsonObject document = QJsonDocument::fromJson(text).object();
        QCOMPARE(document.value("v").toInt(), 1);
        QCOMPARE(document.value("players").toArray().size(), 1);
        // What was written reads back the same.
        StageRemoteDirectory again;
        again.openStore(dir.path());
        QCOMPARE(again.pairedPlayers(), fixture.directory.pairedPlayers());
    }

    void theFileIsOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stage-remotes.json");
        {
            // The scope ends the first directory before the mode is loosened, so the second one
            // meets an existing file with mode 0644.
            Fixture fixture(dir.path());
            fixture.directory.upsert(remote("plr-1"));
            QCOMPARE(modeOf(path), 0600);
        }
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther));
        QCOMPARE(modeOf(path), 0644);
        Fixture fixture(dir.path());
        QCOMPARE(fixture.directory.pairedPlayers().size(), 1);
        // The stored counter is 0, so 3 is a rise and causes a write. That write has to bring 0644
        // back to 0600 and not keep the mode it found.
        fixture.directory.noteCounter("plr-1", 3);
        QCOMPARE(modeOf(path), 0600);
    }

    // Each row fails at a different point: text that is cut off, no text, a root that is no
    // object, a players member that is no array, and no players member.
    void aBrokenFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("{\"v\": 1, \"players\": [");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("root is an array") << QByteArray("[{\"player_id\": \"a\"}]");
        QTest::newRow("players is an object") << QByteArray("{\"v\": 1, \"players\": {\"a\": 1}}");
        QTest::newRow("no players") << QByteArray("{\"v\": 1}");
    }

    void aBrokenFileIsKeptAside()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString path = dir.filePath("stage-remotes.json");
        const QString broken = path + ".broken";
        QVERIFY(writeFile(path, text));
        QVERIFY(writeFile(broken, "an older damaged file"));
        // The older damaged file gets mode 0604, so neither its text nor its mode may survive: the
        // checks below want the new text at 0600.
        QVERIFY(QFile::setPermissions(broken, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ReadOther));

        km::test::StreamCapture err(stderr);
        StageRemoteDirectory directory;
        QSignalSpy said(&directory, &StageRemoteDirectory::said);
        QSignalSpy changed(&directory, &StageRemoteDirectory::playersChanged);
        directory.openStore(dir.path());
        const QStringList lines = err.takeLines();

        QVERIFY(directory.pairedPlayers().isEmpty());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(readFile(broken), text);
        QCOMPARE(modeOf(broken), 0600);
        // The damaged file is moved, not copied, which leaves the name free for the next save.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("stage remotes: ") && lines.first().contains("stage-remotes.json.broken"),
                 qPrintable(lines.first()));
        QCOMPARE(said.size(), 1);
        QCOMPARE(directory.note(), QStringLiteral("The list of paired players could not be read, so it was kept "
                                                  "aside as stage-remotes.json.broken. Pair with the other players "
                                                  "again."));

        // The next pairing starts a fresh file and leaves the damaged one where it was put.
        directory.upsert(remote("plr-1"));
        QCOMPARE(QJsonDocument::fromJson(readFile(path)).object().value("players").toArray().size(), 1);
        QCOMPARE(readFile(broken), text);
    }

    void aBrokenFileThatCannotBeMovedIsNeverWrittenOver()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stage-remotes.json");
        QVERIFY(writeFile(path, "not JSON"));
        // A folder with something in it where the damaged file would go: the rename fails.
        QVERIFY(QDir().mkpath(path + ".broken/inside"));
        km::test::StreamCapture err(stderr);
        StageRemoteDirectory directory;
        QSignalSpy said(&directory, &StageRemoteDirectory::said);
        directory.openStore(dir.path());
        QCOMPARE(err.takeLines().size(), 1);
        QCOMPARE(said.size(), 1);
        QCOMPARE(directory.note(), QStringLiteral("The list of paired players could not be read. New pairings last "
                                                  "only until the player stops; move stage-remotes.json away to keep "
                                                  "them."));
        directory.upsert(remote("plr-1"));
        // An explicit save is refused as well. The pairing lives in memory only, and the
        // unreadable bytes stay as they were.
        QVERIFY(!directory.save());
        QCOMPARE(readFile(path), QByteArray("not JSON"));
        QCOMPARE(directory.pairedPlayers().size(), 1);
    }

    void aFailedSaveIsSaidOnce()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("plain"), "a file, not a folder"));
        StageRemoteDirectory directory;
        // No folder can be made below a plain file, so saves here fail. openStore keeps the path
        // all the same, as the comparison below shows.
        directory.openStore(dir.filePath("plain/below"));
        QCOMPARE(directory.storePath(), dir.filePath("plain/below/stage-remotes.json"));

        km::test::StreamCapture err(stderr);
        QSignalSpy said(&directory, &StageRemoteDirectory::said);
        // Three changes in a row meet the same failure: a new player, a counter raised from 0 to
        // 9, and the removal. Only the first is reported, with one line on stderr and one said
        // signal.
        directory.upsert(remote("plr-1"));
        directory.noteCounter("plr-1", 9);
        directory.forget("plr-1");
        QCOMPARE(err.takeLines().size(), 1);
        QCOMPARE(said.size(), 2); // the failure once, then the forget's own sentence
        QCOMPARE(said.at(0).at(0).toString(),
                 QStringLiteral("This machine could not save its paired players. Pairings last only until the player "
                                "stops; check the space and the folder of stage-remotes.json."));
        QVERIFY(!directory.save());
    }

    // The stored player is a with counter 5, so 3 and 5 are no rise and only 6 is written. Player
    // b is not in the file, and calls that name it must leave the disk alone.
    void changesWriteTheFileAndOthersDoNot_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("writes");
        QTest::newRow("smaller counter") << "counter 3" << false;
        QTest::newRow("equal counter") << "counter 5" << false;
        QTest::newRow("larger counter") << "counter 6" << true;
        QTest::newRow("counter of an unknown player") << "counter other" << false;
        // element() already holds kWall as the last seen time, the same value the fixture's wall
        // clock gives, and a write is expected all the same.
        QTest::newRow("seen") << "seen" << true;
        QTest::newRow("seen of an unknown player") << "seen other" << false;
        QTest::newRow("forget of an unknown player") << "forget other" << false;
        QTest::newRow("reading the list") << "players" << false;
    }

    void changesWriteTheFileAndOthersDoNot()
    {
        QFETCH(QString, change);
        QFETCH(bool, writes);
        QTemporaryDir dir;
        const QString path = dir.filePath("stage-remotes.json");
        QVERIFY(writeFile(path, playersFile({element("a")})));
        Fixture fixture(dir.path());
        QCOMPARE(fixture.directory.pairedPlayers().size(), 1);
        // A marker on disk shows whether anything wrote the file since it was read.
        QVERIFY(writeFile(path, "marker"));
        QSignalSpy said(&fixture.directory, &StageRemoteDirectory::said);
        StageRemoteDirectory &directory = fixture.directory;
        // A change text that matches no branch ends in players(), so a misspelt row would quietly
        // test reading the list.
        if (change == "counter 3")
            directory.noteCounter("a", 3);
        else if (change == "counter 5")
            directory.noteCounter("a", 5);
        else if (change == "counter 6")
            directory.noteCounter("a", 6);
        else if (change == "counter other")
            directory.noteCounter("b", 60);
        else if (change == "seen")
            directory.rememberSeen("a");
        else if (change == "seen other")
            directory.rememberSeen("b");
        else if (change == "forget other")
            directory.forget("b");
        else
            directory.players();
        QCOMPARE(readFile(path) != "marker", writes);
        QCOMPARE(said.size(), 0);
        if (change == "counter 6")
            QCOMPARE(directory.pairedPlayers().first().counter, qint64(6));
    }

    void forgettingTheLastPlayerWritesAnEmptyList()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("stage-remotes.json"), playersFile({element("a"), element("b")})));
        Fixture fixture(dir.path());
        QSignalSpy said(&fixture.directory, &StageRemoteDirectory::said);
        QSignalSpy notes(&fixture.directory, &StageRemoteDirectory::noteChanged);
        fixture.directory.forget("a");
        fixture.directory.forget("b");
        QVERIFY(fixture.directory.pairedPlayers().isEmpty());
        const QJsonObject document = QJsonDocument::fromJson(readFile(dir.filePath("stage-remotes.json"))).object();
        QCOMPARE(document.value("v").toInt(), 1);
        // Checked apart from the size, because toArray() gives an empty array for a missing member
        // too.
        QVERIFY(document.value("players").isArray());
        QCOMPARE(document.value("players").toArray().size(), 0);
        // The same sentence twice: the second forget changes the note's signal only.
        QCOMPARE(said.size(), 1);
        QCOMPARE(notes.size(), 2);
        QCOMPARE(fixture.directory.note(), QStringLiteral("That pairing is forgotten on this machine."));
    }

    // Pairing again replaces the device id and the secret but takes the larger counter: 40 against
    // 0 stays 40, and 3 against 9 becomes 9.
    void aPairingAgainKeepsTheHigherCounter_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("incoming");
        QTest::addColumn<qint64>("kept");
        QTest::newRow("stored higher") << qint64(40) << qint64(0) << qint64(40);
        QTest::newRow("incoming higher") << qint64(3) << qint64(9) << qint64(9);
    }

    void aPairingAgainKeepsTheHigherCounter()
    {
        QFETCH(qint64, stored);
        QFETCH(qint64, incoming);
        QFETCH(qint64, kept);
        QTemporaryDir dir;
        Fixture fixture(dir.path());
        fixture.directory.upsert(remote("plr-1", stored));
        // With a second player in the list, first() below shows that the renewed pairing keeps its
        // old place and does not move to the end.
        fixture.directory.upsert(remote("plr-2"));
        StageRemoteDevice again = remote("plr-1", incoming);
        again.deviceId = QStringLiteral("dev-new");
        again.secret = QString(43, QLatin1Char('Z'));
        fixture.directory.upsert(again);
        const QList<StageRemoteDevice> players = fixture.directory.pairedPlayers();
        QCOMPARE(players.size(), 2);
        QCOMPARE(players.first().deviceId, QStringLiteral("dev-new"));
        QCOMPARE(players.first().secret, QString(43, QLatin1Char('Z')));
        QCOMPARE(players.first().counter, kept);
    }

    void anEmptyFolderMeansTheConfigurationFolder()
    {
        QTemporaryDir home;
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        const QString savedOrganisation = QCoreApplication::organizationName();
        const QString savedName = QCoreApplication::applicationName();
        // AppConfigLocation is built from this variable, the organisation name and the application
        // name, so all three are changed before openStore to keep the test out of the real
        // configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        QCoreApplication::setOrganizationName(QStringLiteral("Kelmarra"));
        QCoreApplication::setApplicationName(QStringLiteral("kelmarra-player"));
        StageRemoteDirectory directory;
        QSignalSpy changed(&directory, &StageRemoteDirectory::playersChanged);
        directory.openStore(QString());
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        // Put back before the first check, because a failing QVERIFY returns from the function at
        // once and would leave later tests with the changed values. The folder is asked for above,
        // while those values still hold.
        qputenv("XDG_CONFIG_HOME", savedConfig);
        QCoreApplication::setOrganizationName(savedOrganisation);
        QCoreApplication::setApplicationName(savedName);

        QVERIFY(folder.startsWith(home.filePath("config")));
        // writableLocation only names a folder, so its presence shows that openStore made it.
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(directory.storePath(), folder + "/stage-remotes.json");
        QCOMPARE(changed.size(), 1); // no file yet: an empty list
        QVERIFY(directory.pairedPlayers().isEmpty());
    }
};

KM_TEST(TestStageRemoteStore, "tst_stageremotestore")

#include "tst_stageremotestore.moc"
