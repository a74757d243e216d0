#include "kmtest.h"
#include "systempython.h"
#include "recordingoutput.h"
#include "testfiles.h"

#include "../dmx/loopbacknet.h"
#include "../dmx/tsharkcapture.h"
#include "../ui/venuebench.h"
#include "screensrig.h"

#include "app/player.h"
#include "dmx/artnetoutput.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/stagepreview.h"
#include "ui/uicore/stagetap.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace km;
using namespace km::test;
using namespace km::ui;

// Venue edits in the chain start-up builds: the player plays tonight's show through the lamp
// check output, the venue stage re-lays the room between two ticks, and flashes, calibrations
// and catalogue checks happen while the song goes on.
class TestVenueChain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void editsWhileASongPlays();
    void closedUniverseIsSaid();
    void calibratedHeadFollowsTheNudges();
    void flashOnTheWire();
    void catalogueCheckWhileTicking();
    void silentCatalogueKeepsTheLoopTurning();
    void stageGoingAbortsTheCheck();
    void catalogueOutcomeReachesTheScreen_data();
    void catalogueOutcomeReachesTheScreen();
    void cleanupTestCase();

private:
    QString startCatalogueServer();

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_catalogueBase;
};

namespace {

const QString kMain = QStringLiteral("main");

// Tonight's show played by a player through the lamp check output, wired as start-up wires it,
// on a clock the test moves by hand.
struct Chain : VenueBench {
    // The stage lets go of the output when it goes, so it goes first.
    ~Chain() { stage.reset(); }

    RecordingOutput wire;
    std::unique_ptr<StageTap> tap;
    std::unique_ptr<LampCheckOutput> lampCheck;
    std::unique_ptr<Player> player;
    std::unique_ptr<StagePreview> preview;
    double now = 0;

    void start(DmxOutput *behind = nullptr, bool handClock = true)
    {
        book = clubBook();
        build();
        tap = std::make_unique<StageTap>(behind ? behind : &wire);
        lampCheck = std::make_unique<LampCheckOutput>(tap.get(), &tonight);
        player = std::make_unique<Player>(&tonight, lampCheck.get(), 40);
        preview = std::make_unique<StagePreview>(tap.get(), &tonight);
        if (handClock)
            player->setClockForTesting([this] { return now; });
        // As start-up wires it; the preview keeps ids and reads the show again.
        stage->setOutput(
            lampCheck.get(),
            [this] {
                player->reloadRig();
                lampCheck->setShow();
                preview->refresh();
            },
            {1, 3});
    }

    // The frame of universe u that the tick at `at` sends.
    QByteArray tickAt(double at, int universe = 1)
    {
        now = at;
        wire.take();
        player->tick();
        QByteArray frame;
        for (const RecordedWrite &write : wire.take()) {
            if (write.universe == universe)
                frame = write.frame;
        }
        return frame;
    }
};

QByteArray slotsOf(const QByteArray &frame, int first, int count) { return frame.mid(first - 1, count); }
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

void TestVenueChain::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    savedBookPath();
}

void TestVenueChain::cleanupTestCase()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.closeWriteChannel(); // the server ends when its standard input closes
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

void TestVenueChain::editsWhileASongPlays()
{
    Chain c;
    c.start();
    QVERIFY(c.player->armSong(0));
    c.player->play();
    // The first cue washes red: Par one red at 1.
    QCOMPARE(slotsOf(c.tickAt(0), 1, 3), bytes({255, 0, 0}));
    QCOMPARE(slotsOf(c.tickAt(30000), 100, 3), bytes({0, 0, 0}));

    QString words;
    QVERIFY(c.stage->moveLight(kMain, QStringLiteral("par1"), 1, 100, &words));
    QCOMPARE(words, QStringLiteral("Par one answers at address 100 tonight."));
    QVERIFY(std::abs(c.player->clockMs() - 30000) < 1); // the song goes on where it was
    QCOMPARE(c.player->transport(), Transport::Playing);

    // The next cue (blue, at 60 s) plays on the new address; the old one is dark.
    const QByteArray next = c.tickAt(60500);
    QCOMPARE(slotsOf(next, 100, 3), bytes({0, 0, 255}));
    QCOMPARE(slotsOf(next, 1, 3), bytes({0, 0, 0}));
    QVERIFY(std::abs(c.player->clockMs() - 60500) < 1);

    // More edits, each replacing the whole show under the player, the lamp check and the
    // preview; the preview draws tonight's main rig with the extra light.
    QCOMPARE(c.preview->fixtures().size(), 4);
    const QString extra = c.stage->addExtraLight(kMain, QStringLiteral("par1"), 1, 200);
    QCOMPARE(extra, QStringLiteral("par1-2"));
    QVERIFY(c.stage->swapLight(kMain, QStringLiteral("par1"), QStringLiteral("spot")));
    QVERIFY(c.stage->setStageSize(12, 8));
    QCOMPARE(c.preview->fixtures().size(), 5);
    c.preview->refresh();
    const QByteArray later = c.tickAt(61500);
    // par1 is a spot at 100 tonight, and its extra light plays the same as it.
    QCOMPARE(slotsOf(later, 200, 9), slotsOf(later, 100, 9));
    QVERIFY(slotsOf(later, 100, 9) != QByteArray(9, '\0'));
    QVERIFY(c.preview->litCount() > 0);
    QVERIFY(c.stage->pickVenue(QStringLiteral("default")));
    QCOMPARE(slotsOf(c.tickAt(62000), 1, 3), bytes({0, 0, 255}));
    QCOMPARE(c.preview->fixtures().size(), 4);
}

void TestVenueChain::closedUniverseIsSaid()
{
    Chain c;
    c.start();
    QVERIFY(c.player->armSong(0));
    c.player->play();
    c.tickAt(0);
    const QString line = QStringLiteral("Par one is on universe 2, which was not open when Kelmarra started: press Start "
                                        "again now on Tonight to reach it");
    QVERIFY(c.stage->moveLight(kMain, QStringLiteral("par1"), 2, 1));
    QCOMPARE(c.stage->notes().filter(QStringLiteral("not open")), QStringList {line});
    // The player sends universe 2 from now on; the lights there stay unreached until a restart.
    bool sentOnTwo = false;
    c.now = 25;
    c.player->tick();
    for (const RecordedWrite &write : c.wire.take())
        sentOnTwo |= write.universe == 2 && slotsOf(write.frame, 1, 3) == bytes({255, 0, 0});
    QVERIFY(sentOnTwo);

    QVERIFY(c.stage->moveLight(kMain, QStringLiteral("par1"), 1, 1));
    QCOMPARE(c.stage->notes().filter(QStringLiteral("not open")), QStringList());
}

void TestVenueChain::calibratedHeadFollowsTheNudges()
{
    Chain c;
    c.start();
    QVERIFY(c.player->armSong(0));
    c.player->play();
    QVERIFY(c.stage->setStageSize(12, 8));
    QVERIFY(c.stage->startCalibration(kMain, QStringLiteral("head1")));
    QByteArray frame = c.tickAt(100);
    // Only the head: pan, tilt, dim at its trim, white light.
    for (int slot = 1; slot <= 512; ++slot) {
        if (slot < 20 || slot > 28)
            QVERIFY2(frame.at(slot - 1) == 0, qPrintable(QString::number(slot)));
    }
    QCOMPARE(int(quint8(frame.at(23))), 204); // 0.8 of full
    QCOMPARE(slotsOf(c.tickAt(125, 3), 1, 3), bytes({0, 0, 0}));
    const int pan = quint8(frame.at(19));
    c.stage->nudgeHead(0.02, 0);
    frame = c.tickAt(150);
    QVERIFY(int(quint8(frame.at(19))) > pan);
    c.stage->cancelCalibration();
    QCOMPARE(slotsOf(c.tickAt(200), 1, 3), bytes({255, 0, 0})); // the show again
}

void TestVenueChain::flashOnTheWire()
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    QString why;
    if (!enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network of its own for this test: ") + why));
    const int line = int(ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1")));
    QVERIFY(line >= 0);

    const QString capture = m_dir.filePath(QStringLiteral("flash.pcap"));
    QProcess capturing;
    capturing.start(tshark, {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"),
                             QStringLiteral("udp dst port 6454"), QStringLiteral("-F"), QStringLiteral("pcap"),
                             QStringLiteral("-w"), capture});
    QVERIFY2(capturing.waitForStarted(), qPrintable(capturing.errorString()));
    QByteArray log;
    const km::test::CaptureStart started = km::test::waitForCaptureStart(capturing, &log);
    if (started == km::test::CaptureStart::NotPermitted)
        QSKIP(qPrintable(QStringLiteral("tshark may not capture here: ") + QString::fromLocal8Bit(log).trimmed()));
    QVERIFY2(started == km::test::CaptureStart::Running, log.constData());

    {
        ArtNetOutput artnet(line, QStringLiteral("127.0.0.2"));
        Chain c;
        c.start(&artnet, false);
        QString error;
        QVERIFY2(c.lampCheck->open(showUniverses(c.tonight), &error), qPrintable(error));
        QVERIFY(c.player->armSong(0));
        c.player->play();
        QTest::qWait(500);
        c.stage->flashLight(QStringLiteral("par1"));
        QTest::qWait(500);
        c.stage->flashLight(QString());
        QTest::qWait(500);
        c.player->stop();
        artnet.close();
    }
    QTest::qWait(300);
    ::kill(pid_t(capturing.processId()), SIGINT);
    QVERIFY(capturing.waitForFinished(10000));

    QProcess reading;
    reading.start(tshark, {QStringLiteral("-r"), capture, QStringLiteral("-Y"), QStringLiteral("artnet.output"),
                           QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                           QStringLiteral("artnet.output.universe"), QStringLiteral("-e"),
                           QStringLiteral("artnet.output.length"), QStringLiteral("-e"), QStringLiteral("udp.payload")});
    QVERIFY(reading.waitForFinished(60000));
    QCOMPARE(reading.exitCode(), 0);

    // Frame by frame as tshark decodes them, as (universe, slots); Art-Net sends a universe
    // when its frame changes, and again now and then.
    QList<std::pair<int, QByteArray>> packets;
    QList<QByteArray> frames; // universe 1 only
    for (const QByteArray &text : reading.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = text.split('\t');
        if (fields.size() != 3)
            continue;
        packets.append({fields.at(0).toInt() + 1, QByteArray::fromHex(fields.at(2)).mid(18, fields.at(1).toInt())});
        if (packets.last().first == 1)
            frames << packets.last().second;
    }
    QByteArray flash(512, '\0');
    flash[0] = flash[1] = flash[2] = char(255);
    const qsizetype first = frames.indexOf(flash);
    const qsizetype last = frames.lastIndexOf(flash);
    QVERIFY2(first > 0, "no frame lit Par one alone");
    for (qsizetype i = first; i <= last; ++i)
        QCOMPARE(frames.at(i), flash); // one unbroken flash
    const QByteArray show = frames.at(first - 1);
    QCOMPARE(slotsOf(show, 1, 3), bytes({255, 0, 0}));
    QVERIFY(show != flash); // the show lights more than the par
    QVERIFY2(last + 1 < frames.size(), "the capture ends with the flash");
    QCOMPARE(frames.at(last + 1), show); // the show's frames come back

    // Universe 3 (the side rig's, which this song does not play) is dark while the flash holds.
    const auto packetOf = [&packets](const QByteArray &frame, bool lastOne) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < packets.size(); ++i) {
            if (packets.at(i).first == 1 && packets.at(i).second == frame) {
                found = i;
                if (!lastOne)
                    break;
            }
        }
        return found;
    };
    const auto sideAfter = [&packets](qsizetype from) {
        for (qsizetype i = from + 1; i < packets.size(); ++i) {
            if (packets.at(i).first == 3)
                return packets.at(i).second;
        }
        return QByteArray();
    };
    const qsizetype flashStart = packetOf(flash, false);
    const qsizetype flashEnd = packetOf(flash, true);
    QVERIFY(flashStart >= 0 && flashEnd >= flashStart);
    QCOMPARE(sideAfter(flashStart), QByteArray(512, '\0'));
}

QString TestVenueChain::startCatalogueServer()
{
    // One server serves every case of the run.
    if (m_server.state() != QProcess::NotRunning && !m_catalogueBase.isEmpty())
        return QString();
    const QString python = km::test::systemPython();
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (python.isEmpty() || openssl.isEmpty())
        return QStringLiteral("python3 or openssl is not installed");
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    QProcess req;
    req.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    if (!req.waitForFinished(60000) || req.exitCode() != 0)
        return QStringLiteral("openssl could not make a certificate");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(cert));
    QSslConfiguration::setDefaultConfiguration(tls);

    const QString served = m_dir.filePath(QStringLiteral("served.json"));
    QFile file(served);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("no catalogue to serve");
    file.write(R"({"format":"ostrabell.fixture_catalog","content_sha256":"new","profiles":[
        {"profile_id":"a","name":"A","manufacturer":"Acme","channels":["dim"]},
        {"profile_id":"b","name":"B","manufacturer":"Acme","channels":["dim"]}]})");
    file.close();
    m_server.start(python, {sourceDir() + QStringLiteral("/tests/peers/catalogue_server.py"), "--cert", cert, "--key",
                            key, "--catalogue", served, "--lifetime", "300"});
    QByteArray line;
    QElapsedTimer waited;
    waited.start();
    while (!line.endsWith('\n') && waited.elapsed() < 20000 && m_server.state() != QProcess::NotRunning) {
        m_server.waitForReadyRead(200);
        line += m_server.readAll();
    }
    if (!line.startsWith("port "))
        return QStringLiteral("the catalogue server did not start");
    m_catalogueBase = QStringLiteral("https://127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5).trimmed()));
    return QString();
}

void TestVenueChain::catalogueCheckWhileTicking()
{
    if (!enterOwnNetwork())
        QSKIP("no network of its own for this test");
    const QString why = startCatalogueServer();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    Chain c;
    QFile shipped(m_dir.filePath(QStringLiteral("shipped.json")));
    QVERIFY(shipped.open(QIODevice::WriteOnly));
    shipped.write(R"({"format":"ostrabell.fixture_catalog","content_sha256":"old","profiles":[
        {"profile_id":"a","name":"A","manufacturer":"Acme","channels":["dim"]}]})");
    shipped.close();
    c.book = clubBook();
    c.build(true, shipped.fileName());
    c.lampCheck = std::make_unique<LampCheckOutput>(&c.wire, &c.tonight);
    c.player = std::make_unique<Player>(&c.tonight, c.lampCheck.get(), 40);
    QVERIFY(c.player->armSong(0));
    c.player->play();

    // The check returns at once; a second one while it runs is refused at once, fetching nothing.
    const QString address = m_catalogueBase + QStringLiteral("/download/fixtures_catalog.json");
    QSignalSpy checked(c.stage.get(), &VenueStage::catalogChecked);
    c.wire.take();
    QElapsedTimer took;
    took.start();
    QString words;
    QVERIFY(c.stage->refreshCatalog(&words, address));
    QString second;
    QVERIFY(!c.stage->refreshCatalog(&second, address));
    // Both calls answer before the download has: the second is refused because the first is
    // still running, and no outcome has come. How soon they answer is a figure.
    const qint64 answeredMs = took.elapsed();
    km::test::figure("both catalogue checks answered", double(answeredMs), "ms", "at once, under 2000 ms",
                     answeredMs < 2000);
    QCOMPARE(second, QStringLiteral("The fixture library is being checked already: wait for that check to end."));
    QVERIFY(checked.isEmpty());
    // The check gives up by itself after 8 s; a loaded machine may take longer to say so.
    QVERIFY(checked.wait(km::test::kTryPatienceMs));
    QCOMPARE(checked.size(), 1);
    QCOMPARE(checked.first().first().toString(),
             QStringLiteral("A newer fixture library arrived: 2 lights. It is used from the next start."));
    QTest::qWait(200);
    QCOMPARE(checked.size(), 1);
    QCOMPARE(m_server.readAllStandardError().count("GET /download/fixtures_catalog.json"), 1);
    QCOMPARE(c.stage->catalogWords(), QStringLiteral("1 lights in the fixture library")); // from the next start
    // The player kept ticking meanwhile (or the check took under one tick).
    QVERIFY(!c.wire.writes.isEmpty() || took.elapsed() < 25);
    // Free again once it has said its outcome.
    QVERIFY(c.stage->refreshCatalog(&words, address));
    QVERIFY(checked.wait(km::test::kTryPatienceMs));
}

void TestVenueChain::silentCatalogueKeepsTheLoopTurning()
{
    if (!enterOwnNetwork())
        QSKIP("no network of its own for this test");
    const QString why = startCatalogueServer();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    ScreensRig rig;
    QVERIFY(rig.loadDemo());
    rig.build();
    StageController &stage = *rig.controller;
    QSignalSpy venue(&stage, &StageController::venueChanged);
    QSignalSpy said(&stage, &StageController::said);
    QString words;
    QVERIFY(rig.venue->refreshCatalog(&words, m_catalogueBase + QStringLiteral("/silent")));

    // The service holds the request open: the event loop goes on turning and no outcome comes
    // early; the press from the screen meanwhile is refused and said at once.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(50);
    QElapsedTimer took;
    took.start();
    stage.refreshCatalog();
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.first().first().toString(),
             QStringLiteral("The fixture library is being checked already: wait for that check to end."));
    QCOMPARE(venue.size(), 1);
    // The check gives up after its 8 s, never sooner; how much later is a busy machine's to say.
    QVERIFY(said.wait(km::test::kTryPatienceMs));
    const qint64 waited = took.elapsed();
    QCOMPARE(said.size(), 2);
    QCOMPARE(said.at(1).first().toString(),
             QStringLiteral("The fixture library could not be checked: 127.0.0.1 did not answer."));
    QCOMPARE(stage.activity().first(), said.at(1).first().toString());
    QCOMPARE(venue.size(), 2);
    km::test::figure("a silent catalogue service given up", double(waited), "ms", "8000 to 9000 ms", waited < 9000);
    QVERIFY2(waited >= 7500, qPrintable(QString::number(waited)));
    // At 50 ms a timer fires about 160 times in 8 s; a loop stuck in the check would fire none.
    QVERIFY2(ticks >= 100, qPrintable(QString::number(ticks)));
}

void TestVenueChain::stageGoingAbortsTheCheck()
{
    if (!enterOwnNetwork())
        QSKIP("no network of its own for this test");
    const QString why = startCatalogueServer();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    // The stage goes while the service is silent: the check goes with it and reports nowhere,
    // and the library takes the next check.
    bool reported = false;
    {
        ScreensRig rig;
        QVERIFY(rig.loadDemo());
        rig.build();
        QString words;
        QVERIFY(rig.venue->refreshCatalog(&words, m_catalogueBase + QStringLiteral("/silent")));
        QVERIFY(rig.library.isUpdating());
        connect(rig.venue.get(), &VenueStage::catalogChecked, this, [&] { reported = true; });
        rig.controller.reset();
        rig.venue.reset();
        QVERIFY(!rig.library.isUpdating());
    }
    QTest::qWait(300);
    QVERIFY(!reported);
}

void TestVenueChain::catalogueOutcomeReachesTheScreen_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("written");
    const QByteArray same = R"({"format":"ostrabell.fixture_catalog","content_sha256":"old","profiles":[
        {"profile_id":"a","name":"A","manufacturer":"Acme","channels":["dim"]}]})";
    const QByteArray newer = R"({"format":"ostrabell.fixture_catalog","content_sha256":"new","profiles":[
        {"profile_id":"a","name":"A","manufacturer":"Acme","channels":["dim"]},
        {"profile_id":"b","name":"B","manufacturer":"Acme","channels":["dim"]}]})";
    const QString download = QStringLiteral("/download/fixtures_catalog.json");
    QTest::newRow("up to date") << download << same << "The fixture library is up to date (1 lights)." << false;
    QTest::newRow("newer") << download << newer
                           << "A newer fixture library arrived: 2 lights. It is used from the next start." << true;
    QTest::newRow("unreadable") << "/not-a-catalogue" << newer
                                << "The fixture library on 127.0.0.1 could not be read: the fixture library did not "
                                   "parse: unexpected character at offset 0."
                                << false;
}

// The outcome of a check reaches the screen: the feedback line and the activity list have its
// sentence, the screen reads the venue members again, and the library in use stays until the
// next start whatever arrived.
void TestVenueChain::catalogueOutcomeReachesTheScreen()
{
    if (!enterOwnNetwork())
        QSKIP("no network of its own for this test");
    const QString why = startCatalogueServer();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QFETCH(QString, route);
    QFETCH(QByteArray, served);
    QFETCH(QString, words);
    QFETCH(bool, written);
    QFile serving(m_dir.filePath(QStringLiteral("served.json")));
    QVERIFY(serving.open(QIODevice::WriteOnly | QIODevice::Truncate));
    serving.write(served);
    serving.close();
    const QString userLibrary = km::fixtureLibraryPath();
    QFile::remove(userLibrary);

    ScreensRig rig;
    QVERIFY(rig.loadDemo());
    rig.libraryFile = rig.dir.filePath(QStringLiteral("shipped.json"));
    QFile shipped(rig.libraryFile);
    QVERIFY(shipped.open(QIODevice::WriteOnly));
    shipped.write(R"({"format":"ostrabell.fixture_catalog","content_sha256":"old","profiles":[
        {"profile_id":"a","name":"A","manufacturer":"Acme","channels":["dim"]}]})");
    shipped.close();
    rig.build();
    StageController &stage = *rig.controller;
    QCOMPARE(stage.catalogWords(), QStringLiteral("1 lights in the fixture library"));
    QSignalSpy venue(&stage, &StageController::venueChanged);
    QSignalSpy said(&stage, &StageController::said);
    QString refused;
    QVERIFY(rig.venue->refreshCatalog(&refused, m_catalogueBase + route));
    QVERIFY(said.wait(9000));
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.first().first().toString(), words);
    QCOMPARE(stage.activity(), QStringList {words});
    QCOMPARE(venue.size(), 1);
    QCOMPARE(stage.catalogWords(), QStringLiteral("1 lights in the fixture library"));
    QCOMPARE(QFile::exists(userLibrary), written);
    if (written) {
        QFile file(userLibrary);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), served);
    }
}

KM_TEST(TestVenueChain, "tst_venuechain")
#include "tst_venuechain.moc"
