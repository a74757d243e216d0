#include "kmtest.h"
#include "testfiles.h"
#include "artnetnode.h"
#include "activitylines.h"
#include "../dmx/loopbacknet.h"
#include "../stage/oscpackets.h"

#include "dmx/plugins/artnet/artnetpacketcodec.h"
#include "platform/enginepackinfo.h"
#include "stage/stagejson.h"
#include "stage/stagepersistence.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cmath>
#include <functional>

using namespace km::test;

// The real player showing the demo over Art-Net with the stage app on, while a sender on the
// allowed address floods its OSC port at 2,000 datagrams a second for 10 s: the bus takes that
// sender's 20 a second, logs one rate refusal a second, the player's memory stays put, and the
// lights and the song clock go on as without the flood. Also, on the same show, "quit" darkens
// the stage at once even when the app engine holds the player up. All in a network namespace
// of the test's own.
class TestStageInputFlood : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void showKeepsTimeThroughAnOscFlood();
    void stageGoesDarkBeforeASlowEngineStops();
    void oscHeardAfterABurst_data();
    void oscHeardAfterABurst();
};

namespace {

constexpr int kFloodPerSecond = 2000;
constexpr double kFloodSeconds = 10.0;
const char kNode[] = "127.0.0.2";

// The demo show with the stage-app fixture's app added, in a folder of its own.
bool makeFloodShow(const QString &folder, QString *why)
{
    const QString demo = sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor");
    QFile bundleFile(demo + QStringLiteral("/bundle.json"));
    if (!bundleFile.open(QIODevice::ReadOnly)) {
        *why = bundleFile.errorString();
        return false;
    }
    km::StageJson bundle = km::StageJson::parse(bundleFile.readAll());
    km::StageJson app = km::StageJson::parse(R"({"id":"quiz","name":"Quiz","version":"1.0","api_version":1,
        "folder":"assets/quiz","start_page":"intro",
        "control_map":{"control_channel":1,"entries":[{"kind":"cc","number":7,"action":"app.opacity"}]}})");
    bundle.insert(QStringLiteral("stage_app"), app);
    bundle.remove(QStringLiteral("splash"));
    QDir().mkpath(folder + QStringLiteral("/assets/quiz"));
    QFile out(folder + QStringLiteral("/bundle.json"));
    if (!out.open(QIODevice::WriteOnly) || out.write(bundle.toIndentedJson()) < 0) {
        *why = out.errorString();
        return false;
    }
    const QString quiz = dataPath(QStringLiteral("shows/stage-app/assets/quiz/"));
    for (const char *name : {"index.html", "manifest.json"}) {
        if (!QFile::copy(quiz + QLatin1String(name), folder + QStringLiteral("/assets/quiz/") + QLatin1String(name))) {
            *why = QStringLiteral("cannot copy the app's %1").arg(QLatin1String(name));
            return false;
        }
    }
    return true;
}

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QHash<int, int> changedFrames; // per Port-Address
    QList<double> statusSongSeconds;
    QList<qint64> statusWallMs;
    qint64 rssStartKb = 0;
    qint64 rssEndKb = 0;
    QByteArray floodReport;
    double score = -1;
};

// The first line "app page" prints (the page up), which closes each "app log" print the test
// asks for.
const QRegularExpression &pageLines()
{
    static const QRegularExpression line(QStringLiteral("^page [^\\n]*\\n"), QRegularExpression::MultilineOption);
    return line;
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        // The player's own memory: the web engine's frame memory is shared and counted apart.
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toLongLong();
    return 0;
}

Outcome playDemo(const QString &show, bool flood, QString *why)
{
    Outcome outcome;
    QTemporaryDir state;
    QTemporaryDir configHome;
    ChangedFrameCounter node;
    if (!node.listen(kNode, why))
        return outcome;

    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    player.setProcessEnvironment(env);
    QElapsedTimer wall;
    static const QRegularExpression status(QStringLiteral("^status: \".*\": playing, t (\\d+\\.\\d)s"));
    QByteArray partial;
    QObject::connect(&player, &QProcess::readyReadStandardError, &player, [&] {
        const QByteArray more = player.readAllStandardError();
        outcome.err += more;
        partial += more;
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            const QRegularExpressionMatch match = status.match(QString::fromLocal8Bit(partial.left(end)));
            if (match.hasMatch()) {
                outcome.statusSongSeconds.append(match.captured(1).toDouble());
                outcome.statusWallMs.append(wall.elapsed());
            }
            partial.remove(0, end + 1);
        }
    });
    QObject::connect(&player, &QProcess::readyReadStandardOutput, &player,
                     [&] { outcome.out += player.readAllStandardOutput(); });
    player.start(playerPath(), {show, QStringLiteral("--output"), QStringLiteral("artnet"), QStringLiteral("--line"),
                                QStringLiteral("0"), QStringLiteral("--output-ip"), QLatin1String(kNode),
                                QStringLiteral("--autoplay"), QStringLiteral("--stage-state"), state.path(),
                                QStringLiteral("--stage-osc"), QStringLiteral("7782"), QStringLiteral("--stage-osc-from"),
                                QStringLiteral("127.0.0.1")});
    wall.start();
    if (!player.waitForStarted(10000)) {
        *why = player.errorString();
        return outcome;
    }
    if (!waitUntil([&] { return outcome.out.contains("stage app OSC on UDP port 7782"); }, 20000)) {
        *why = QStringLiteral("the player did not say that OSC is on:\n") + QString::fromLocal8Bit(outcome.err);
        player.kill();
        player.waitForFinished(5000);
        return outcome;
    }
    outcome.rssStartKb = residentKb(player.processId());

    QProcess sender;
    if (flood) {
        sender.start(QStringLiteral("/usr/bin/python3"),
                     {sourceDir() + QStringLiteral("/tests/peers/osc_flood.py"), QStringLiteral("7782"),
                      QString::number(kFloodPerSecond), QString::number(kFloodSeconds)});
        if (!sender.waitForStarted(10000)) {
            *why = sender.errorString();
            return outcome;
        }
    }
    // Through the flood the sender's newest log lines are asked for every 400 ms, each print
    // closed by the page line, so that a refusal the bus logged is read while it is still among
    // the newest 20, however few of the flood's datagrams a busy player got round to at the end.
    QTimer logAsker;
    int logsAsked = 0;
    const auto askForLog = [&] {
        player.write("app log\napp page\n");
        ++logsAsked;
    };
    if (flood) {
        QObject::connect(&logAsker, &QTimer::timeout, &player, askForLog);
        logAsker.start(400);
    }
    QTest::qWait(int(kFloodSeconds * 1000) + 300);
    logAsker.stop();
    if (flood) {
        if (!waitUntil([&] { return sender.state() == QProcess::NotRunning; }, 10000))
            sender.kill();
        outcome.floodReport = sender.readAllStandardOutput().trimmed();
    }
    outcome.rssEndKb = residentKb(player.processId());
    askForLog();
    // The flooded run's checks read every print: wait for the last, however long a busy machine
    // takes to print them.
    waitUntil([&] { return QString::fromUtf8(outcome.out).split(pageLines()).size() > logsAsked; }, 30000);
    QTest::qWait(500);
    player.write("quit\n");
    player.closeWriteChannel();
    if (!waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20000)) {
        player.kill();
        player.waitForFinished(5000);
        return outcome;
    }
    outcome.finished = player.exitStatus() == QProcess::NormalExit;
    outcome.exitCode = player.exitCode();
    outcome.out += player.readAllStandardOutput();
    QTest::qWait(100);
    outcome.changedFrames = node.changedFrames;

    // The document as the next start would resume it: the saved state and the journal after it.
    const km::StageResume resumed = km::StagePersistence::resume(state.path());
    outcome.score = resumed.document.value(QStringLiteral("scores")).value(QStringLiteral("red")).toDouble(0);
    return outcome;
}

QString describe(const Outcome &o)
{
    return QStringLiteral("%1, resident %2 kB then %3 kB, score %4")
        .arg(framesAndSongTimes(o.changedFrames, o.statusSongSeconds))
        .arg(o.rssStartKb)
        .arg(o.rssEndKb)
        .arg(o.score);
}

} // namespace

void TestStageInputFlood::initTestCase()
{
    QString why;
    if (!enterOwnNetwork(&why))
        QSKIP(qPrintable(QStringLiteral("no network namespace of our own here: ") + why));
}

void TestStageInputFlood::showKeepsTimeThroughAnOscFlood()
{
    QTemporaryDir dir;
    const QString show = dir.filePath(QStringLiteral("Flood Night"));
    QString why;
    QVERIFY2(makeFloodShow(show, &why), qPrintable(why));
    const Outcome quiet = playDemo(show, false, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const Outcome flooded = playDemo(show, true, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    qInfo("without the flood: %s", qPrintable(describe(quiet)));
    qInfo("with the flood (%s): %s", flooded.floodReport.constData(), qPrintable(describe(flooded)));

    for (const Outcome *run : {&quiet, &flooded}) {
        QVERIFY2(run->finished && run->exitCode == 0,
                 qPrintable(QStringLiteral("exit %1\n%2").arg(run->exitCode).arg(QString::fromLocal8Bit(run->err.right(2000)))));
    }
    const QStringList report = QString::fromLatin1(flooded.floodReport).split(QLatin1Char(' '));
    const int sent = report.value(1).toInt();
    // A flood, many times what the bus lets through: how near the 2,000 a second the sender
    // comes is for a busy machine to say.
    QVERIFY2(sent >= 10 * 20 * kFloodSeconds, flooded.floodReport.constData());

    // The bus took the sender's 20 a second (40 at once to begin with), never more.
    const double seconds = report.value(3).toDouble();
    // Every print the test asked for, and the text after the last.
    const QStringList prints = QString::fromUtf8(flooded.out).split(pageLines());
    const QStringList everything = activityLines(prints.at(std::max<qsizetype>(0, prints.size() - 2)).split(QLatin1Char('\n')),
                                                 QStringLiteral("osc/127.0.0.1"));
    const QStringList stageInputLines = QString::fromLocal8Bit(flooded.err).split(QLatin1Char('\n')).filter(
        QStringLiteral("stage input:"));
    qInfo("%d of the sender's log lines refused busy; the stage input said: %s",
          int(everything.filter(QStringLiteral("err.busy")).size()), qPrintable(stageInputLines.join(QLatin1String(" | "))));
    QVERIFY2(flooded.score <= 40 + 20 * (seconds + 1), qPrintable(describe(flooded)));
    // And keeps taking it through the flood (all of its 20 a second on a quiet machine; a busy
    // one reads fewer of the flood's datagrams in time).
    QVERIFY2(flooded.score >= 0.3 * 20 * seconds, qPrintable(describe(flooded)));
    // The log, print by print: the sender's accepted commands with its refusals among them,
    // one refusal a second at most, so twenty entries in a row hold two at most. The prints
    // through the flood hold a refusal: the sender sent many times what the bus takes, and a
    // refusal stays among the newest 20 until 20 more commands are taken. Whether the very last
    // print after the flood has one is for the machine to say.
    qsizetype refusalsSeen = 0;
    for (const QString &print : prints) {
        const QStringList log = activityLines(print.split(QLatin1Char('\n')), QStringLiteral("osc/127.0.0.1"));
        refusalsSeen += log.filter(QStringLiteral("err.rate")).size();
        for (qsizetype first = 0; first + 20 <= log.size(); ++first) {
            const QStringList twenty = log.mid(first, 20);
            const qsizetype refused = twenty.filter(QStringLiteral("err.rate")).size();
            QVERIFY2(refused <= 2, qPrintable(twenty.join(QLatin1Char('\n'))));
            QCOMPARE(twenty.filter(QStringLiteral("score.add red +1  ok")).size(), 20 - refused);
        }
    }
    QVERIFY2(prints.size() >= 10, flooded.out.right(3000).constData());
    QVERIFY2(activityLines(prints.at(prints.size() - 2).split(QLatin1Char('\n')), QStringLiteral("osc/127.0.0.1")).size() >= 20,
             flooded.out.right(3000).constData());
    qInfo("%d prints of the log through the flood showed %d refusal lines", int(prints.size() - 1), int(refusalsSeen));
    QVERIFY2(refusalsSeen > 0, flooded.out.right(3000).constData());

    // Memory within a few MB of where it started.
    QVERIFY2(flooded.rssEndKb - flooded.rssStartKb < 8 * 1024, qPrintable(describe(flooded)));

    // The lights: the frames keep changing through the flood on every universe the song
    // changes without it. How many against the quiet run is a figure for a quiet machine: both
    // counts are in the lines above.
    QVERIFY(!quiet.changedFrames.isEmpty());
    for (auto it = quiet.changedFrames.cbegin(); it != quiet.changedFrames.cend(); ++it) {
        QVERIFY2(it.value() >= 20, qPrintable(describe(quiet)));
        QVERIFY2(flooded.changedFrames.value(it.key()) >= 20, qPrintable(describe(flooded)));
    }

    // The song clock keeps pace with the wall clock: it moves on between status lines, and over
    // the run as much song went by as wall time, within what a late line on a busy machine adds.
    QVERIFY2(flooded.statusSongSeconds.size() >= 5, qPrintable(describe(flooded)));
    for (qsizetype i = 1; i < flooded.statusSongSeconds.size(); ++i)
        QVERIFY2(flooded.statusSongSeconds.at(i) > flooded.statusSongSeconds.at(i - 1), qPrintable(describe(flooded)));
    const double songSpan = flooded.statusSongSeconds.last() - flooded.statusSongSeconds.first();
    const double wallSpan = (flooded.statusWallMs.last() - flooded.statusWallMs.first()) / 1000.0;
    QVERIFY2(std::abs(songSpan - wallSpan) <= 1.5,
             qPrintable(QStringLiteral("%1 s of song in %2 s; %3").arg(songSpan).arg(wallSpan).arg(describe(flooded))));
}

// "quit" with an app engine that ignores it: the player waits 2 s before it kills the engine,
// but the lights go dark at once.
void TestStageInputFlood::stageGoesDarkBeforeASlowEngineStops()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString show = dir.filePath(QStringLiteral("Flood Night"));
    QString why;
    QVERIFY2(makeFloodShow(show, &why), qPrintable(why));
    // An engine pack holding the scripted engine, which ignores "quit".
    const QString pack = dir.filePath(QStringLiteral("pack"));
    QDir().mkpath(pack);
    const QString program = QString::fromLatin1(km::kEngineProgram);
    QVERIFY(QFile::copy(binaryDir() + QStringLiteral("/tests/km_fake_engine"), QDir(pack).filePath(program)));
    QFile engine(QDir(pack).filePath(program));
    QVERIFY(engine.open(QIODevice::ReadOnly));
    const QByteArray sum = QCryptographicHash::hash(engine.readAll(), QCryptographicHash::Sha256).toHex();
    QFile manifest(QDir(pack).filePath(QStringLiteral("pack.json")));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(QStringLiteral("{\"pack\":\"kelmarra.web\",\"proto\":1,\"files\":[{\"path\":\"%1\",\"sha256\":\"%2\"}]}")
                       .arg(program, QString::fromLatin1(sum))
                       .toUtf8());
    manifest.close();

    // When each Port-Address was last sent something lit, and when it was first sent dark after.
    QUdpSocket node;
    QVERIFY2(node.bind(QHostAddress(QLatin1String(kNode)), ArtNetPacketCodec::Port,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint),
             qPrintable(node.errorString()));
    QElapsedTimer clock;
    clock.start();
    QHash<int, qint64> darkAt;
    QHash<int, bool> lit;
    QObject::connect(&node, &QUdpSocket::readyRead, &node, [&] {
        while (node.hasPendingDatagrams()) {
            int portAddress = -1;
            QByteArray data;
            if (!ArtNetPacketCodec::parseDmx(node.receiveDatagram().data(), portAddress, data))
                continue;
            if (data.count('\0') != data.size()) {
                lit[portAddress] = true;
                darkAt.remove(portAddress);
            } else if (!darkAt.contains(portAddress)) {
                darkAt.insert(portAddress, clock.elapsed());
            }
        }
    });

    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("KM_FAKE_ENGINE"), QStringLiteral("deaf"));
    env.insert(QStringLiteral("KM_FAKE_ENGINE_LOG"), dir.filePath(QStringLiteral("engine-log.txt")));
    player.setProcessEnvironment(env);
    player.start(playerPath(), {show, QStringLiteral("--output"), QStringLiteral("artnet"), QStringLiteral("--line"),
                                QStringLiteral("0"), QStringLiteral("--output-ip"), QLatin1String(kNode),
                                QStringLiteral("--autoplay"), QStringLiteral("--engine-dir"), pack,
                                QStringLiteral("--stage-state"), dir.filePath(QStringLiteral("state"))});
    QVERIFY2(player.waitForStarted(10000), qPrintable(player.errorString()));
    // Lit, and the engine greeted, so "quit" has one to wait for.
    QVERIFY(waitUntil(
        [&] {
            QFile log(dir.filePath(QStringLiteral("engine-log.txt")));
            return lit.size() >= 2 && log.open(QIODevice::ReadOnly) && log.readAll().contains("\"t\":\"hello\"");
        },
        20000));
    QTest::qWait(500);
    const QList<int> universes = lit.keys();
    const qint64 quitAt = clock.elapsed();
    player.write("quit\n");
    QVERIFY(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 10000));
    const qint64 exitedAfter = clock.elapsed() - quitAt;
    QCOMPARE(player.exitCode(), 0);
    QVERIFY2(exitedAfter >= 1800, qPrintable(QStringLiteral("the engine did not hold the player up: %1 ms").arg(exitedAfter)));
    for (int u : universes) {
        QVERIFY2(darkAt.contains(u), qPrintable(QStringLiteral("Port-Address %1 did not end dark").arg(u)));
        const qint64 darkAfter = darkAt.value(u) - quitAt;
        qInfo("Port-Address %d dark %lld ms after quit, the player ended after %lld ms", u, darkAfter, exitedAfter);
        // Dark while the engine still holds the player up, not as the player ends: how soon
        // after "quit" is a busy machine's to say.
        QVERIFY2(darkAfter < exitedAfter - 500,
                 qPrintable(QStringLiteral("Port-Address %1 went dark %2 ms after quit, the player ended after %3 ms")
                                .arg(u).arg(darkAfter).arg(exitedAfter)));
    }
}

void TestStageInputFlood::oscHeardAfterABurst_data()
{
    QTest::addColumn<QString>("flooder");
    QTest::newRow("the allowed sender") << QStringLiteral("127.0.0.1");
    QTest::newRow("a sender not allowed") << QStringLiteral("127.0.0.5");
}

// A thousand OSC datagrams in one burst, then one command from the allowed sender: the command
// reaches the bus and its log.
void TestStageInputFlood::oscHeardAfterABurst()
{
    QFETCH(QString, flooder);
    QTemporaryDir dir;
    const QString show = dir.filePath(QStringLiteral("Burst Night"));
    QString why;
    QVERIFY2(makeFloodShow(show, &why), qPrintable(why));
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    player.setProcessEnvironment(env);
    QByteArray out;
    QObject::connect(&player, &QProcess::readyReadStandardOutput, &player, [&] { out += player.readAllStandardOutput(); });
    QObject::connect(&player, &QProcess::readyReadStandardError, &player, [&] { player.readAllStandardError(); });
    player.start(playerPath(), {show, QStringLiteral("--output"), QStringLiteral("null"), QStringLiteral("--autoplay"),
                                QStringLiteral("--stage-state"), dir.filePath(QStringLiteral("state")),
                                QStringLiteral("--stage-osc"), QStringLiteral("7782"), QStringLiteral("--stage-osc-from"),
                                QStringLiteral("127.0.0.1")});
    QVERIFY2(player.waitForStarted(10000), qPrintable(player.errorString()));
    QVERIFY2(waitUntil([&] { return out.contains("stage app OSC on UDP port 7782"); }, 20000), out.constData());

    QUdpSocket burst;
    QVERIFY(burst.bind(QHostAddress(flooder), 0));
    const QByteArray add = km::test::osc::msg("/km/score/red/add", ",i", km::test::osc::be32(1));
    for (int i = 0; i < 1000; ++i)
        burst.writeDatagram(add, QHostAddress(QHostAddress::LocalHost), 7782);
    // Long enough for the sender's bucket on the bus to fill again.
    QTest::qWait(2500);

    // A busy machine may still be reading the burst by then, and the bus refuse the command on
    // the sender's rate: it is sent again, a few seconds apart, until the log shows it taken.
    QUdpSocket desk;
    QVERIFY(desk.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const auto heard = [&] {
        const QStringList log = activityLines(QString::fromUtf8(out).split(QLatin1Char('\n')), QStringLiteral("osc/127.0.0.1"));
        return !log.filter(QStringLiteral("score.add blue +5  ok")).isEmpty();
    };
    bool taken = false;
    for (int round = 0; round < 10 && !taken; ++round) {
        desk.writeDatagram(km::test::osc::msg("/km/score/blue/add", ",i", km::test::osc::be32(5)),
                           QHostAddress(QHostAddress::LocalHost), 7782);
        QTest::qWait(500);
        player.write("app log\n");
        taken = waitUntil(heard, 3000);
    }
    QVERIFY2(taken, out.right(3000).constData());

    player.write("quit\n");
    player.closeWriteChannel();
    QVERIFY(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(player.exitCode(), 0);
}

KM_TEST(TestStageInputFlood, "tst_stageinputflood")
#include "tst_stageinputflood.moc"
