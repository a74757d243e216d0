/*
 * Starts the player as a process of its own and judges it by its exit code and by what it prints
 * on its two output streams. Every test goes through runPlayer(), which takes the arguments and
 * the changes to the environment. A test is skipped when the process could not be run, then
 * checked for a crash, and only then for its results. The exit codes tell the failures apart: 1
 * for an unknown output, 2 for a refused show, 3 for an output that cannot start, 4 for bad MIDI
 * bytes. Trouble with a display or a flawed fixture is reported but still ends in 0.
 */
#include "kmtest.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

// The first line on standard output, printed before the show is loaded, so a refused show has it
// too.
const QString kBanner = QStringLiteral("Kelmarra player 1.4.0 (opens shows up to format 1)");

// Empty lines are dropped, so the line break at the end adds no entry and no output at all gives
// an empty list. Blank lines between the texts are therefore not checked.
QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// The same show twice, as a folder in the source tree and as one file in the build tree, so both
// ways of opening it can be held to one listing.
QString demoFolder() { return sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"); }
QString demoFile() { return binaryDir() + QStringLiteral("/bin/Demo Night at The Anchor.obshow"); }

} // namespace

class TestShowStartup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void listsTheDemo_data();
    void listsTheDemo();
    void refusedShows_data();
    void refusedShows();
    void outputKinds_data();
    void outputKinds();
    void midiBytes_data();
    void midiBytes();
    void warningsDoNotStopTheShow();
    void noDisplayKeepsTheLights();
    void unusableDisplayKeepsTheLights_data();
    void unusableDisplayKeepsTheLights();

private:
    // Shared by all runs of this test object and removed with it, which keeps the player's show
    // cache out of the user's own folders.
    QTemporaryDir m_cache;
    // An entry with "=" sets a variable. The display tests add bare names, which take the variable
    // away.
    QStringList env() const { return {QStringLiteral("KELMARRA_SHOW_CACHE=") + m_cache.path()}; }
};

// Qt Test calls this before each test function, and a failure here keeps that test from running
// without a usable cache folder.
void TestShowStartup::init() { QVERIFY(m_cache.isValid()); }

void TestShowStartup::listsTheDemo_data()
{
    QTest::addColumn<QString>("show");
    QTest::newRow("folder") << demoFolder();
    QTest::newRow("show file") << demoFile();
}

void TestShowStartup::listsTheDemo()
{
    QFETCH(QString, show);
    // A bad output kind does not stop the listing: the kind is judged after it.
    const ProcessResult run = runPlayer({show, QStringLiteral("--list"), QStringLiteral("--output"), QStringLiteral("bogus")}, env());
    // Stands before the other checks because exit code and output mean nothing when the process
    // did not run.
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    // The bogus output kind must not even be mentioned, since listing ends the run before the kind
    // is looked at.
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const QStringList out = lines(run.out);
    // Songs are not sorted by select number: 10 stands between 3 and 4. The lines on Art-Net, USB
    // DMX and MIDI expect a run that finds no network interface and no such devices.
    const QStringList expected {
        kBanner,
        QStringLiteral("Band tonight: (no band profile; see --bands)"),
        QStringLiteral("Songs in this show:"),
        QStringLiteral("  select   1  Harbour Lights                     10 cues    3 video  timeline"),
        QStringLiteral("  select   2  Last Orders                         5 cues    0 video  per_cue"),
        QStringLiteral("  select   3  Salt and Smoke                      7 cues    2 video  timeline"),
        QStringLiteral("  select  10  Set Break                           1 cues    1 video  timeline"),
        QStringLiteral("  select   4  Tidewater Waltz                     5 cues    1 video  timeline  + song video"),
        QStringLiteral("  select   5  Weigh Anchor                        5 cues    0 video  per_cue"),
        QStringLiteral("Art-Net lines:"),
        QStringLiteral("  (no network interface found)"),
        QStringLiteral("USB DMX lines:"),
        QStringLiteral("  No USB DMX interface found. Plug the adapter into a USB port and start the player again."),
        QStringLiteral("MIDI input lines:"),
        QStringLiteral("  No MIDI input device found. Plug in the MIDI interface and start the player again."),
    };
    QCOMPARE(out, expected);
}

void TestShowStartup::refusedShows_data()
{
    QTest::addColumn<QString>("show");
    QTest::addColumn<QStringList>("errors");
    const QString shows = dataPath(QStringLiteral("shows/"));
    // A show that cannot be read gives two lines, the reason and then the general sentence. The
    // show without songs can be read, so it gives its reason alone.
    QTest::newRow("newer format") << shows + QStringLiteral("newer-format")
                                  << QStringList {QStringLiteral("this show was made with a newer Ostrabell (bundle format 2, this reader understands up to 1)"),
                                                  QStringLiteral("This show could not be loaded.")};
    QTest::newRow("no songs") << shows + QStringLiteral("no-songs") << QStringList {QStringLiteral("This show has no songs.")};
    // The offset belongs to the contents of this test file, so an edit before the broken spot
    // moves the number.
    QTest::newRow("broken json") << shows + QStringLiteral("broken-json")
                                 << QStringList {QStringLiteral("'%1/bundle.json' is not valid JSON: expected ',' or '}' at offset 83")
                                                     .arg(shows + QStringLiteral("broken-json")),
                                                 QStringLiteral("This show could not be loaded.")};
    QTest::newRow("nothing there") << QStringLiteral("/no/such/show.obshow")
                                   << QStringList {QStringLiteral("there is no show at '/no/such/show.obshow'"),
                                                   QStringLiteral("This show could not be loaded.")};
}

void TestShowStartup::refusedShows()
{
    QFETCH(QString, show);
    QFETCH(QStringList, errors);
    const ProcessResult run = runPlayer({show}, env());
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 2);
    // Only the banner: nothing was armed and no output was opened.
    QCOMPARE(lines(run.out), QStringList {kBanner});
    QCOMPARE(lines(run.err), errors);
}

void TestShowStartup::outputKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    // The word is accepted once it is in lower case, so the run gets as far as opening the output
    // and fails there with 3, not 1. It expects a run that finds no network interface.
    QTest::newRow("capitals are lower-cased") << QStringLiteral("ArtNet") << 3 << QStringLiteral("Art-Net found no network interface to send on.");
    QTest::newRow("null") << QStringLiteral("null") << 0 << QString();
    // The blank is kept and makes the word unknown. The capitals in the next row are lowered
    // first, so the message quotes "sacn" and not "SACN".
    QTest::newRow("no trimming") << QStringLiteral(" null") << 1 << QStringLiteral("Unknown output \" null\". Use artnet, dmxusb, or null.");
    QTest::newRow("unknown") << QStringLiteral("SACN") << 1 << QStringLiteral("Unknown output \"sacn\". Use artnet, dmxusb, or null.");
}

void TestShowStartup::outputKinds()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    // --exit-after ends a run that would otherwise go on playing. Only the null row gets that far.
    const ProcessResult run = runPlayer({demoFolder(), QStringLiteral("--output"), kind, QStringLiteral("--exit-after"), QStringLiteral("100")}, env());
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, exitCode);
    if (!error.isEmpty())
        QCOMPARE(lines(run.err), QStringList {error});
}

void TestShowStartup::midiBytes_data()
{
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("events");
    // The first song is armed at start-up, before the bytes are looked at, so this line is
    // expected even when they are refused.
    const QString first = QStringLiteral("armed \"Harbour Lights\" (select 1, timeline mode, 10 cues)");
    // Song select 5 arms "Weigh Anchor", a cue-by-cue song, so program 0 fires its cue 0.
    QTest::newRow("four bytes") << QStringLiteral("F3 05,C0 00") << 0
                                << QStringList {first, QStringLiteral("feeding 4 MIDI byte(s) from the command line"),
                                                QStringLiteral("armed \"Weigh Anchor\" (select 5, per_cue mode, 5 cues)"),
                                                QStringLiteral("cue 0 fired")};
    // Blanks and commas only separate. With nothing between them the list is empty, which is no
    // error: 0 bytes are fed and the run ends normally.
    QTest::newRow("only separators") << QStringLiteral(" ,, ") << 0
                                     << QStringList {first, QStringLiteral("feeding 0 MIDI byte(s) from the command line")};
    // 1FF does not fit in a byte. The whole text is checked before anything is fed, so the valid
    // F3 in front of it is not sent either and no "feeding" line appears.
    QTest::newRow("above FF") << QStringLiteral("F3 1FF") << 4 << QStringList {first};
}

void TestShowStartup::midiBytes()
{
    QFETCH(QString, bytes);
    QFETCH(int, exitCode);
    QFETCH(QStringList, events);
    const ProcessResult run = runPlayer({demoFolder(), QStringLiteral("--midi-bytes"), bytes, QStringLiteral("--exit-after"), QStringLiteral("100")}, env());
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, exitCode);
    // The player's own lines as a user reads them, without the null output's frame hashes.
    static const QRegularExpression hashLine(QStringLiteral("^universe \\d+ frame hash "));
    // How many hash lines there are depends on how long the run lasted. With them gone, the rest
    // can be compared line by line and in order.
    QStringList out = lines(run.out);
    out.removeIf([](const QString &line) { return hashLine.match(line).hasMatch(); });
    QCOMPARE(out, (QStringList {kBanner, QStringLiteral("null output: no gear driven, frame hashes below at 1 Hz")} + events));
    // Only the refused bytes have a fixed error text to compare.
    if (exitCode == 4)
        QCOMPARE(lines(run.err), QStringList {QStringLiteral("--midi-bytes: \"1FF\" is not a hex byte")});
}

void TestShowStartup::warningsDoNotStopTheShow()
{
    const ProcessResult run = runPlayer({dataPath(QStringLiteral("shows/warnings")), QStringLiteral("--list")}, env());
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    const QStringList err = lines(run.err);
    // The number belongs to the test show: adding or mending a flaw in it changes the count. Each
    // warning has to be a line of its own for the sum to hold.
    QCOMPARE(err.size(), 42);
    for (const QString &line : err)
        QVERIFY2(line.startsWith(QStringLiteral("show warning: ")), qPrintable(line));
    QCOMPARE(err.first(), QStringLiteral("show warning: fixture 'ghost' uses unknown profile 'no-such-profile'"));
}

void TestShowStartup::noDisplayKeepsTheLights()
{
    // Without a display neither the wall nor the screens come up, and the show still runs.
    const ProcessResult run = runPlayer({demoFolder(), QStringLiteral("--video"), QStringLiteral("--ui"),
                                         QStringLiteral("--exit-after"), QStringLiteral("1200")},
                                        env() + QStringList {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                                                             QStringLiteral("QT_QPA_PLATFORM")});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    const QStringList err = lines(run.err);
    // The wall and the screens give up separately, each with its own message, so both lines must
    // be there.
    QVERIFY(err.contains(QStringLiteral("video unavailable: no display (DISPLAY is not set); running lights only")));
    QVERIFY(err.contains(QStringLiteral("no display (DISPLAY is not set); running without the screens")));
    QVERIFY(lines(run.out).contains(QStringLiteral("armed \"Harbour Lights\" (select 1, timeline mode, 10 cues)")));
    // Frame hashes come from the null output, so they show that frames went on being sent and not
    // just that a song was armed.
    QVERIFY(!lines(run.out).filter(QStringLiteral("frame hash")).isEmpty());
}

void TestShowStartup::unusableDisplayKeepsTheLights_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("line");
    // Display 5 on a TCP host means port 6005, as X11 counts from 6000. The address is the machine
    // itself, so the refusal does not depend on a network.
    QTest::newRow("wall, TCP display with nothing there")
        << "127.0.0.1:5" << "--video" << "video unavailable: no display (nothing answers on DISPLAY \"127.0.0.1:5\"); running lights only";
    QTest::newRow("screens, TCP display with nothing there")
        << "127.0.0.1:5" << "--ui" << "no display (nothing answers on DISPLAY \"127.0.0.1:5\"); running without the screens";
    // Names under .invalid are reserved and never resolve, so this row reaches the host lookup and
    // fails there, with a message of its own.
    QTest::newRow("wall, host that cannot be found")
        << "no-such-host.invalid:0" << "--video"
        << "video unavailable: no display (cannot find the host of DISPLAY \"no-such-host.invalid:0\"); running lights only";
}

void TestShowStartup::unusableDisplayKeepsTheLights()
{
    // Qt aborts a GUI application whose display does not answer; the player must find out first.
    QFETCH(QString, display);
    // Each row asks for the wall or for the screens, not both, so the expected line can come only
    // from that part.
    QFETCH(QString, option);
    QFETCH(QString, line);
#if defined(__SANITIZE_THREAD__)
    // The host lookup runs on a thread that glibc starts for itself (getaddrinfo_a), and
    // ThreadSanitizer dies in a thread it has not seen start.
    if (!display.startsWith(QLatin1String("127.")))
        QSKIP("a ThreadSanitizer build cannot look a host name up");
#endif
    // DISPLAY is the only one left of the three: with WAYLAND_DISPLAY or QT_QPA_PLATFORM set, Qt
    // could pick another platform and the bad display would not matter.
    const ProcessResult run = runPlayer({demoFolder(), option, QStringLiteral("--exit-after"), QStringLiteral("1200")},
                                        env() + QStringList {QStringLiteral("DISPLAY=") + display, QStringLiteral("WAYLAND_DISPLAY"),
                                                             QStringLiteral("QT_QPA_PLATFORM")});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    const QStringList err = lines(run.err);
    // The line has to be among the errors, but others may stand beside it. On failure the whole
    // error output is printed.
    QVERIFY2(err.contains(line), run.err.constData());
    QVERIFY(lines(run.out).contains(QStringLiteral("armed \"Harbour Lights\" (select 1, timeline mode, 10 cues)")));
    QVERIFY(!lines(run.out).filter(QStringLiteral("frame hash")).isEmpty());
}

KM_TEST(TestShowStartup, "tst_showstartup")
#include "tst_showstartup.moc"
