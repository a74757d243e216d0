/*
 * Launches the player as a child process and checks runs that end early: what they print, on which
 * stream, and with which exit code. Runs that only print end with 0, a refused command line ends
 * with 1, and screens without a display end with 3. Where a test has a data function, the player
 * is launched once per row and its output is cut into lines for comparison. KM_SKIP_UNLESS_RUN
 * comes straight after each launch, before anything is read from the result. Most expected texts
 * are exact, so new wording or a new version number in the player must be repeated here.
 */
#include "kmtest.h"
#include "testfiles.h"

#include <QTest>

using namespace km::test;

namespace {

// A bare name in an environment list takes that variable away from the player, while NAME=value
// sets it. QT_QPA_PLATFORM goes too, because an inherited value such as offscreen would let Qt
// start without any display.
const QStringList kNoDisplay {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                              QStringLiteral("QT_QPA_PLATFORM")};
const QString kDemoAdded = QStringLiteral("demo show added to your Kelmarra folder");

// Blank lines are dropped, so the feed at the end of the output adds no entry: "a\n\nb\n" gives
// two lines. Comparisons built on this cannot notice an added or lost blank line.
QStringList lines(const QByteArray &text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test pairs a slot with its _data slot by name alone, so both must be renamed together or
// QFETCH finds no column to read.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void version_data();
    void version();
    void printingLeavesTheClipLibraries_data();
    void printingLeavesTheClipLibraries();
    void usageErrors_data();
    void usageErrors();
    void parserErrors_data();
    void parserErrors();
    void helpListsEveryOption();
    void screensWithoutDisplay_data();
    void screensWithoutDisplay();
};

void TestStartup::version_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("long") << QStringList {QStringLiteral("--version")};
    QTest::newRow("short") << QStringList {QStringLiteral("-V")};
    // The bad values for --output and --midi-bytes must not be reported: --version is answered
    // before they are judged.
    QTest::newRow("with a show and options")
        << QStringList {QStringLiteral("show.obshow"), QStringLiteral("--output"), QStringLiteral("bogus"),
                        QStringLiteral("--version"), QStringLiteral("--midi-bytes"), QStringLiteral("zz")};
    // Two shows alone are a usage error with exit code 1, as usageErrors() expects; with -V the
    // version still comes first.
    QTest::newRow("with two shows") << QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("-V")};
}

void TestStartup::version()
{
    QFETCH(QStringList, arguments);
    const ProcessResult run = runPlayer(arguments);
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    const QStringList out = lines(run.out);
    QCOMPARE(out.size(), 3);
    QCOMPARE(out.at(0), QStringLiteral("kelmarra-player 1.4.0"));
    QCOMPARE(out.at(1), QStringLiteral("bundle_format_max 1"));
    // qVersion() gives the Qt this test is running with, so the line matches only while the test
    // and the player load the same Qt.
    QCOMPARE(out.at(2), QStringLiteral("qt ") + QLatin1String(qVersion()));
    QVERIFY(run.err.isEmpty());
}

void TestStartup::printingLeavesTheClipLibraries_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("version") << QStringList {QStringLiteral("--version")};
    QTest::newRow("list") << QStringList {dataPath(QStringLiteral("shows/minimal")), QStringLiteral("--list")};
}

void TestStartup::printingLeavesTheClipLibraries()
{
    // The dynamic loader says every library it maps; libmpv and its decoders are for clips,
    // and a run that only prints must not wait for them to load.
    QFETCH(QStringList, arguments);
    const ProcessResult run = runPlayer(arguments, {QStringLiteral("LD_DEBUG=files")});
    KM_SKIP_UNLESS_RUN(run);
    QCOMPARE(run.exitCode, 0);
    const QString loader = QString::fromUtf8(run.err);
    // This check gives the next two their meaning: if the loader ignored LD_DEBUG, its report
    // would be empty and the clip libraries would seem absent without proof.
    QVERIFY2(loader.contains(QStringLiteral("libQt6Core.so")), "the loader said nothing of the libraries it maps");
    QVERIFY2(!loader.contains(QStringLiteral("libmpv.so")), "libmpv was loaded");
    QVERIFY2(!loader.contains(QStringLiteral("libavcodec.so")), "libavcodec was loaded");
}

void TestStartup::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("out");
    const QString banner = QStringLiteral("Kelmarra player 1.4.0 (opens shows up to format 1)");
    QTest::newRow("two shows") << QStringList {QStringLiteral("a"), QStringLiteral("b")} << QStringList {banner};
    // The screens read tonight's setup (and place the demo show) before the show is looked at.
    QTest::newRow("two shows with the screens")
        << QStringList {QStringLiteral("--ui"), QStringLiteral("a"), QStringLiteral("b")}
        << QStringList {banner, kDemoAdded, QStringLiteral("tonight: %1 --ui --output null").arg(printedPath(playerPath()))};
    // One option is enough to change the path: with no arguments at all the player goes for the
    // screens, but with only --autoplay it wants a show and ends with the usage line.
    QTest::newRow("headless without a show") << QStringList {QStringLiteral("--autoplay")} << QStringList {banner};
}

void TestStartup::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, out);
    // The offscreen platform needs no display, so the row with --ui gets as far as the usage error
    // instead of ending with the exit code for a missing display.
    const ProcessResult run = runPlayer(arguments, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(lines(run.out), out);
    // Qt may warn about the session first (no XDG_RUNTIME_DIR); ours is the last line.
    QCOMPARE(lines(run.err).last(), QStringLiteral(
        "usage: kelmarra-player <show> [options]. The show is a .obshow file or a show folder. Try --help."));
}

void TestStartup::parserErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown") << QStringList {QStringLiteral("--nope")} << QStringLiteral("Unknown option 'nope'.");
    QTest::newRow("missing value") << QStringList {QStringLiteral("show"), QStringLiteral("--fps")}
                                   << QStringLiteral("Missing value after '--fps'.");
}

void TestStartup::parserErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const ProcessResult run = runPlayer(arguments);
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(error), run.err.constData());
    QVERIFY(run.out.isEmpty()); // the banner comes after the command line was read
}

void TestStartup::helpListsEveryOption()
{
    const ProcessResult run = runPlayer({QStringLiteral("--help")});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    const QString help = QString::fromUtf8(run.out);
    // An option's first help line; wrapped description lines never match.
    static const QRegularExpression optionLine(QStringLiteral("^\\s+(-\\w, )?--[\\w-]+(, -\\w)?( <[^>]+>)?(\\s{2,}|$)"));
    // Each entry is the first word of a matching line: "--setup <FILE>" is kept as "--setup" and
    // "-h, --help" as "-h,". Only the number of entries is compared, so adding or removing an
    // option in the player means changing the count below.
    QStringList options;
    for (const QString &line : help.split(QLatin1Char('\n')))
        if (optionLine.match(line).hasMatch())
            options << line.trimmed().section(QLatin1Char(' '), 0, 0);
    // -h/--help, --help-all and the 51 of the player.
    QCOMPARE(options.size(), 2 + 51);
    QVERIFY(help.contains(QStringLiteral("-h, --help")));
    QVERIFY(help.contains(QStringLiteral("--setup <FILE>")));
    // Every screen the window can open first, read across the help's line wrapping.
    QVERIFY(help.simplified().contains(
        QStringLiteral("Which screen opens first: shows, tonight, lights, running, remote or settings.")));
}

void TestStartup::screensWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display"); // empty: DISPLAY not set
    QTest::addColumn<QString>("error");
    QTest::newRow("no arguments") << QStringList {} << QString() << QStringLiteral("no display (DISPLAY is not set)");
    QTest::newRow("ui without a show") << QStringList {QStringLiteral("--ui")} << QString()
                                       << QStringLiteral("no display (DISPLAY is not set)");
    // Display 5 over TCP stands for port 6005, so this row relies on nothing listening there on
    // the machine that runs the tests.
    QTest::newRow("no arguments, TCP display with nothing there")
        << QStringList {} << QStringLiteral("127.0.0.1:5")
        << QStringLiteral("no display (nothing answers on DISPLAY \"127.0.0.1:5\")");
    QTest::newRow("ui without a show, TCP display with nothing there")
        << QStringList {QStringLiteral("--ui")} << QStringLiteral("127.0.0.1:5")
        << QStringLiteral("no display (nothing answers on DISPLAY \"127.0.0.1:5\")");
}

void TestStartup::screensWithoutDisplay()
{
    // Qt would abort a GUI application without a display; the player must say why and stop.
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QString, error);
    // The DISPLAY= entry is added after the bare DISPLAY name, so the removal comes first and the
    // row's value is what the player sees.
    QStringList environment = kNoDisplay;
    if (!display.isEmpty())
        environment << QStringLiteral("DISPLAY=") + display;
    const ProcessResult run = runPlayer(arguments, environment);
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 3);
    // A new machine: the demo show is placed, and the setup (all defaults) is said.
    QCOMPARE(lines(run.out), QStringList({QStringLiteral("Kelmarra player 1.4.0 (opens shows up to format 1)"),
                                          kDemoAdded,
                                          QStringLiteral("tonight: %1 --ui --output null").arg(printedPath(playerPath()))}));
    // The whole error stream is compared, not just its last line, so a message from Qt itself
    // would fail here: the player has to notice the missing display before Qt tries to use it.
    QCOMPARE(lines(run.err), QStringList {error});
}

// The include below brings in the code moc generates for a Q_OBJECT class declared in a .cpp file;
// without it the class does not link.
KM_TEST(TestStartup, "tst_startup")
#include "tst_startup.moc"
