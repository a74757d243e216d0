#include "kmtest.h"
#include "stageappsetups.h"
#include "testfiles.h"

#include "show/loadshow.h"
#include "show/stageappfolder.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "stage/stagemidimap.h"
#include "ui/stageappcontroller.h"
#include "ui/stageremotedirectory.h"
#include "ui/uicore/localstagelink.h"

#include "stageapprig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const char *kInside = "KM_APPCONTROLLER_INSIDE";

using km::test::StageRig;

QVariantMap rowWithKey(const QVariantList &rows, const QString &key)
{
    for (const QVariant &row : rows) {
        if (row.toMap().value(QStringLiteral("key")).toString() == key)
            return row.toMap();
    }
    return {};
}

// What the program printed on its standard output.
QVariantMap checkRow(const km::ui::StageAppController &controller, const QString &key)
{
    return rowWithKey(controller.showCheck(), key);
}

// Every question the controller asked of the LAN remote's thread answered, within a deadline
// that holds on a loaded machine.
bool answered(const km::ui::StageAppController &controller)
{
    return QTest::qWaitFor([&] { return controller.questionsOnTheirWay() == 0; }, 20000);
}

// The LAN remote's clock, held at its first read once armed until the test lets it go (or 20 s
// have passed): an offer made then holds the server's thread.
struct HeldClock {
    std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(-1);

    explicit HeldClock(km::StageControlHost &host)
    {
        host.setClockForTesting([armed = armed, gate = gate, opened = opened] {
            if (armed->exchange(false))
                opened->store(gate->tryAcquire(1, 20000) ? 1 : 0);
            return QDateTime::currentMSecsSinceEpoch();
        });
    }
    // True when the held read went on because the test let it go, not because it gave up.
    bool wasLetGo() const
    {
        return QTest::qWaitFor([this] { return opened->load() != -1; }, 30000) && opened->load() == 1;
    }
};

QStringList words(const QVariantMap &row)
{
    return {row.value("health").toString(), row.value("headline").toString(), row.value("detail").toString()};
}

// A copy of the stage-app show whose song also plays "clips/one.mp4" and whose second cue asks
// for the page "Vote", which the app has not got (it has "vote").
bool copyShowWithClip(const QString &from, const QString &to)
{
    QDir().mkpath(to + "/assets/quiz");
    QDir().mkpath(to + "/clips");
    for (const char *name : {"assets/quiz/index.html", "assets/quiz/manifest.json"}) {
        if (!QFile::copy(from + "/" + name, to + "/" + name))
            return false;
    }
    QFile bundle(from + "/bundle.json");
    if (!bundle.open(QIODevice::ReadOnly))
        return false;
    QJsonObject root = QJsonDocument::fromJson(bundle.readAll()).object();
    QJsonArray songs = root.value("songs").toArray();
    QJsonObject song = songs.first().toObject();
    song.insert("video_cues", QJsonArray{QJsonObject{{"time_ms", 0}, {"file", "clips/one.mp4"}}});
    QJsonArray cues = song.value("app_cues").toArray();
    QJsonObject second = cues.at(1).toObject();
    second.insert("page", "Vote");
    cues.replace(1, second);
    song.insert("app_cues", cues);
    songs.replace(0, song);
    root.insert("songs", songs);
    QFile out(to + "/bundle.json");
    QFile clip(to + "/clips/one.mp4");
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(root).toJson()) > 0
        && clip.open(QIODevice::WriteOnly);
}

// What the program printed on its standard output.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return QByteArray("(did not finish)");
    return process.readAllStandardOutput();
}

// The link's fields after "#": p (the one-use token), k (the secret) and the rest.
QHash<QString, QString> linkFields(const QString &url)
{
    QHash<QString, QString> fields;
    for (const QString &part : url.section(QLatin1Char('#'), 1).split(QLatin1Char('&')))
        fields.insert(part.section(QLatin1Char('='), 0, 0), part.section(QLatin1Char('='), 1));
    return fields;
}

// A phone claiming the offer with curl; the HTTP status.
int claim(int port, const QString &token, const QString &name)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"p", token}, {"name", name}, {"client", "curl"}})
                                .toJson(QJsonDocument::Compact);
    const QByteArray out = run(QStringLiteral("curl"),
                               {"-s", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-d",
                                QString::fromUtf8(body), QStringLiteral("127.0.0.1:%1/api/pair").arg(port)});
    return out.trimmed().toInt();
}

// A signed command from a phone that holds that device id and secret; the HTTP status.
int signedCommand(int port, const QString &deviceId, const QString &secret)
{
    const char *script = R"(
import hashlib, hmac, socket, sys
port, device, secret = int(sys.argv[1]), sys.argv[2], sys.argv[3]
body = b'{"v":1,"cmd":"page","page":"vote","id":"t1"}'
text = b"\n".join([b"kmstage1", b"POST", b"/api/cmd", device.encode(), b"1", body])
sig = hmac.new(secret.encode(), text, hashlib.sha256).hexdigest()
s = socket.create_connection(("127.0.0.1", port), timeout=6)
s.sendall(("POST /api/cmd HTTP/1.1\r\nHost: x\r\nX-Km-Dev: %s\r\nX-Km-Ctr: 1\r\nX-Km-Sig: %s\r\n"
           "Content-Length: %d\r\n\r\n" % (device, sig, len(body))).encode() + body)
print(s.recv(4096).split(b" ")[1].decode())
)";
    return run(QStringLiteral("/usr/bin/python3"),
               {"-c", QString::fromLatin1(script), QString::number(port), deviceId, secret})
        .trimmed()
        .toInt();
}

void feedFromAnotherThread(km::StageInputHost &input, const QByteArray &bytes)
{
    std::thread sender([&input, bytes] { input.feedMidi(bytes); });
    sender.join();
}

} // namespace

// The controller against the real hosts, in a network namespace of its own: the LAN remote
// announces itself while pairing is open, and that must not leave the machine.
class TestStageAppControllerInside : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet(kInside))
            QSKIP("runs only inside its own network namespace (tst_stageappcontroller starts it)");
        QStandardPaths::setTestModeEnabled(true);
    }

    void learningAPad()
    {
        StageRig rig;
        QVERIFY(rig.start(km::test::dataPath(QStringLiteral("shows/stage-app"))));
        km::ui::StageAppWiring wiring = rig.wiring();
        wiring.midiOpen = true;
        km::ui::StageAppController controller;
        controller.attach(wiring);
        controller.attach(wiring); // a second attach connects nothing twice
        QSignalSpy said(&controller, &km::ui::StageAppController::said);
        const QString key = QStringLiteral("page:vote");
        QVERIFY(!rowWithKey(controller.midiRows(), key).isEmpty());
        QCOMPARE(controller.midiControlChannel(), 1);
        QCOMPARE(controller.midiLive(), true);

        controller.beginLearn(QStringLiteral("no-such-row"));
        QCOMPARE(controller.learnNote(), QStringLiteral("That control cannot be learned."));
        QVERIFY(controller.learning().isEmpty());
        controller.beginLearn(key);
        QCOMPARE(controller.learning(), key);
        QCOMPARE(controller.learnNote(), QStringLiteral("Move the pad or the knob you want."));

        QSignalSpy midi(&controller, &km::ui::StageAppController::midiChanged);
        feedFromAnotherThread(rig.input, QByteArray("\x90\x24\x64", 3)); // note 36 on channel 1
        QTRY_COMPARE(controller.learnNote(), QStringLiteral("Learned note 36."));
        QTest::qWait(100);
        QCOMPARE(midi.count(), 1); // one onLearned for one learn, however often attached
        QVERIFY(controller.learning().isEmpty());
        const QVariantMap learned = rowWithKey(controller.midiRows(), key);
        QCOMPARE(learned.value("binding").toString(), QStringLiteral("Note 36"));
        QCOMPARE(learned.value("learned").toBool(), true);
        QVERIFY(said.isEmpty());
        QFile file(rig.learnedFolder() + "/stage-controls.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(key.toUtf8()));
        file.close();

        controller.resetLearn(key);
        QCOMPARE(controller.learnNote(), QStringLiteral("Put back the way the show wrote it."));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(key.toUtf8()));
        file.close();
        QCOMPARE(rowWithKey(controller.midiRows(), key).value("learned").toBool(), false);

        // Pressing the row being learned again stops learning.
        controller.beginLearn(key);
        controller.beginLearn(key);
        QVERIFY(controller.learning().isEmpty());
        QVERIFY(controller.learnNote().isEmpty());

        // A pad on the light trigger channel is refused, and the refusal reaches the screens.
        const QString refused = QStringLiteral(
            "that control is on MIDI channel 2, which is the light trigger channel; move it to channel 1 and try again");
        controller.beginLearn(key);
        feedFromAnotherThread(rig.input, QByteArray("\x91\x28\x64", 3));
        QTRY_COMPARE(controller.learnNote(), refused);
        QVERIFY(controller.learning().isEmpty());
        QCOMPARE(said.count(), 1);
        QCOMPARE(said.first().first().toString(), refused);

        controller.resetAllLearn();
        QCOMPARE(controller.learnNote(), QStringLiteral("Nothing was learned on this machine."));
        controller.beginLearn(key);
        feedFromAnotherThread(rig.input, QByteArray("\xB0\x15\x40", 3)); // controller 21
        QTRY_COMPARE(controller.learnNote(), QStringLiteral("Learned cc 21."));
        controller.resetAllLearn();
        QCOMPARE(controller.learnNote(), QStringLiteral("1 put back the way the show wrote them."));
    }

    // The fixture's answers once the bus has sent its first health, and a steady show saying
    // nothing more.
    void theFixturesCheckWithHosts()
    {
        StageRig rig;
        QVERIFY(rig.start(km::test::dataPath(QStringLiteral("shows/stage-app"))));
        km::ui::StageAppController controller;
        controller.attach(rig.wiring());
        QVERIFY(controller.property("link").value<QObject *>() != nullptr);
        const QString listening =
            QStringLiteral("Listening on port %1. Show the QR below to pair a phone.").arg(rig.control.port());
        QTRY_COMPARE(words(checkRow(controller, "remotes")), QStringList({"waiting", "None paired", listening}));
        QCOMPARE(words(checkRow(controller, "midi")),
                 QStringList({"trouble", "No port",
                              "The control map wants channel 1 and no MIDI port is open. Pick one above."}));
        // The channel line must agree with the tile: a channel with no port behind it is not live.
        QCOMPARE(controller.midiControlChannel(), 1);
        QCOMPARE(controller.midiLive(), false);
        QCOMPARE(words(checkRow(controller, "app")), QStringList({"good", "Quiz", "1.0, 2 pages."}));
        // No web engine helper in this rig, so none has spoken yet.
        QCOMPARE(checkRow(controller, "engine").value("headline").toString(), QStringLiteral("Starting"));
        QCOMPARE(controller.appName(), QStringLiteral("Quiz"));
        QSignalSpy checked(&controller, &km::ui::StageAppController::checkChanged);
        QTest::qWait(3000); // three health answers and twelve checks
        QCOMPARE(checked.count(), 0);

        km::ui::StageAppWiring withPack = rig.wiring();
        withPack.enginePackFound = true;
        km::ui::StageAppController packed;
        packed.attach(withPack);
        // A pack is there and its helper has not spoken yet: on its way up, not failed.
        QCOMPARE(checkRow(packed, "engine").value("headline").toString(), QStringLiteral("Starting"));
    }

    void pairingAndRevoking()
    {
        StageRig rig;
        QVERIFY(rig.start(km::test::dataPath(QStringLiteral("shows/stage-app"))));
        const int port = rig.control.port();
        auto controller = std::make_unique<km::ui::StageAppController>();
        const QString picture = controller->pairQrPath();
        QVERIFY(!picture.isEmpty());
        // A killed run's picture, with a secret in it, goes when the next run attaches.
        QFile leftover(picture);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        controller->attach(rig.wiring());
        QVERIFY(!QFile::exists(picture));
        QCOMPARE(controller->serving(), true);
        QCOMPARE(controller->servingPort(), port);
        QSignalSpy said(controller.get(), &km::ui::StageAppController::said);

        // The offer is made on the server's thread and handed back.
        controller->setPairingOpen(true);
        QTRY_VERIFY(!controller->pairing().isEmpty());
        QVERIFY(QFile::exists(picture));
        QCOMPARE(int(QFileInfo(picture).permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
        QVariantMap pairing = controller->pairing();
        QCOMPARE(pairing.value("role").toString(), QStringLiteral("operator"));
        QCOMPARE(pairing.value("port").toInt(), port);
        QVERIFY2(pairing.value("qr").toString().endsWith("?n=1"), qPrintable(pairing.value("qr").toString()));
        QCOMPARE(pairing.value("qr").toString(), QUrl::fromLocalFile(picture).toString() + "?n=1");
        QVERIFY(QRegularExpression("^[0-9]{6}$").match(controller->pin()).hasMatch());
        QString scanned = QString::fromUtf8(run("zbarimg", {"--raw", "-q", picture})).trimmed();
        QVERIFY2(pairing.value("urls").toStringList().contains(scanned), qPrintable(scanned));

        controller->offerPairing(QStringLiteral("operator"));
        QTRY_VERIFY(controller->pairing().value("qr").toString().endsWith("?n=2"));
        pairing = controller->pairing();
        scanned = QString::fromUtf8(run("zbarimg", {"--raw", "-q", picture})).trimmed();
        QVERIFY2(pairing.value("urls").toStringList().contains(scanned), qPrintable(scanned));
        const QHash<QString, QString> fields = linkFields(scanned);
        // Nobody asks for the list again: a phone that pairs while the code is up shows by itself.
        QCOMPARE(claim(port, fields.value("p"), QStringLiteral("Curl phone")), 200);
        QTRY_COMPARE(controller->devices().size(), 1);
        QTRY_COMPARE(checkRow(*controller, "remotes").value("headline").toString(), QStringLiteral("1 device"));
        const QVariantMap device = controller->devices().first().toMap();
        QCOMPARE(device.value("name").toString(), QStringLiteral("Curl phone"));
        QCOMPARE(device.value("role").toString(), QStringLiteral("operator"));
        QCOMPARE(device.value("pairedBy").toString(), QStringLiteral("qr"));
        const QString deviceId = device.value("deviceId").toString();
        QCOMPARE(signedCommand(port, deviceId, fields.value("k")), 200);

        controller->renameDevice(deviceId, QStringLiteral("Front phone"));
        QVERIFY(answered(*controller));
        QCOMPARE(controller->devices().first().toMap().value("name").toString(), QStringLiteral("Front phone"));
        controller->revokeDevice(QStringLiteral("dev-none"));
        QVERIFY(answered(*controller));
        QVERIFY(said.isEmpty());
        controller->revokeDevice(deviceId);
        QVERIFY(answered(*controller));
        QCOMPARE(said.count(), 1);
        QCOMPARE(said.last().first().toString(), QStringLiteral("That remote is revoked. It has to scan the QR again."));
        QVERIFY(controller->devices().isEmpty());
        QCOMPARE(signedCommand(port, deviceId, fields.value("k")), 401);

        // The re-offer keeps the role of the last offer.
        controller->offerPairing(QStringLiteral("band"));
        controller->reofferPairing();
        QTRY_VERIFY(controller->pairing().value("qr").toString().endsWith("?n=4"));
        QCOMPARE(controller->pairing().value("role").toString(), QStringLiteral("band"));

        for (const char *name : {"Phone one", "Phone two"}) {
            const QString asked = QStringLiteral("?n=%1").arg(name[6] == 'o' ? 5 : 6);
            controller->offerPairing(QStringLiteral("operator"));
            QTRY_VERIFY(controller->pairing().value("qr").toString().endsWith(asked));
            scanned = QString::fromUtf8(run("zbarimg", {"--raw", "-q", picture})).trimmed();
            QCOMPARE(claim(port, linkFields(scanned).value("p"), QString::fromLatin1(name)), 200);
        }
        QTRY_COMPARE(controller->devices().size(), 2);
        controller->revokeAllDevices();
        QVERIFY(answered(*controller));
        QCOMPARE(said.count(), 2);
        QCOMPARE(said.last().first().toString(),
                 QStringLiteral("2 remotes revoked. Each one has to scan the QR again."));
        QVERIFY(controller->devices().isEmpty());
        controller->revokeAllDevices();
        QVERIFY(answered(*controller));
        QCOMPARE(said.count(), 3);
        QCOMPARE(said.last().first().toString(), QStringLiteral("Nothing was paired."));

        controller->connectRemote(QStringLiteral("plr-NONE"));
        QCOMPARE(said.last().first().toString(),
                 QStringLiteral("This machine has not paired with that player yet. Scan its QR."));

        // Closing pairing takes the picture away; the PIN stays.
        const QString pin = controller->pin();
        controller->setPairingOpen(false);
        QVERIFY(controller->pairing().isEmpty());
        QVERIFY(!QFile::exists(picture));
        QCOMPARE(controller->pin(), pin);
        // So does the controller going while pairing is open.
        controller->setPairingOpen(true);
        QTRY_VERIFY(QFile::exists(picture));
        controller.reset();
        QVERIFY(!QFile::exists(picture));
        // And pairing closed, or the controller gone, while an offer is still being drawn: its
        // picture is written after the close, and taken away when it is handed back.
        for (bool close : {true, false}) {
            controller = std::make_unique<km::ui::StageAppController>();
            controller->attach(rig.wiring());
            controller->setPairingOpen(true);
            if (close) {
                controller->setPairingOpen(false);
                rig.control.devices(); // waited for behind the offer: its picture is written now
                QTRY_VERIFY(!QFile::exists(picture));
                QVERIFY(controller->pairing().isEmpty());
            } else {
                controller.reset();
                QVERIFY(!QFile::exists(picture));
            }
        }
    }

    // Drawing the code's picture and writing it through to the disk takes the server's thread
    // for longer than a beat of the show: the screens ask for an offer and go on, and the offer
    // is handed back. The server's clock, read as the offer is made, waits here for the test to
    // go on after asking; an offer waited for would hold the test until the clock gives up.
    void anOfferDoesNotHoldTheScreens()
    {
        StageRig rig;
        QVERIFY(rig.start(km::test::dataPath(QStringLiteral("shows/stage-app"))));
        km::ui::StageAppController controller;
        controller.attach(rig.wiring());
        QVERIFY(answered(controller));
        HeldClock held(rig.control);
        QSignalSpy changed(&controller, &km::ui::StageAppController::pairingChanged);
        held.armed->store(true);
        controller.offerPairing(QStringLiteral("band"));
        held.gate->release();
        QVERIFY(held.wasLetGo());
        QTRY_COMPARE(controller.pairing().value("role").toString(), QStringLiteral("band"));
        QVERIFY(controller.pairing().value("qr").toString().endsWith("?n=1"));
        QVERIFY(answered(controller));
        QCOMPARE(changed.count(), 1);
    }

    // Every other question to the server waits behind what its thread is doing (here an offer
    // whose clock is held until the test goes on): the screens ask and go on, and the answer
    // shows when it comes. A question waited for would hold the test until the clock gives up.
    void aQuestionDoesNotHoldTheScreens_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("words");
        QTest::newRow("the list") << "refresh" << "";
        QTest::newRow("a rename") << "rename" << "";
        QTest::newRow("a revocation") << "revoke" << "";
        QTest::newRow("every revocation") << "revoke all" << "Nothing was paired.";
        QTest::newRow("a new PIN") << "new PIN" << "";
        QTest::newRow("pairing opened") << "open" << "";
    }

    void aQuestionDoesNotHoldTheScreens()
    {
        QFETCH(QString, question);
        QFETCH(QString, words);
        StageRig rig;
        QVERIFY(rig.start(km::test::dataPath(QStringLiteral("shows/stage-app"))));
        km::ui::StageAppController controller;
        controller.attach(rig.wiring());
        QVERIFY(answered(controller));
        const QString pinBefore = controller.pin();
        HeldClock held(rig.control);
        QSignalSpy said(&controller, &km::ui::StageAppController::said);
        QSignalSpy remotes(&controller, &km::ui::StageAppController::remotesChanged);
        QSignalSpy pairing(&controller, &km::ui::StageAppController::pairingChanged);
        held.armed->store(true);
        controller.offerPairing(QStringLiteral("band"));
        if (question == "refresh")
            controller.refreshDevices();
        else if (question == "rename")
            controller.renameDevice(QStringLiteral("dev-none"), QStringLiteral("Front phone"));
        else if (question == "revoke")
            controller.revokeDevice(QStringLiteral("dev-none"));
        else if (question == "revoke all")
            controller.revokeAllDevices();
        else if (question == "new PIN")
            controller.newPin();
        else if (question == "open")
            controller.setPairingOpen(true);
        held.gate->release();
        QVERIFY(held.wasLetGo());
        QVERIFY(answered(controller));
        QTRY_VERIFY(!controller.pairing().isEmpty());
        QCOMPARE(said.count(), words.isEmpty() ? 0 : 1);
        if (!words.isEmpty())
            QCOMPARE(said.first().first().toString(), words);
        // What each answer shows: the list and the PIN with their signals, a fresh PIN, a PIN due
        // for renewal while the code is up.
        if (question == "refresh" || question == "open")
            QCOMPARE(remotes.count(), 1);
        if (question == "new PIN")
            QVERIFY(controller.pin() != pinBefore);
        QCOMPARE(controller.pinRenewalPending(), question == "open");
        QVERIFY(pairing.count() >= 1);
        QVERIFY(QRegularExpression("^[0-9]{6}$").match(controller.pin()).hasMatch());
        controller.setPairingOpen(false);
    }

    // The PIN on show is one the LAN remote takes: one that ran out while nobody looked is
    // replaced when the code is shown, and one that runs out on show gives way at its end.
    // Pairing by PIN with what the screen shows is what counts.
    void theShownPinIsOneThePlayerTakes()
    {
        StageRig rig;
        QVERIFY(rig.start(km::test::dataPath(QStringLiteral("shows/stage-app"))));
        auto now = std::make_shared<std::atomic<qint64>>(1'765'000'000'000);
        rig.control.setClockForTesting([now] { return now->load(); });
        km::ui::StageAppController controller;
        controller.attach(rig.wiring());
        controller.newPin(); // made on the test's clock
        QVERIFY(answered(controller));
        km::ui::StageRemoteDirectory directory;
        QTemporaryDir folder;
        directory.openStore(folder.path());
        QSignalSpy said(&directory, &km::ui::StageRemoteDirectory::said);
        const auto pairWithShownPin = [&] {
            said.clear();
            directory.pairWithPin(QStringLiteral("127.0.0.1"), rig.control.port(), controller.pin(),
                                  QStringLiteral("Side desk"), QString());
            return QTest::qWaitFor([&] { return !directory.busy() && !said.isEmpty(); }, 10000)
                ? said.last().first().toString()
                : QStringLiteral("(no answer)");
        };

        controller.setPairingOpen(true);
        QVERIFY(answered(controller));
        const QString first = controller.pin();
        QVERIFY(QRegularExpression("^[0-9]{6}$").match(first).hasMatch());
        QVERIFY(controller.pinRenewalPending());
        controller.setPairingOpen(false);
        QVERIFY(!controller.pinRenewalPending());

        // Five minutes on, the code shown again.
        *now += km::StageDeviceRegistry::kPinLifeMs;
        controller.setPairingOpen(true);
        QVERIFY(answered(controller));
        const QString second = controller.pin();
        QVERIFY2(second != first, qPrintable(second));
        QCOMPARE(pairWithShownPin(), QStringLiteral("Paired by PIN."));
        // The pairing's own news (the list asked again) comes and goes first.
        QTRY_COMPARE(controller.devices().size(), 1);
        QVERIFY(answered(controller));

        // Running out while on show: the PIN timer's end.
        QSignalSpy changed(&controller, &km::ui::StageAppController::pairingChanged);
        *now += km::StageDeviceRegistry::kPinLifeMs - 1;
        controller.renewPin();
        QVERIFY(answered(controller));
        QCOMPARE(controller.pin(), second); // a millisecond left: still the one on show
        QCOMPARE(changed.count(), 0);
        QVERIFY(controller.pinRenewalPending());
        *now += 1;
        controller.renewPin();
        QVERIFY(answered(controller));
        QVERIFY(controller.pin() != second);
        QCOMPARE(changed.count(), 1);
        // The same player paired again: the words say which pairing this one replaces.
        const QString again = pairWithShownPin();
        QVERIFY2(again.startsWith(QStringLiteral("Paired by PIN.")), qPrintable(again));
        controller.setPairingOpen(false);
    }

    // Five wrong PINs lock PIN pairing on the LAN remote's thread. The PIN on show can no longer
    // pair, so it leaves the screens the moment the lock falls, with the code up or not, told
    // rather than asked (nothing re-reads it for minutes), and says locked; New PIN brings one
    // back. A screen that looks later reads the lock too.
    void aLockedPinLeavesTheScreensAtOnce_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("the code up") << true;
        QTest::newRow("the code down") << false;
    }

    void aLockedPinLeavesTheScreensAtOnce()
    {
        QFETCH(bool, open);
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import cryptography"}) != 0)
            QSKIP("python3-cryptography is not installed");
        StageRig rig;
        QVERIFY(rig.start(km::test::dataPath(QStringLiteral("shows/stage-app"))));
        km::ui::StageAppController controller;
        controller.attach(rig.wiring());
        // Everything asked has come back, the offer too (it asks for the PIN again when it
        // comes): from here on nothing asks, so only the lock's own word can change the PIN.
        if (open) {
            controller.setPairingOpen(true);
            QTRY_VERIFY(!controller.pairing().isEmpty());
        }
        QVERIFY(answered(controller));
        const QString pin = controller.pin();
        QVERIFY(QRegularExpression("^[0-9]{6}$").match(pin).hasMatch());
        QVERIFY(!controller.pinLocked());
        QCOMPARE(controller.pinRenewalPending(), open);

        const QByteArray tries = run(QStringLiteral("/usr/bin/python3"),
                                     {km::test::sourceDir() + QStringLiteral("/tests/peers/pin_client.py"),
                                      QString::number(rig.control.port()), pin, QStringLiteral("tries"),
                                      QStringLiteral("wwwww")});
        QCOMPARE(QJsonDocument::fromJson(tries).object().value("finishes").toVariant().toList(),
                 QVariantList({401, 401, 401, 401, 401}));
        QVERIFY2(QTest::qWaitFor([&] { return controller.pin().isEmpty(); }, 10000),
                 qPrintable(QStringLiteral("the dead PIN %1 is still on show").arg(controller.pin())));
        QVERIFY(controller.pinLocked());
        QCOMPARE(controller.questionsOnTheirWay(), 0);
        QVERIFY(!controller.pinRenewalPending());

        km::ui::StageAppController later;
        later.attach(rig.wiring());
        QVERIFY(answered(later));
        QVERIFY(later.pin().isEmpty());
        QVERIFY(later.pinLocked());

        QSignalSpy changed(&controller, &km::ui::StageAppController::pairingChanged);
        controller.newPin();
        QVERIFY(answered(controller));
        QVERIFY(QRegularExpression("^[0-9]{6}$").match(controller.pin()).hasMatch());
        QVERIFY(!controller.pinLocked());
        QCOMPARE(controller.pinRenewalPending(), open);
        QVERIFY(changed.count() >= 1);
        controller.setPairingOpen(false);
    }
};

// What needs no network: the controller before attach, with hosts that do not run, and the
// rows it makes of the control map. It also starts the cases above in a namespace of their own.
class TestStageAppController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void beforeAttach()
    {
        km::ui::StageAppController controller;
        QVERIFY(controller.showCheck().isEmpty());
        QVERIFY(controller.midiRows().isEmpty());
        QVERIFY(controller.devices().isEmpty());
        QVERIFY(controller.pairing().isEmpty());
        QCOMPARE(controller.checkFaults(), 0);
        QCOMPARE(controller.present(), false);
        QVERIFY(controller.appName().isEmpty());
        QVERIFY(controller.property("link").value<QObject *>() != nullptr);
        QVERIFY(controller.property("remote").value<QObject *>() != nullptr);
        QVERIFY(controller.property("directory").value<QObject *>() != nullptr);
    }

    // The fixture's own answers that need no running host, and a removed clip turning FILES
    // over on the next checks.
    void theFixturesCheck()
    {
        const km::LoadedShow fixture = km::loadShow(km::test::dataPath(QStringLiteral("shows/stage-app")));
        QVERIFY(fixture.ok);
        km::ui::StageAppWiring wiring;
        wiring.show = &fixture.show;
        wiring.showFolder = fixture.folder;
        wiring.appFolder = QDir(fixture.folder).absoluteFilePath(fixture.show.stageApp.folder);
        wiring.appFolderFacts = km::readStageAppFolder(fixture.show.stageApp, fixture.folder);
        {
            km::ui::StageAppController controller;
            QSignalSpy checked(&controller, &km::ui::StageAppController::checkChanged);
            controller.attach(wiring);
            QCOMPARE(checked.count(), 1);
            QCOMPARE(controller.present(), true);
            QCOMPARE(controller.appName(), QStringLiteral("Quiz"));
            QCOMPARE(words(checkRow(controller, "app")), QStringList({"good", "Quiz", "1.0, 2 pages."}));
            QCOMPARE(words(checkRow(controller, "engine")),
                     QStringList({"trouble", "Not installed",
                                  "This show wants a page engine. Install the engine pack beside the player."}));
            QCOMPARE(words(checkRow(controller, "assets")),
                     QStringList({"good", "All here", "0 files the show plays, and the app's own files."}));
            QCOMPARE(words(checkRow(controller, "pages")),
                     QStringList({"waiting", "Not drawn yet", "The engine has not reported a page ready."}));
        }
        wiring.enginePackFound = true;
        km::ui::StageAppController controller;
        controller.attach(wiring);
        QCOMPARE(words(checkRow(controller, "engine")),
                 QStringList({"trouble", "Not running", "The engine pack is installed and the helper is not up."}));

        QTemporaryDir dir;
        const QString copy = dir.filePath("show");
        QVERIFY(copyShowWithClip(fixture.folder, copy));
        const km::LoadedShow withClip = km::loadShow(copy);
        QVERIFY(withClip.ok);
        wiring.show = &withClip.show;
        wiring.showFolder = withClip.folder;
        wiring.appFolderFacts = km::readStageAppFolder(withClip.show.stageApp, withClip.folder);
        km::ui::StageAppController clipped;
        clipped.attach(wiring);
        QCOMPARE(words(checkRow(clipped, "assets")),
                 QStringList({"good", "All here", "1 file the show plays, and the app's own files."}));
        QCOMPARE(words(checkRow(clipped, "pages")),
                 QStringList({"trouble", "One the app has not got", "A cue asks for Vote. Export the show again."}));
        QSignalSpy checked(&clipped, &km::ui::StageAppController::checkChanged);
        QTest::qWait(600);
        QCOMPARE(checked.count(), 0); // nothing changed: nothing said
        // The next looks on disk see it go; how soon is bench_appcontroller's figure.
        QVERIFY(QFile::remove(copy + "/clips/one.mp4"));
        QTRY_COMPARE_WITH_TIMEOUT(words(checkRow(clipped, "assets")), QStringList({"trouble", "1 missing", "clips/one.mp4"}),
                                  20000);
        QCOMPARE(checked.count(), 1);
        QCOMPARE(clipped.checkFaults(), 3); // ENGINE, FILES and PAGES
    }

    // Start-up fills the engine pack as not found, since the helper looks later on its own
    // thread: the ENGINE tile goes by what the helper said. Before its first word and while its
    // engine comes up nothing is wrong yet; "absent" is "not installed" only when that is the
    // helper's reason, and any other reason is a pack that is there and was not started.
    void enginePackSeenByTheAppPhase_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QStringList>("tile");
        const QString wall = QStringLiteral("the wall is 5000x3000, which is bigger than the app engine will render");
        QTest::newRow("loading") << "loading" << ""
                                 << QStringList {"waiting", "Starting", "The page engine is on its way up."};
        QTest::newRow("starting") << "starting" << ""
                                  << QStringList {"waiting", "Starting", "The page engine is on its way up."};
        QTest::newRow("absent, not installed")
            << "absent" << "the app engine is not installed"
            << QStringList {"trouble", "Not installed",
                            "This show wants a page engine. Install the engine pack beside the player."};
        QTest::newRow("absent, the wall too large")
            << "absent" << wall
            << QStringList {"trouble", "Not started",
                            "The engine pack is installed, but the engine was not started: " + wall + "."};
        QTest::newRow("absent, no frame memory")
            << "absent" << "the app engine could not be given a place to write its pictures"
            << QStringList {"trouble", "Not started",
                            "The engine pack is installed, but the engine was not started: the app engine could "
                            "not be given a place to write its pictures."};
        QTest::newRow("dead") << "dead" << "restarted too often; left off"
                              << QStringList {"trouble", "Not running", "restarted too often; left off"};
    }

    void enginePackSeenByTheAppPhase()
    {
        QFETCH(QString, phase);
        QFETCH(QString, detail);
        QFETCH(QStringList, tile);
        StageRig rig;
        QVERIFY(rig.start(km::test::dataPath(QStringLiteral("shows/stage-app"))));
        km::ui::StageAppController controller;
        controller.attach(rig.wiring());
        // The bus has answered once: the link is live.
        QTRY_COMPARE(checkRow(controller, "remotes").value("headline").toString(), QStringLiteral("None paired"));
        // What the web engine helper tells the bus, on the bus's thread, as it does in the player.
        if (phase != QLatin1String("loading"))
            QVERIFY(QMetaObject::invokeMethod(rig.stage.bus(), "noteHelperPhase", Qt::QueuedConnection,
                                              Q_ARG(QString, phase), Q_ARG(QString, detail)));
        QTRY_COMPARE(words(checkRow(controller, "engine")), tile);
    }

    // Votes are wanted unless the server mode is exactly "off": "Off" asks for them.
    void votesFollowTheServerMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("headline");
        QTest::newRow("off") << "off" << "Not used";
        QTest::newRow("Off") << "Off" << "Not connected";
        QTest::newRow("votes") << "votes" << "Not connected";
    }

    void votesFollowTheServerMode()
    {
        QFETCH(QString, mode);
        km::Show show;
        show.stageApp.present = true;
        show.stageApp.serverMode = mode;
        km::ui::StageAppWiring wiring;
        wiring.show = &show;
        km::ui::StageAppController controller;
        controller.attach(wiring);
        QTEST(checkRow(controller, "relay").value("headline").toString(), "headline");
    }

    // Hosts that were made but never started: every operation answers empty, without waiting.
    void hostsThatDoNotRun()
    {
        km::StageHost stage;
        km::StageInputHost input;
        km::StageControlHost control;
        km::ui::StageAppWiring wiring;
        wiring.stageHost = &stage;
        wiring.inputHost = &input;
        wiring.controlHost = &control;
        km::ui::StageAppController controller;
        QSignalSpy said(&controller, &km::ui::StageAppController::said);
        QSignalSpy midi(&controller, &km::ui::StageAppController::midiChanged);
        // A call that waited on a host's thread that is not running would never return, and the
        // test's own time limit would end it; what the calls cost is bench_appcontroller's figure.
        controller.attach(wiring);
        QCOMPARE(midi.count(), 1); // refreshMidi announces the empty rows all the same
        controller.beginLearn(QStringLiteral("page:vote"));
        QVERIFY(controller.learning().isEmpty());
        QVERIFY(controller.learnNote().isEmpty());
        controller.resetLearn(QStringLiteral("page:vote"));
        QVERIFY(controller.learnNote().isEmpty());
        controller.resetAllLearn();
        QCOMPARE(controller.learnNote(), QStringLiteral("Nothing was learned on this machine."));
        controller.setPairingOpen(true);
        QCOMPARE(controller.pairing(),
                 QVariantMap({{"error", QStringLiteral("No remote is being served tonight.")}}));
        controller.reofferPairing();
        QCOMPARE(controller.pairing().value("error").toString(), QStringLiteral("No remote is being served tonight."));
        controller.newPin();
        QVERIFY(controller.pin().isEmpty());
        controller.renameDevice(QStringLiteral("dev-0001"), QStringLiteral("X"));
        controller.revokeDevice(QStringLiteral("dev-0001"));
        QVERIFY(said.isEmpty());
        controller.revokeAllDevices();
        QCOMPARE(said.last().first().toString(), QStringLiteral("Nothing was paired."));
        QVERIFY(controller.midiRows().isEmpty());
        QVERIFY(controller.devices().isEmpty());
        QCOMPARE(controller.serving(), false);
        QCOMPARE(controller.servingPort(), 0);
        QCOMPARE(controller.midiLive(), false);
        QCOMPARE(controller.oscPort(), 0);
        QCOMPARE(controller.showCheck().size(), 8);
        controller.setPairingOpen(false);
        QVERIFY(controller.pairing().isEmpty());
    }

    void midiRowWords_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("binding");
        QTest::newRow("note 36") << "note" << 36 << true << "Note 36";
        QTest::newRow("cc 21") << "cc" << 21 << true << "CC 21";
        QTest::newRow("pc 0") << "pc" << 0 << true << "Program 0";
        QTest::newRow("empty kind") << "" << 5 << false << "";
        QTest::newRow("CC in capitals") << "CC" << 21 << true << "";
        QTest::newRow("unbound number") << "cc" << -1 << false << "CC -1";
    }

    void midiRowWords()
    {
        QFETCH(QString, kind);
        QFETCH(int, number);
        km::StageMidiBinding binding;
        binding.key = QStringLiteral("control:fog");
        binding.label = QStringLiteral("Fog");
        binding.action = QStringLiteral("control");
        binding.kind = kind;
        binding.number = number;
        binding.fromBundle = true;
        binding.known = true;
        const QVariantMap row = km::ui::midiRowMap(binding);
        QCOMPARE(row.size(), 10);
        QCOMPARE(row.value("key").toString(), binding.key);
        QCOMPARE(row.value("number").toInt(), number);
        QCOMPARE(row.value("learned").toBool(), false);
        QCOMPARE(row.value("fromBundle").toBool(), true);
        QTEST(row.value("bound").toBool(), "bound");
        QTEST(row.value("binding").toString(), "binding");
    }

    void insideItsOwnNetwork()
    {
        QString why;
        const QStringList command = km::test::isolatedCommand(
            QStringLiteral("sh"),
            {"-c", "ip link set lo up && exec \"$0\" \"$@\"", QCoreApplication::applicationFilePath(),
             "tst_stageappcontroller_inside"},
            &why);
        if (command.isEmpty())
            QSKIP(qPrintable(why));
        for (const char *tool : {"curl", "zbarimg"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
        const km::test::ProcessResult result = km::test::runCommand(command, {QString::fromLatin1(kInside) + "=1"}, 120000);
        QVERIFY2(result.exitCode == 0 && !result.crashed, (result.out + result.err).constData());
    }
};

KM_TEST(TestStageAppController, "tst_stageappcontroller")
KM_TEST(TestStageAppControllerInside, "tst_stageappcontroller_inside")

#include "tst_stageappcontroller.moc"
