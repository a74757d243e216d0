#include "kmtest.h"
#include "ownweston.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

QString probePath() { return binaryDir() + QStringLiteral("/tests/km_restart_probe"); }
QString demoFolder() { return sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"); }

QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ProbeRun {
    QString notRun;
    int exitCode = -1;
    QStringList out; // the old process's and, after it, any new one's
    QStringList err;
};

// Runs the probe cut off from the network with its output in files, so that a process it
// starts detached writes there too; then gives a new process time to run its course. The
// environment's entries are NAME=VALUE, or a NAME alone to take out.
ProbeRun runProbe(const QString &program, const QStringList &arguments, const QStringList &environment,
                  int settleMs)
{
    ProbeRun result;
    QTemporaryDir dir;
    QProcess process;
    process.setStandardOutputFile(dir.filePath(QStringLiteral("out")));
    process.setStandardErrorFile(dir.filePath(QStringLiteral("err")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    for (const QString &pair : environment) {
        if (pair.contains(QLatin1Char('=')))
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        else
            env.remove(pair);
    }
    process.setProcessEnvironment(env);
    const QStringList command = isolatedCommand(program, arguments, &result.notRun);
    if (command.isEmpty())
        return result;
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        result.notRun = QStringLiteral("the probe did not end");
        return result;
    }
    result.exitCode = process.exitCode();
    // A new process runs with --exit-after; wait until it has said goodbye or time is up.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < settleMs) {
        QTest::qWait(100);
        if (readFile(dir.filePath(QStringLiteral("out"))).count("probe arguments:") >= 2
            && readFile(dir.filePath(QStringLiteral("err"))).contains("status: ") && clock.elapsed() > 1500)
            break;
    }
    result.out = lines(readFile(dir.filePath(QStringLiteral("out"))));
    result.err = lines(readFile(dir.filePath(QStringLiteral("err"))));
    return result;
}

} // namespace

class TestRestart : public QObject {
    Q_OBJECT
private slots:
    void startsAgainWithThoseArguments();
    void failedStartIsSaidAndTheExitCodeStands();
    void quitWithoutRequestStartsNothing();
    void theInputMethodForASeatlessCompositorIsNotPassedOn_data();
    void theInputMethodForASeatlessCompositorIsNotPassedOn();
};

void TestRestart::startsAgainWithThoseArguments()
{
    const QStringList next {demoFolder(), QStringLiteral("--output"), QStringLiteral("null"),
                            QStringLiteral("--exit-after"), QStringLiteral("400")};
    const ProbeRun run = runProbe(probePath(), {demoFolder(), QStringLiteral("--exit-after"), QStringLiteral("20000")},
                                  {QStringLiteral("KM_PROBE_RESTART=") + next.join(QLatin1Char('\n'))}, 8000);
    if (!run.notRun.isEmpty())
        QSKIP(qPrintable(run.notRun));
    QCOMPARE(run.exitCode, 0); // the restart request ended the loop long before --exit-after
    const QString starting = QStringLiteral("starting again: ") + next.join(QLatin1Char(' '));
    const qsizetype at = run.out.indexOf(starting);
    QVERIFY2(at > 0, qPrintable(run.out.join(QLatin1Char('\n'))));
    // The new process starts with exactly that list, after the old one has said it.
    QStringList bracketed;
    for (const QString &argument : next)
        bracketed << QLatin1Char('[') + argument + QLatin1Char(']');
    const qsizetype child = run.out.indexOf(QStringLiteral("probe arguments: ") + bracketed.join(QLatin1Char(' ')));
    QVERIFY2(child > at, qPrintable(run.out.join(QLatin1Char('\n'))));
    QCOMPARE(child, at + 1); // the old process said nothing more after it
    QCOMPARE(run.out.at(child + 1), QStringLiteral("Kelmarra player 1.4.0 (opens shows up to format 1)"));
    QVERIFY(!run.err.contains(QStringLiteral("Kelmarra could not start itself again. Run it from the shortcut.")));
}

void TestRestart::failedStartIsSaidAndTheExitCodeStands()
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("km_restart_probe"));
    QVERIFY(QFile::copy(probePath(), copy));
    const ProbeRun run = runProbe(copy, {demoFolder(), QStringLiteral("--exit-after"), QStringLiteral("20000")},
                                  {QStringLiteral("KM_PROBE_RESTART=--version"), QStringLiteral("KM_PROBE_REMOVE_SELF=1")},
                                  500);
    if (!run.notRun.isEmpty())
        QSKIP(qPrintable(run.notRun));
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains(QStringLiteral("starting again: --version")));
    QVERIFY2(run.err.contains(QStringLiteral("Kelmarra could not start itself again. Run it from the shortcut.")),
             qPrintable(run.err.join(QLatin1Char('\n'))));
    QCOMPARE(run.out.filter(QStringLiteral("probe arguments:")).size(), 1);
}

void TestRestart::quitWithoutRequestStartsNothing()
{
    const ProbeRun run = runProbe(probePath(), {demoFolder(), QStringLiteral("--exit-after"), QStringLiteral("300")}, {},
                                  1500);
    if (!run.notRun.isEmpty())
        QSKIP(qPrintable(run.notRun));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.filter(QStringLiteral("starting again")).isEmpty());
    QCOMPARE(run.out.filter(QStringLiteral("probe arguments:")).size(), 1);
}

// On a compositor with no seat the player has Qt use compose in place of the compositor's text
// input, for this start alone: the player it starts again (as the stage app's engine) gets the
// setting the player was given, and asks afresh, by then perhaps with a seat plugged in.
void TestRestart::theInputMethodForASeatlessCompositorIsNotPassedOn_data()
{
    QTest::addColumn<QString>("given"); // QT_IM_MODULE's value, or empty for none
    QTest::addColumn<QString>("passedOn");
    QTest::newRow("none given") << QString() << "probe QT_IM_MODULE: (not set)";
    QTest::newRow("wayland given") << "wayland" << "probe QT_IM_MODULE: wayland";
}

void TestRestart::theInputMethodForASeatlessCompositorIsNotPassedOn()
{
    QFETCH(QString, given);
    QFETCH(QString, passedOn);
    km::test::OwnWeston weston;
    const QString notStarted = weston.start(km::test::OwnWeston::Backend::Headless);
    if (!notStarted.isEmpty())
        QSKIP(qPrintable(notStarted));
    const QStringList environment {QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("DISPLAY"),
                                   QStringLiteral("WAYLAND_DISPLAY=") + weston.socketPath(),
                                   QStringLiteral("XDG_RUNTIME_DIR=") + weston.runtimeDir(),
                                   given.isEmpty() ? QStringLiteral("QT_IM_MODULE") : QStringLiteral("QT_IM_MODULE=") + given,
                                   QStringLiteral("KM_PROBE_SAY_INPUT_METHOD=1"),
                                   QStringLiteral("KM_PROBE_RESTART=--version")};
    const ProbeRun run = runProbe(probePath(), {demoFolder(), QStringLiteral("--ui"), QStringLiteral("--exit-after"),
                                                QStringLiteral("20000")}, environment, 8000);
    if (!run.notRun.isEmpty())
        QSKIP(qPrintable(run.notRun));
    const QString all = run.out.join(QLatin1Char('\n')) + QLatin1Char('\n') + run.err.join(QLatin1Char('\n'));
    QCOMPARE(run.exitCode, 0);
    const QStringList said = run.out.filter(QStringLiteral("probe QT_IM_MODULE"));
    QCOMPARE(said.size(), 2); // the player that was started, then the one it started
    QCOMPARE(said.at(0), passedOn);
    QVERIFY2(run.out.indexOf(QStringLiteral("starting again: --version")) >= 0, qPrintable(all));
    QCOMPARE(said.at(1), passedOn);
    // The player itself did set the compositor's text input aside.
    if (given == QLatin1String("wayland"))
        QVERIFY2(!run.err.filter(QStringLiteral("QT_IM_MODULE=wayland set aside")).isEmpty(), qPrintable(all));
}

KM_TEST(TestRestart, "tst_restart")
#include "tst_restart.moc"
