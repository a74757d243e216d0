/*
 * Runs the player as a child process and judges it by its exit code and the lines it prints. Tests
 * that send OSC ask oscRunProblem first and skip when it gives a reason. PlayerSession then starts
 * the player, waitFor holds back until the port is announced, oscsend sends, and logUntil and
 * finish collect what came of it. The MIDI tests need no live exchange and hand runPlayer a fixed
 * script of console commands. What a session reads piles up in out and err, so checks after finish
 * see the whole run.
 */
#include "kmtest.h"
#include "testfiles.h"
#include "activitylines.h"
#include "../dmx/loopbacknet.h"

#include "stage/stagejson.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

// The real player taking OSC from oscsend and MIDI bytes from its command line, driving the
// stage app of the stage-app fixture show. The OSC runs happen in a network namespace of the
// test's own, on its loopback.
class TestStageInputRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void oscDrivesTheApp();
    void strangersAreDroppedWithACount();
    void oscWithoutAListStillLetsMidiRun();
    void controlChannelIsNoLightTrigger();

private:
    // Why OSC runs cannot happen here (no oscsend, no network of our own); empty when they can.
    QString oscRunProblem() const;

    // Path found by initTestCase; empty when the tool is not on the search path, which makes the
    // OSC tests skip.
    QString oscsend;
};

namespace {

QString stageShow() { return dataPath(QStringLiteral("shows/stage-app")); }

QStringList linesOf(const QByteArray &text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The player running on the test's own network, fed on its console.
class PlayerSession {
public:
    QProcess process;
    QTemporaryDir configHome;
    // Both buffers grow and are not cleared between calls, so waitFor also finds a line that came
    // before it was called.
    QByteArray out;
    QByteArray err;

    bool start(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An empty folder for each session, so settings of whoever runs the test cannot change the
        // result.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
        process.setProcessEnvironment(env);
        process.start(playerPath(), arguments);
        return process.waitForStarted(10000);
    }
    void read()
    {
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
    }
    // Waits until standard output (or error) holds the line.
    bool waitFor(const QString &line, bool onError = false, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            read();
            // The whole line has to match, not a part of it.
            if (linesOf(onError ? err : out).contains(line))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            // Waits at most 50 ms, so a silent standard output holds up neither the look at
            // standard error nor the time limit.
            process.waitForReadyRead(50);
        }
        return false;
    }
    void say(const QByteArray &line) { process.write(line + '\n'); }
    // "app log", waiting until its lines hold what is wanted from the source.
    QStringList logUntil(const QString &source, const QString &last, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        QStringList lines;
        while (timer.elapsed() < timeoutMs) {
            say("app log");
            // Runs the event loop, which lets the command go out to the player and its answer come
            // in.
            QTest::qWait(200);
            read();
            lines = activityLines(linesOf(out), source);
            // A timeout is no error here: the caller gets the lines found so far and compares them
            // itself.
            if (!lines.isEmpty() && lines.last() == last)
                break;
        }
        return lines;
    }
    // Gives the player's exit code, or -1 when it crashed or had to be killed after 20 seconds. It
    // also reads the last output, so final checks of out and err belong after it.
    int finish()
    {
        say("quit");
        process.closeWriteChannel();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        read();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

// The stage-app show with OSC on port 7782 for the senders given.
QStringList oscArguments(const QString &state, const QString &senders)
{
    return {stageShow(), QStringLiteral("--stage-state"), state, QStringLiteral("--stage-osc"), QStringLiteral("7782"),
            QStringLiteral("--stage-osc-from"), senders};
}

} // namespace

QString TestStageInputRun::oscRunProblem() const
{
    if (oscsend.isEmpty())
        return QStringLiteral("oscsend (liblo-tools) is not installed");
    QString why;
    // Has to come before the player and oscsend are started, since a child process inherits the
    // network namespace its parent is in at that moment.
    if (!enterOwnNetwork(&why))
        return QStringLiteral("no network namespace of our own here: ") + why;
    return QString();
}

void TestStageInputRun::initTestCase()
{
    oscsend = QStandardPaths::findExecutable(QStringLiteral("oscsend"));
}

void TestStageInputRun::oscDrivesTheApp()
{
    const QString problem = oscRunProblem();
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    QTemporaryDir state;
    PlayerSession player;
    QVERIFY(player.start(oscArguments(state.path(), QStringLiteral("127.0.0.1"))));
    // UDP does not tell a sender about loss, so a message sent before the port is open would
    // vanish while oscsend still reports success.
    QVERIFY2(player.waitFor(QStringLiteral("stage app OSC on UDP port 7782")), player.err.constData());
    QVERIFY2(linesOf(player.out).contains(QStringLiteral("stage app MIDI control on channel 1 (0 learned)")),
             player.out.constData());

    // Blocks until oscsend has ended and gives its exit code, so messages leave in the order
    // written; 0 says that one was sent, not that the player took it.
    const auto send = [this](const QStringList &arguments) {
        return QProcess::execute(oscsend, QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("7782")} + arguments);
    };
    QCOMPARE(send({QStringLiteral("/km/score/red/add"), QStringLiteral("i"), QStringLiteral("2")}), 0);
    QCOMPARE(send({QStringLiteral("/km/page/intro"), QStringLiteral("i"), QStringLiteral("0")}), 0);
    // The double 3.9 is expected in the log as "show.arm 3": the fraction is cut off, not rounded.
    QCOMPARE(send({QStringLiteral("/km/show/arm"), QStringLiteral("d"), QStringLiteral("3.9")}), 0);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(send({QStringLiteral("/km/nothing")}), 0);
    // A peer's control characters never reach the terminal as they are.
    QCOMPARE(send({QStringLiteral("/km/\x1b[2J")}), 0);
    QStringList log = player.logUntil(QStringLiteral("osc/127.0.0.1"), QStringLiteral("show.arm 3  ok"));
    // Exactly two entries: the page message sent with 0 between them leaves none.
    QCOMPARE(log, (QStringList {"score.add red +2  ok", "show.arm 3  ok"}));

    // Numbers that are no numbers, and a round kind the command reader refuses: each its own
    // second, since such lines are limited to one a second.
    const QList<QPair<QStringList, QString>> troubles = {
        {{"/km/app/opacity", "f", "nan"}, "stage input: /km/app/opacity wants an opacity from 0 to 1"},
        {{"/km/score/red", "d", "inf"}, "stage input: /km/score/red wants a number"},
        {{"/km/round/open", "s", "vote"}, "stage input: OSC /km/round/open: err.args"},
    };
    for (const auto &trouble : troubles) {
        QTest::qWait(1100);
        QCOMPARE(send(trouble.first), 0);
        QVERIFY2(player.waitFor(trouble.second, true, 5000), player.err.constData());
    }
    QCOMPARE(player.finish(), 0);

    const QStringList errors = linesOf(player.err);
    // A hundred messages to the same unknown address give a single line.
    QCOMPARE(errors.filter(QStringLiteral("nothing here answers to /km/nothing")),
             QStringList {"stage input: nothing here answers to /km/nothing"});
    QCOMPARE(errors.filter(QStringLiteral("[2J")), QStringList {QStringLiteral("stage input: nothing here answers to /km/\uFFFD[2J")});
    QVERIFY(!player.err.contains('\x1b'));
    // The page message with 0 is passed over silently: no log entry above, and no complaint here.
    QVERIFY2(errors.filter(QStringLiteral("/km/page")).isEmpty(), player.err.constData());
    // Nothing of the refused ones reached the bus: the state has the one score.
    log = activityLines(linesOf(player.out), QStringLiteral("osc/127.0.0.1"));
    QCOMPARE(log.last(), QStringLiteral("show.arm 3  ok"));
}

void TestStageInputRun::strangersAreDroppedWithACount()
{
    const QString problem = oscRunProblem();
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    QTemporaryDir state;
    PlayerSession player;
    QVERIFY(player.start(oscArguments(state.path(), QStringLiteral("127.0.0.2"))));
    QVERIFY2(player.waitFor(QStringLiteral("stage app OSC on UDP port 7782")), player.err.constData());
    const QStringList start = {QStringLiteral("127.0.0.1"), QStringLiteral("7782"), QStringLiteral("/km/show/start")};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(QProcess::execute(oscsend, start), 0);
    const QString first = QStringLiteral(
        "stage input: OSC from 127.0.0.1 is not on the allowed list and was dropped (1 so far)");
    QVERIFY2(player.waitFor(first, true, 5000), player.err.constData());
    // The first message prints "1 so far" and the next four are counted without a line. Once the
    // second has passed, the sixth prints again, with 1 + 4 + 1 = 6.
    QTest::qWait(1100);
    QCOMPARE(QProcess::execute(oscsend, start), 0);
    QVERIFY2(player.waitFor(QStringLiteral(
                                "stage input: OSC from 127.0.0.1 is not on the allowed list and was dropped (6 so far)"),
                            true, 5000),
             player.err.constData());
    // No entry reads "never", so this keeps asking for the full 600 ms and gives a wrongly
    // accepted message time to show. It needs the player still running, hence before finish.
    const QStringList log = player.logUntil(QStringLiteral("osc/127.0.0.1"), QStringLiteral("never"), 600);
    QCOMPARE(player.finish(), 0);
    QVERIFY(log.isEmpty());
    // Six dropped messages, two lines: the counts 1 and 6.
    QCOMPARE(linesOf(player.err).filter(QStringLiteral("allowed list")).size(), 2);
}

void TestStageInputRun::oscWithoutAListStillLetsMidiRun()
{
    QTemporaryDir state;
    // Port given but no sender list, so OSC is refused at start-up. Nothing is sent over the
    // network, which is why this test needs neither oscsend nor a namespace.
    const ProcessResult run = runPlayer({stageShow(), QStringLiteral("--stage-state"), state.path(),
                                         QStringLiteral("--stage-osc"), QStringLiteral("7782"),
                                         QStringLiteral("--midi-bytes"), QStringLiteral("B0 07 40")},
                                        {}, "app log\nquit\n");
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    const QStringList out = linesOf(run.out);
    const QStringList err = linesOf(run.err);
    const QString refusal = QStringLiteral("OSC needs either an interface to listen on or a list of senders to accept; "
                                           "it will not listen to every address from everybody");
    QVERIFY2(err.contains(QStringLiteral("stage app OSC: ") + refusal), run.err.constData());
    QVERIFY2(out.contains(QStringLiteral("stage app MIDI control on channel 1 (0 learned)")), run.out.constData());
    // The announcement of an open port starts with these words, so finding them would mean that
    // the player listens after all.
    QVERIFY2(out.filter(QStringLiteral("stage app OSC on")).isEmpty(), run.out.constData());
    // B0 07 40 is controller 7 on channel 1 with value 0x40 = 64, and 64 / 127 = 0.5039.
    QCOMPARE(activityLines(out, QStringLiteral("midi")), QStringList {"app.opacity 0.5039  ok"});
}

void TestStageInputRun::controlChannelIsNoLightTrigger()
{
    // The fixture with its light triggers on every channel: the app's control channel (1) must
    // still not fire a light cue, while channel 2 does.
    QTemporaryDir dir;
    const QString show = dir.filePath(QStringLiteral("any channel"));
    QVERIFY(QDir().mkpath(show + QStringLiteral("/assets/quiz")));
    QFile bundleFile(stageShow() + QStringLiteral("/bundle.json"));
    QVERIFY(bundleFile.open(QIODevice::ReadOnly));
    km::StageJson bundle = km::StageJson::parse(bundleFile.readAll());
    // Without this entry the light triggers are not tied to one channel. The change goes into a
    // copy, so the fixture itself stays as it is.
    bundle.remove(QStringLiteral("trigger_map"));
    QFile out(show + QStringLiteral("/bundle.json"));
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bundle.toIndentedJson()) > 0);
    // Flushes the bundle to disk before the player opens it.
    out.close();
    for (const char *name : {"index.html", "manifest.json"})
        QVERIFY(QFile::copy(stageShow() + QStringLiteral("/assets/quiz/") + QLatin1String(name),
                            show + QStringLiteral("/assets/quiz/") + QLatin1String(name)));

    QTemporaryDir state;
    const ProcessResult run = runPlayer({show, QStringLiteral("--stage-state"), state.path(), QStringLiteral("--midi-bytes"),
                                         QStringLiteral("C0 01 B0 07 00 C1 01")},
                                        {}, "app log\nquit\n");
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = linesOf(run.out);
    // C0 01 and C1 01 are the same program change on channels 1 and 2. One cue line means that
    // just one of them fired; two would mean the control channel reached the lights.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^cue 1"))).size(), 1);
    // B0 07 00 sets the opacity to 0 / 127 = 0, which shows that the app still hears channel 1
    // while the lights ignore it.
    QCOMPARE(activityLines(lines, QStringLiteral("midi")), QStringList {"app.opacity 0  ok"});
}

KM_TEST(TestStageInputRun, "tst_stageinputrun")
#include "tst_stageinputrun.moc"
