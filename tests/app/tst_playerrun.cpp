#include "kmtest.h"
#include "testfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace km::test;

namespace {

QString demoFolder() { return sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"); }

QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// The lines of `all` that `wanted` names, in their order.
QStringList only(const QStringList &all, const QStringList &wanted)
{
    QStringList kept;
    for (const QString &line : all)
        if (wanted.contains(line))
            kept << line;
    return kept;
}

// The resident memory of a running process, in KiB, or -1.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("^VmRSS:\\s+(\\d+) kB$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = rss.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestPlayerRun : public QObject {
    Q_OBJECT
private slots:
    void consoleSession();
    void unknownSongEndsTheRun();
    void interruptEndsCleanly();
    void consoleFloodKeepsTheShowOnTime();
    void backgroundStartKeepsPlaying();
    void neverRunsOnTheMachinesNetwork();
    void itsLibrariesCallThePlayersOwnEndsAndThreadStarts();
};

void TestPlayerRun::consoleSession()
{
    const ProcessResult run = runPlayer({demoFolder()}, {}, "song 2\nsong 1\nplay 5000\ncue 1\nat 12000\nstop\nquit\n");
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    const QStringList events {
        "armed \"Harbour Lights\" (select 1, timeline mode, 10 cues)",
        "armed \"Last Orders\" (select 2, per_cue mode, 5 cues)",
        "playing from 5.0s",
        "cue 1: rolling from 8.0s",
        "parked at 12.0s",
        "stopped, stage to black",
    };
    const QStringList out = lines(run.out);
    QCOMPARE(out.at(0), QStringLiteral("Kelmarra player 1.4.0 (opens shows up to format 1)"));
    QCOMPARE(out.at(1), QStringLiteral("null output: no gear driven, frame hashes below at 1 Hz"));
    QCOMPARE(only(out, events), (QStringList {events.at(0), events.at(1), events.at(0), events.at(2), events.at(3),
                                             events.at(4), events.at(5)}));
    static const QRegularExpression hashLine(QStringLiteral("^universe [12] frame hash [0-9a-f]{16} \\(\\d+ writes?\\)$"));
    QVERIFY(!out.filter(hashLine).isEmpty());
    const QStringList err = lines(run.err);
    QVERIFY(!err.isEmpty());
    QVERIFY2(err.first().startsWith(QStringLiteral("status: \"Harbour Lights\": ")), qPrintable(err.first()));
}

void TestPlayerRun::unknownSongEndsTheRun()
{
    const ProcessResult run = runPlayer({demoFolder(), QStringLiteral("--song"), QStringLiteral("99")});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(lines(run.out).contains(QStringLiteral("no song with select number 99 in this show")));
}

void TestPlayerRun::interruptEndsCleanly()
{
    QString why;
    const QStringList command = isolatedCommand(playerPath(), {demoFolder(), QStringLiteral("--autoplay")}, &why);
    if (command.isEmpty())
        QSKIP(qPrintable(why));
    // unshare runs the player in its own place, so the signal reaches the player itself.
    QProcess player;
    player.start(command.first(), command.mid(1));
    QVERIFY(player.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += player.readAllStandardOutput()).contains("playing from the top")
                                 || player.state() != QProcess::Running,
                             10000);
    ::kill(pid_t(player.processId()), SIGINT);
    QVERIFY(player.waitForFinished(10000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
}

void TestPlayerRun::consoleFloodKeepsTheShowOnTime()
{
    // `yes | kelmarra-player ...`: a line every few nanoseconds on the console, each of them a
    // command the player answers. The tick must keep its rate, memory must stay flat and the
    // run must end when it was told to.
    const QString yesPath = QStandardPaths::findExecutable(QStringLiteral("yes"));
    if (yesPath.isEmpty())
        QSKIP("yes (coreutils) is not installed");
    constexpr int kRunMs = 8000;
    constexpr int kFps = 40;
    QProcess yes;
    QProcess player;
    yes.setStandardOutputProcess(&player);
    yes.start(yesPath, QStringList {});
    QVERIFY(yes.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    QString why;
    const QStringList command = isolatedCommand(playerPath(), {demoFolder(), QStringLiteral("--song"), QStringLiteral("3"),
                                                               QStringLiteral("--autoplay"), QStringLiteral("--exit-after"),
                                                               QString::number(kRunMs)}, &why);
    if (command.isEmpty())
        QSKIP(qPrintable(why));
    player.start(command.first(), command.mid(1)); // unshare runs the player in its own place
    QVERIFY(player.waitForStarted());
    const qint64 pid = player.processId();

    // Universe 1's hash lines as they arrive: when, and the player's count of writes.
    QList<QPair<qint64, qint64>> hashes;
    static const QRegularExpression hashLine(QStringLiteral("^universe 1 frame hash [0-9a-f]{16} \\((\\d+) writes?\\)$"));
    QByteArray pending;
    bool played = false;
    qsizetype answers = 0;
    const auto readOut = [&] {
        pending += player.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QRegularExpressionMatch match = hashLine.match(line);
            if (match.hasMatch())
                hashes.append({clock.elapsed(), match.captured(1).toLongLong()});
            else if (line == QLatin1String("playing from the top"))
                played = true;
            else if (line.startsWith(QLatin1String("commands: ")))
                ++answers;
        }
    };
    qint64 earlyKiB = -1;
    qint64 lateKiB = -1;
    while (player.state() == QProcess::Running && clock.elapsed() < kRunMs + 20000) {
        player.waitForReadyRead(50);
        readOut();
        player.readAllStandardError();
        if (earlyKiB < 0 && clock.elapsed() >= 2000)
            earlyKiB = residentKiB(pid);
        if (lateKiB < 0 && clock.elapsed() >= kRunMs - 1000)
            lateKiB = residentKiB(pid);
    }
    const qint64 endedAt = clock.elapsed();
    if (player.state() != QProcess::NotRunning) {
        player.kill();
        player.waitForFinished(5000);
    }
    readOut();
    yes.kill();
    yes.waitForFinished(5000);

    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 0);
    QVERIFY(played);
    QVERIFY2(answers > 0, "the flood never reached the console commands");
    // It ends when asked, not held up by the flood for good (a busy machine adds seconds).
    QVERIFY2(endedAt < kRunMs + 15000, qPrintable(QStringLiteral("the run ended after %1 ms").arg(endedAt)));
    QVERIFY2(hashes.size() >= 5, qPrintable(QStringLiteral("%1 hash lines for universe 1").arg(hashes.size())));
    const double seconds = double(hashes.last().first - hashes.first().first) / 1000.0;
    const double rate = double(hashes.last().second - hashes.first().second) / seconds;
    // The frames keep coming through the flood; how near 40 a second is a quiet machine's figure.
    qInfo("%.1f frames a second under the console flood", rate);
    QVERIFY2(rate >= kFps * 0.25, qPrintable(QStringLiteral("%1 frames a second").arg(rate, 0, 'f', 1)));
    QVERIFY(earlyKiB > 0 && lateKiB > 0);
    QVERIFY2(lateKiB - earlyKiB < 16 * 1024,
             qPrintable(QStringLiteral("resident memory grew from %1 KiB to %2 KiB").arg(earlyKiB).arg(lateKiB)));
    qInfo("%.1f frames a second under the flood; resident %lld KiB at 2 s, %lld KiB at %d s; %lld answers; ended at %lld ms",
          rate, earlyKiB, lateKiB, (kRunMs - 1000) / 1000, static_cast<long long>(answers), endedAt);
}

void TestPlayerRun::backgroundStartKeepsPlaying()
{
    // "kelmarra-player ... &" typed at a terminal (with tostop set): the terminal must stop
    // neither its reads of the console nor its writes; the show plays on to its end.
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty() || !QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("the terminal test needs bash and /usr/bin/python3");
    QString why;
    const QStringList command = isolatedCommand(playerPath(), {demoFolder(), QStringLiteral("--autoplay"),
                                                               QStringLiteral("--exit-after"), QStringLiteral("4000")}, &why);
    if (command.isEmpty())
        QSKIP(qPrintable(why));
    QProcess terminal;
    terminal.start(QStringLiteral("/usr/bin/python3"),
                   QStringList {sourceDir() + QStringLiteral("/tests/peers/background_run.py"), QStringLiteral("30")} + command);
    QVERIFY(terminal.waitForStarted());
    QVERIFY(terminal.waitForFinished(60000));
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput()).remove(QLatin1Char('\r'));
    QVERIFY2(terminal.exitCode() == 0, terminal.readAllStandardError().constData());
    const QStringList seen = shown.split(QLatin1Char('\n'));
    QVERIFY2(seen.contains(QStringLiteral("player exit 0")), qPrintable(shown));
    QVERIFY2(seen.contains(QStringLiteral("playing from the top")), qPrintable(shown));
    static const QRegularExpression hashLine(QStringLiteral("^universe 1 frame hash [0-9a-f]{16} \\(\\d+ writes?\\)$"));
    QVERIFY2(seen.filter(hashLine).size() >= 3, qPrintable(shown));
}

void TestPlayerRun::neverRunsOnTheMachinesNetwork()
{
    // This test program again, on a PATH without unshare: the player cases must skip with the
    // reason instead of running the player on the machine's own network.
    QTemporaryDir emptyPath;
    QVERIFY(emptyPath.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), emptyPath.path());
    QProcess tests;
    tests.setProcessEnvironment(env);
    tests.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("tst_playerrun"), QStringLiteral("unknownSongEndsTheRun"), QStringLiteral("interruptEndsCleanly"),
                 QStringLiteral("-o"), QStringLiteral("-,txt")});
    QVERIFY(tests.waitForFinished(60000));
    const QStringList report = lines(tests.readAllStandardOutput());
    for (const char *name : {"unknownSongEndsTheRun", "interruptEndsCleanly"}) {
        const QStringList about = report.filter(QStringLiteral("TestPlayerRun::%1()").arg(QLatin1String(name)));
        QVERIFY2(!about.isEmpty() && about.first().startsWith(QStringLiteral("SKIP"))
                     && about.first().contains(QStringLiteral("no network namespace for the player here")),
                 qPrintable(report.join('\n')));
    }
    QCOMPARE(tests.exitCode(), 0);
}

// Qt's platform plugins end the process with exit() or _exit(), and Qt, the C++ library and the
// GL driver start their threads with pthread_create. The player takes those over (a dark stage
// before a library's end, a signal stack for every thread) only with definitions of its own
// that it exports: a library loaded into the player asks whose they find.
void TestPlayerRun::itsLibrariesCallThePlayersOwnEndsAndThreadStarts()
{
    // Found by name in the library path, as LD_PRELOAD would split a path with a space in it.
    QStringList environment {QStringLiteral("LD_PRELOAD=libkm_export_probe.so"),
                             QStringLiteral("LD_LIBRARY_PATH=") + binaryDir() + QStringLiteral("/tests")};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer wants its own library first of all; this one only looks.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    environment << QStringLiteral("ASAN_OPTIONS=") + (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
            + QStringLiteral("verify_asan_link_order=0");
#endif
    const ProcessResult run = runCommand({playerPath(), QStringLiteral("--version")}, environment);
    QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(lines(run.err).filter(QStringLiteral("export probe:")),
             (QStringList {QStringLiteral("export probe: exit: the program's own"),
                           QStringLiteral("export probe: _exit: the program's own"),
                           QStringLiteral("export probe: pthread_create: the program's own")}));
}

KM_TEST(TestPlayerRun, "tst_playerrun")
#include "tst_playerrun.moc"
