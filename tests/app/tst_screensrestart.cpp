#include "capture.h"
#include "kmtest.h"
#include "screensrig.h"

#include "../dmx/loopbacknet.h"
#include "app/restart.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace km::test;

// Applying tonight's setup on the screens, end to end: the controller writes the setup file
// and asks for a restart; start-up's restart handler starts the built player again with that
// command line, and the new process runs on it.
class TestScreensRestart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void applyStartsThePlayerAgain();

private:
    QString m_why;
};

void TestScreensRestart::initTestCase()
{
    isolateConfig();
    // The new player inherits this network: nothing it opens can reach the machine's.
    if (!enterOwnNetwork(&m_why))
        m_why = QStringLiteral("no network of our own for the new player: ") + m_why;
    else
        m_why.clear();
}

void TestScreensRestart::applyStartsThePlayerAgain()
{
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    ScreensRig rig;
    QVERIFY(rig.loadDemo());
    const QString file = rig.dir.filePath(QStringLiteral("v.ini"));
    rig.wiring.setupFile = file;
    rig.build();
    QSignalSpy restart(rig.controller.get(), &km::ui::StageController::restartRequested);
    rig.controller->setFramesPerSecond(30);
    rig.controller->applySetup();
    QCOMPARE(restart.size(), 1);
    const QStringList arguments = restart.first().first().toStringList();
    QCOMPARE(arguments, (QStringList {"--ui", "--setup", file, demoFolder(), "--output", "null", "--fps", "30"}));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().split('\n').contains("fps=30"));

    StreamCapture out(stdout); // the new process writes into the same file
    km::onRestartRequested(arguments);
    qint64 pid = 0;
    km::restartSelf(playerPath(), &pid);
    QVERIFY(pid > 0);
    const auto stop = qScopeGuard([pid] { ::kill(pid_t(pid), SIGTERM); });

    QStringList lines;
    QString tonight;
    QElapsedTimer clock;
    clock.start();
    while (tonight.isEmpty() && clock.elapsed() < 20000) {
        QTest::qWait(100);
        lines += out.takeLines();
        for (const QString &line : std::as_const(lines)) {
            if (line.startsWith(QStringLiteral("tonight: ")))
                tonight = line;
        }
    }
    QCOMPARE(lines.first(), QStringLiteral("starting again: ") + arguments.join(QLatin1Char(' ')));
    QVERIFY2(!tonight.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(tonight.endsWith(QStringLiteral(" --fps 30")), qPrintable(tonight));
    QVERIFY2(tonight.contains(QStringLiteral("--setup ") + file), qPrintable(tonight));
}

KM_TEST(TestScreensRestart, "tst_screensrestart")
#include "tst_screensrestart.moc"
