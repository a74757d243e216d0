#include "kmtest.h"
#include "testfiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QtTest>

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

} // namespace

class TestPlayerRun : public QObject {
    Q_OBJECT
private slots:
    void consoleSession();
    void unknownSongEndsTheRun();
    void interruptEndsCleanly();
    void neverRunsOnTheMachinesNetwork();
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

KM_TEST(TestPlayerRun, "tst_playerrun")
#include "tst_playerrun.moc"
