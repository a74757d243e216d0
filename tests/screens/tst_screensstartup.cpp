// The program with its screens, as a technician starts it: on a show, and with no show at all.
// Runs the player (through the restart probe, which can print what the screens show) on the
// display the tests were given, cut off from the network.

#include "kmtest.h"
#include "owndisplaystate.h"
#include "ownweston.h"
#include "platform/display/display.h"
#include "testfiles.h"
#include "testwait.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

const QString kDemoName = QStringLiteral("Demo Night at The Anchor");
QString shippedDemo() { return QFileInfo(playerPath()).path() + QLatin1Char('/') + kDemoName + QStringLiteral(".obshow"); }
QString probePath() { return binaryDir() + QStringLiteral("/tests/km_restart_probe"); }

int countStarting(const QStringList &lines, const QString &prefix)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

struct Run {
    QString notRun;
    int exitCode = -1;
    bool crashed = false;
    QStringList out;
    QStringList err;
    // The lines of one kind ("text", "page", "flash") of the screens' snapshots, in order.
    QStringList screen(const QString &kind) const
    {
        const QString prefix = QStringLiteral("screen ") + kind + QStringLiteral(": ");
        QStringList values;
        for (const QString &line : out) {
            if (line.startsWith(prefix))
                values.append(line.mid(prefix.size()));
        }
        return values;
    }
    QStringList screenTexts() const { return screen(QStringLiteral("text")); }
};

// Starts the probe in a network of its own, with an empty per-user folder under home and the
// extra environment ("NAME=value", or a bare NAME to remove it). Returns why it did not start;
// empty when it did.
QString startProbe(QProcess &process, const QString &home, const QStringList &arguments,
                   const QStringList &environment)
{
    QString why;
    const QStringList command = isolatedCommand(probePath(), arguments, &why);
    if (command.isEmpty())
        return why;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    for (const QString &entry : environment) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0)
            env.remove(entry);
        else
            env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process.setProcessEnvironment(env);
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000))
        return QStringLiteral("the player would not start");
    return {};
}

QStringList linesOf(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The probe as startProbe starts it, with the lines fed on standard input a second apart once
// it is up.
Run runProbe(const QStringList &arguments, const QStringList &environment, const QStringList &input = {})
{
    Run run;
    QTemporaryDir home;
    QProcess process;
    run.notRun = startProbe(process, home.path(), arguments, environment);
    if (!run.notRun.isEmpty())
        return run;
    QTest::qWait(2000);
    for (const QString &line : input) {
        process.write(line.toUtf8() + '\n');
        QTest::qWait(700);
    }
    if (!process.waitForFinished(30000))
        process.kill();
    run.exitCode = process.exitCode();
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.out = linesOf(process.readAllStandardOutput());
    run.err = linesOf(process.readAllStandardError());
    return run;
}

// What a running probe has printed so far, whole lines only.
class Printed {
public:
    explicit Printed(QProcess &process) : m_process(process) {}
    QStringList lines()
    {
        m_bytes += m_process.readAllStandardOutput();
        return linesOf(m_bytes.left(m_bytes.lastIndexOf('\n') + 1));
    }
    int count(const QString &prefix) { return countStarting(lines(), prefix); }

private:
    QProcess &m_process;
    QByteArray m_bytes;
};

bool haveDisplay() { return qEnvironmentVariableIsSet("DISPLAY"); }

// The player found the test's display: where it did not, the failure says how that display
// stood, whether its server still ran and whether its socket was still its own.
#define KM_VERIFY_DISPLAY_FOUND(run)                                                                             \
    do {                                                                                                       \
        const QStringList lost = (run).err.filter(QStringLiteral("no display ("));                             \
        QVERIFY2(lost.isEmpty(), qPrintable(lost.value(0) + QStringLiteral("\nThe display: ") + ownDisplayState())); \
    } while (false)

} // namespace

class TestScreensStartup : public QObject {
    Q_OBJECT

private slots:
    // The demo on the screens: the Running page follows the console.
    void demoShowFollowsTheConsole()
    {
        if (!haveDisplay())
            QSKIP("no display: run under xvfb-run -a");
        const Run run = runProbe({shippedDemo(), "--ui", "--output", "null", "--exit-after", "6500"},
                                 {"KM_PROBE_SCREEN_TEXT_AFTER=6000"}, {"song 2", "cue 3", "stop"});
        if (!run.notRun.isEmpty())
            QSKIP(qPrintable(run.notRun));
        KM_VERIFY_DISPLAY_FOUND(run);
        QCOMPARE(run.exitCode, 0);
        const QStringList texts = run.screenTexts();
        const QStringList activity = run.screen(QStringLiteral("activity"));
        QCOMPARE(run.screen(QStringLiteral("page")), QStringList {QStringLiteral("running")});
        for (const QString &line : {QStringLiteral("blacked out from the console"),
                                    QStringLiteral("cue 4 from the console"),
                                    QStringLiteral("armed song 2 from the console")})
            QVERIFY2(activity.contains(line), qPrintable(activity.join('\n')));
        // Newest first.
        QVERIFY(activity.indexOf(QStringLiteral("blacked out from the console"))
                < activity.indexOf(QStringLiteral("armed song 2 from the console")));
        static const QRegularExpression cueLine(QStringLiteral("^Cue \\d+ of \\d+$"));
        QVERIFY(!texts.filter(cueLine).isEmpty());
        QVERIFY(texts.contains(QStringLiteral("Last Orders  (2 of 6)")));
        QVERIFY(countStarting(run.err, QStringLiteral("universe ")) + countStarting(run.out, QStringLiteral("universe "))
                > 0);
        QVERIFY(run.err.filter(QStringLiteral("running without the screens")).isEmpty());
    }

    void showsScreenAlone()
    {
        if (!haveDisplay())
            QSKIP("no display: run under xvfb-run -a");
        const Run run = runProbe({"--ui", "--exit-after", "2500"}, {"KM_PROBE_SCREEN_TEXT_AFTER=2000"});
        if (!run.notRun.isEmpty())
            QSKIP(qPrintable(run.notRun));
        KM_VERIFY_DISPLAY_FOUND(run);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("no show loaded; the Shows screen is up")), qPrintable(run.out.join('\n')));
        QCOMPARE(run.screen(QStringLiteral("page")), QStringList {QStringLiteral("shows")});
        // The navigation lists every screen, whichever is up.
        const QStringList texts = run.screenTexts();
        for (const char *label : {"Shows", "Tonight", "Lights", "On stage", "Remote", "Settings"})
            QVERIFY2(texts.contains(QLatin1String(label)), qPrintable(texts.join('\n')));
        // The Shows screen itself: its title beside the navigation's label, an empty shows
        // folder's words and the door at the foot.
        QCOMPARE(texts.count(QStringLiteral("Shows")), 2);
        for (const char *line : {"No shows here yet.", "ADD A SHOW", "Open a show", "Rescan"})
            QVERIFY2(texts.contains(QLatin1String(line)), qPrintable(texts.join('\n')));
    }

    // The console's words on the window's feedback line, and gone four seconds later. The probe
    // prints the screens each time the line changes, with how long the line had held its words:
    // the four seconds are measured from when the line came, however late a loaded machine
    // built the screens or read the console.
    void feedbackLineFollowsTheConsole()
    {
        if (!haveDisplay())
            QSKIP("no display: run under xvfb-run -a");
        QTemporaryDir home;
        QProcess process;
        const QString notRun = startProbe(process, home.path(), {shippedDemo(), "--ui", "--output", "null"},
                                          {"KM_PROBE_SCREEN_TEXT_ON_FLASH=1"});
        if (!notRun.isEmpty())
            QSKIP(qPrintable(notRun));
        // A failed check leaves the player running: it is ended with the case.
        const auto end = qScopeGuard([&process] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(10000);
            }
        });
        const QString words = QStringLiteral("armed song 2 from the console");
        const QString changed = QStringLiteral("screen flash changed after ");
        Printed printed(process);
        // The screens are built before the console is read; a loaded machine takes its time.
        QTRY_VERIFY2_WITH_TIMEOUT(printed.lines().contains(QStringLiteral("screen flash watched")),
                                  qPrintable(printed.lines().join('\n')), 90000);
        process.write("song 2\n");
        QTRY_VERIFY2(printed.count(changed) >= 1, "the feedback line never changed");
        QTRY_VERIFY2(printed.count(changed) >= 2, "the feedback line never cleared");
        Run run;
        run.out = printed.lines();
        process.write("quit\n");
        if (!process.waitForFinished(30000))
            process.kill();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        // On the line, then gone from it.
        QCOMPARE(run.screen(QStringLiteral("flash")), (QStringList {words, QString()}));
        // On the screen and in the activity list, then in the list alone.
        QCOMPARE(run.screenTexts().count(words), 1);
        QCOMPARE(run.screen(QStringLiteral("activity")).count(words), 2);
        // Its four seconds, from the moment the words came to the moment they went. Load may
        // only lengthen them, so their end was waited for above rather than timed; below, the
        // window's timer is given a fifth of a second for its own rounding.
        const QString life = run.out.filter(changed).at(1);
        bool read = false;
        const int heldMs = life.mid(changed.size()).section(QLatin1Char(' '), 0, 0).toInt(&read);
        QVERIFY2(read && heldMs >= 3800, qPrintable(life));
        figure("the feedback line's life", heldMs, "ms", "4000 ms", heldMs <= 4300);
    }

    void showsScreenAloneWithoutADisplay()
    {
        const Run run = runProbe({"--ui", "--exit-after", "2500"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        if (!run.notRun.isEmpty())
            QSKIP(qPrintable(run.notRun));
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.contains(QStringLiteral("no display (DISPLAY is not set)")), qPrintable(run.err.join('\n')));
        QVERIFY(!run.out.contains(QStringLiteral("no show loaded; the Shows screen is up")));
    }

    // A Wayland compositor that offers no seat (no keyboard, mouse or touch), as weston's
    // headless one, while it offers a text-input manager: the screens come up, where Qt's
    // Wayland text input would stop the player with a segmentation fault as they load. The
    // user's own QT_IM_MODULE=wayland, which would do the same, is set aside with a line.
    void seatlessCompositor_data()
    {
        QTest::addColumn<QString>("inputMethod"); // the environment entry
        QTest::addColumn<QStringList>("said");    // lines on standard error about it
        QTest::newRow("no input method set") << "QT_IM_MODULE" << QStringList {};
        QTest::newRow("an empty one") << "QT_IM_MODULE=" << QStringList {};
        QTest::newRow("the compositor's, asked for")
            << "QT_IM_MODULE=wayland"
            << QStringList {"QT_IM_MODULE=wayland set aside: the compositor offers no seat (keyboard, mouse or touch) "
                            "yet, and Qt's Wayland text input crashes without one; using compose"};
    }

    void seatlessCompositor()
    {
        QFETCH(QString, inputMethod);
        QFETCH(QStringList, said);
        km::test::OwnWeston weston;
        const QString notStarted = weston.start(km::test::OwnWeston::Backend::Headless);
        if (!notStarted.isEmpty())
            QSKIP(qPrintable(notStarted));
        // As the player will see it: a Qt without its Wayland plugin would have no display.
        km::DisplaySetting setting = km::processDisplaySetting();
        setting.platform = "wayland";
        setting.waylandDisplay = km::test::OwnWeston::socketName().toLocal8Bit();
        setting.runtimeDir = QFile::encodeName(weston.runtimeDir());
        const km::DisplayCheck display = km::checkDisplay(setting);
        if (!display.ok)
            QSKIP(qPrintable(display.why));
        const Run run = runProbe({shippedDemo(), "--ui", "--output", "null", "--exit-after", "2500"},
                                 {"DISPLAY", "QT_QPA_PLATFORM", inputMethod, "XDG_RUNTIME_DIR=" + weston.runtimeDir(),
                                  "WAYLAND_DISPLAY=" + km::test::OwnWeston::socketName(),
                                  "KM_PROBE_SCREEN_TEXT_AFTER=1500"});
        if (!run.notRun.isEmpty())
            QSKIP(qPrintable(run.notRun));
        QVERIFY2(!run.crashed, qPrintable(QStringLiteral("the player crashed; it said:\n") + run.err.join('\n')));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.screen(QStringLiteral("page")), QStringList {QStringLiteral("running")});
        QVERIFY2(run.screenTexts().contains(QStringLiteral("Harbour Lights  (1 of 6)")),
                 qPrintable(run.out.join('\n')));
        QCOMPARE(run.err.filter(QStringLiteral("QT_IM_MODULE")), said);
        QVERIFY(run.err.filter(QStringLiteral("running without the screens")).isEmpty());
    }

    // Screens that cannot be drawn: one line with every error, and the show goes on headless.
    void brokenScreensLeaveTheLightsOn()
    {
        if (!haveDisplay())
            QSKIP("no display: run under xvfb-run -a");
        const Run run = runProbe({shippedDemo(), "--ui", "--output", "null", "--exit-after", "3000"},
                                 {"KM_PROBE_MAIN_QML=" + dataPath("qml/broken/Main.qml")});
        if (!run.notRun.isEmpty())
            QSKIP(qPrintable(run.notRun));
        KM_VERIFY_DISPLAY_FOUND(run);
        QCOMPARE(run.exitCode, 0);
        const QStringList failed = run.err.filter(QStringLiteral("; running without the screens"));
        QCOMPARE(failed.size(), 1);
        const QString line = failed.first();
        QVERIFY2(line.startsWith(QStringLiteral("the screens could not be drawn: ")), qPrintable(line));
        QVERIFY(line.contains(QStringLiteral("Kelmarra.Nowhere")) && line.contains(QStringLiteral("Kelmarra.Elsewhere")));
        // The lights: frames keep going to the output after the failure.
        QVERIFY(countStarting(run.out, QStringLiteral("universe 1 frame hash")) >= 2);
    }
};

KM_TEST(TestScreensStartup, "tst_screensstartup")

#include "tst_screensstartup.moc"
