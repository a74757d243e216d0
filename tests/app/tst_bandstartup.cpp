/*
 * Runs the built player as a separate process and checks what a user would see of band profiles
 * and camera names: standard output, standard error and the exit code. Tests either point the
 * player at a fixture with --band-config or lay out profile files in a temporary folder and let
 * the player search for them. Output is cut into non-empty lines and compared word for word, so a
 * changed message, column width or line order in the player shows up here. The camera tests first
 * look for cameras on the machine itself and skip when one is present, because their expected text
 * holds only without one.
 */
#include "kmtest.h"
#include "testfiles.h"

#include "video/camerasource.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

namespace {

// Expected as the first line of standard output, so the text a test is after starts at index 1.
// The match is exact: a new version or format number has to be changed here too.
const QString kBanner = QStringLiteral("Kelmarra player 1.4.0 (opens shows up to format 1)");
// The heading of --bands repeats this path as it was given, so making it absolute would change the
// expected text in listsTheProfiles().
const QString kFixture = QStringLiteral("tests/data/bands/bands.json"); // relative to the source tree
// Shared by two outputs: an indented line in the --cameras listing, and the whole or the tail of
// the error from --camera-test.
const QString kNoCamera = QStringLiteral(
    "No camera found. Plug the camera in, give it a moment to wake up, and ask again with --cameras.");

// Blank lines are dropped, so the indexes used below count only lines with text, and empty output
// gives an empty list rather than one empty string.
QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// Keeps only the profile warnings, in the order they were printed. Comparing its size with that of
// lines() shows whether anything else reached standard error.
QStringList bandLines(const QByteArray &err)
{
    QStringList out;
    for (const QString &line : lines(err))
        if (line.startsWith(QLatin1String("band profiles: ")))
            out << line;
    return out;
}

// Absolute, so it holds whatever folder the player is started in. The blanks need no quoting
// because arguments are passed as a list.
QString demoFolder() { return sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"); }

// Creates the parent folder first, since the tests write into folders such as shows/ that do not
// exist yet. A failed mkpath() is not checked by itself; it surfaces as a failed open(). A short
// write also returns false.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Runs the player in the source tree, so the fixture can be named as a technician would.
ProcessResult runInTree(const QStringList &arguments, const QStringList &environment = {})
{
    return runPlayerAt(playerPath(), sourceDir(), arguments, environment);
}

} // namespace

// Qt Test finds the private slots by name and runs them in the order declared. A slot ending in
// _data fills the table for the slot of the same name without that ending, so the two must be
// renamed together.
class TestBandStartup : public QObject {
    Q_OBJECT
private slots:
    void listsTheProfiles();
    void missingFileIsNoWarning();
    void problemsAreWarnedAndTheRunGoesOn();
    void searchOrder_data();
    void searchOrder();
    void bandTonight_data();
    void bandTonight();
    void camerasOnThisMachine();
    void cameraTestWithoutTheCamera_data();
    void cameraTestWithoutTheCamera();
};

void TestBandStartup::listsTheProfiles()
{
    const ProcessResult run = runInTree({QStringLiteral("--bands"), QStringLiteral("--band-config"), kFixture});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // The heading shows the fixture path as typed, but the media paths in the rows are expected in
    // absolute form, hence the source folder put in for %1.
    const QString data = sourceDir() + QStringLiteral("/tests/data");
    // Columns: the id padded to 16, the name to 24, two blanks between.
    const QStringList expected {
        kBanner,
        QStringLiteral("Band profiles (tests/data/bands/bands.json):"),
        QStringLiteral("  * acme              ACME Live                 splash: %1/bands/acme/splash.png").arg(data),
        QStringLiteral("                                                  overlay: %1/bands/logo.png (alpha, full_frame)").arg(data),
        QStringLiteral("    tidewater         The Tidewater Trio        splash: %1/shared/tidewater.mp4").arg(data),
        QStringLiteral("                                                  overlay: %1/bands/tidewater/bug.png (matte, bottom_right)").arg(data),
        QStringLiteral("    quiet             Quiet Hours               splash: (none)"),
    };
    // The whole list is compared, so an extra row, a missing one or a different order fails as
    // well.
    QCOMPARE(lines(run.out), expected);

    // Picking another band moves the mark; picking none that exists leaves every row unmarked.
    const ProcessResult other = runInTree({QStringLiteral("--bands"), QStringLiteral("--band-config"), kFixture,
                                           QStringLiteral("--band"), QStringLiteral(" quiet ")});
    // Rows counted from the banner at 0: acme is at 2, tidewater at 4 and quiet at 6, since the
    // first two each take a second line for their overlay. The mark fills the first four
    // characters. The blanks around " quiet " check that the id is matched without them.
    KM_SKIP_UNLESS_RUN(other);
    QCOMPARE(lines(other.out).at(2).left(4), QStringLiteral("    "));
    QCOMPARE(lines(other.out).at(6).left(4), QStringLiteral("  * "));
    const ProcessResult none = runInTree({QStringLiteral("--bands"), QStringLiteral("--band-config"), kFixture,
                                          QStringLiteral("--band"), QStringLiteral("nope")});
    // An unknown id is no failure: the exit code stays 0 and the listing ends with a hint. The
    // warning that goes with it is checked in bandTonight().
    KM_SKIP_UNLESS_RUN(none);
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(lines(none.out).last(),
             QStringLiteral("  (none active: pick one with --band, or set \"active\" in that file)"));
    QCOMPARE(lines(none.out).at(2).left(4), QStringLiteral("    "));
}

void TestBandStartup::missingFileIsNoWarning()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only the path is made up; the file is never written. The heading must still name it, so the
    // user learns where to create it.
    const QString missing = dir.filePath(QStringLiteral("bands.json"));
    // A show beside which a profiles file lies: --band-config never searches.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("shows/bands.json")), "{\"bands\": [{\"id\": \"x\"}]}"));
    // Night.obshow is never created either. Its path only tells the player which folder is beside
    // the show, and the profile "x" lying there must not appear in the output.
    const ProcessResult run = runPlayer({QStringLiteral("--bands"), QStringLiteral("--band-config"), missing,
                                         dir.filePath(QStringLiteral("shows/Night.obshow"))});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QCOMPARE(lines(run.out), (QStringList {
                 kBanner,
                 QStringLiteral("Band profiles (%1):").arg(missing),
                 QStringLiteral("  (none yet: write that file to give each band its own logo and its own footage)"),
             }));
}

void TestBandStartup::problemsAreWarnedAndTheRunGoesOn()
{
    // Here --band asks for "nope" while the file itself makes "nobody" active. Both are unknown,
    // and each must give its own warning.
    const ProcessResult run = runPlayer({demoFolder(), QStringLiteral("--list"), QStringLiteral("--band-config"),
                                         dataPath(QStringLiteral("bands/problems.json")), QStringLiteral("--band"),
                                         QStringLiteral("nope")});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    // List comparison is ordered, so this also fixes the sequence of the warnings: those about
    // entries in the file first, the one about the command line last. Bad values are replaced
    // rather than fatal: a size of 150 lies outside 1 to 100, so 20 is used, and of two profiles
    // called "acme" the first is kept.
    QCOMPARE(bandLines(run.err), (QStringList {
        QStringLiteral("band profiles: a band profile entry is not an object; skipped"),
        QStringLiteral("band profiles: a band profile has no id; skipped"),
        QStringLiteral("band profiles: the overlay for band \"acme\" has a key colour the player cannot read (lime); using #00FF00"),
        QStringLiteral("band profiles: the overlay for band \"acme\" has a size percentage of 150, which is outside 1 to 100; using 20"),
        QStringLiteral("band profiles: camera \"drums\" for band \"acme\" names no device; ignoring it"),
        QStringLiteral("band profiles: camera \"crowd\" for band \"acme\" does not name a camera; ignoring it"),
        QStringLiteral("band profiles: two band profiles share the id \"acme\"; the first one wins"),
        QStringLiteral("band profiles: the cameras block for band \"duo\" is not a list of name to camera pairs; ignoring it"),
        QStringLiteral("band profiles: the cameras block for this machine is not a list of name to camera pairs; ignoring it"),
        QStringLiteral("band profiles: fade_ms in the band profiles file is not a length in milliseconds; using the usual fade"),
        QStringLiteral("band profiles: the band profiles file makes \"nobody\" active, but no band has that id; carrying on without one"),
        QStringLiteral("band profiles: no band profile with id \"nope\"; carrying on without one"),
    }));
    // bandLines() returns a subset of lines(), so equal sizes mean that every line on standard
    // error was a profile warning.
    QCOMPARE(bandLines(run.err).size(), lines(run.err).size()); // and nothing else went wrong
    // The show was still read and listed.
    const QStringList out = lines(run.out);
    // value() gives an empty string when the index is past the end, so output that is too short
    // fails the comparison instead of stopping the test program as at() could.
    QCOMPARE(out.value(1), QStringLiteral("Band tonight: (no band profile; see --bands)"));
    QCOMPARE(out.value(2), QStringLiteral("Songs in this show:"));
}

// The per-user file, then the one beside the program, then the one beside the show.
void TestBandStartup::searchOrder_data()
{
    QTest::addColumn<bool>("user");
    QTest::addColumn<bool>("program");
    QTest::addColumn<bool>("show");
    // Holds a key of the files table in searchOrder(), or "none". Qt Test stores the plain
    // literals in the rows as QString, which is what QFETCH reads back.
    QTest::addColumn<QString>("expected"); // which one is read; "none": nothing is
    QTest::newRow("all three") << true << true << true << "user";
    QTest::newRow("beside the program beats beside the show") << false << true << true << "program";
    QTest::newRow("beside the program") << false << true << false << "program";
    QTest::newRow("beside the show") << false << false << true << "show";
    QTest::newRow("nowhere") << false << false << false << "none";
}

void TestBandStartup::searchOrder()
{
    QFETCH(bool, user);
    QFETCH(bool, program);
    QFETCH(bool, show);
    QFETCH(QString, expected);
    // A copy of the player in a folder of its own, so a file can lie beside it without
    // touching the build.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program's name is kept and only its folder changes. That folder, bin, is where the
    // "program" profile file goes.
    const QString player = dir.filePath(QStringLiteral("bin/kelmarra-player"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
    QVERIFY(QFile::copy(playerPath(), player));
    // The copy has to be executable by its owner or it could not be started.
    QVERIFY(QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // The three places searched, all under the temporary folder. The "user" path is what the
    // player derives from the XDG_CONFIG_HOME set below, so the subfolders must match the ones the
    // player uses.
    const QHash<QString, QString> files {
        {QStringLiteral("user"), dir.filePath(QStringLiteral("config/Kelmarra/kelmarra-player/bands.json"))},
        {QStringLiteral("program"), dir.filePath(QStringLiteral("bin/bands.json"))},
        {QStringLiteral("show"), dir.filePath(QStringLiteral("shows/bands.json"))},
    };
    // Each file holds one active profile whose id is the name of its place, so the listing tells
    // which file was read. It returns a bool instead of checking itself because QVERIFY leaves the
    // function it stands in, which here would be the lambda and not the test.
    const auto place = [&](const QString &which) {
        const QByteArray text = "{\"bands\": [{\"id\": \"" + which.toUtf8() + "\"}], \"active\": \"" + which.toUtf8() + "\"}";
        return writeFile(files.value(which), text);
    };
    if (user)
        QVERIFY(place(QStringLiteral("user")));
    if (program)
        QVERIFY(place(QStringLiteral("program")));
    if (show)
        QVERIFY(place(QStringLiteral("show")));

    // Moving XDG_CONFIG_HOME into the temporary folder keeps a profile file of the person running
    // the tests from being found first and changing the result.
    const ProcessResult run = runPlayerAt(player, dir.path(),
                                          {QStringLiteral("--bands"), dir.filePath(QStringLiteral("shows/Night.obshow"))},
                                          {QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config"))});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const QStringList out = lines(run.out);
    if (expected == QLatin1String("none")) {
        // With nothing found, the heading names the per-user path, the first in the search order,
        // as the file to write.
        QCOMPARE(out.value(1), QStringLiteral("Band profiles (%1):").arg(files.value(QStringLiteral("user"))));
        QCOMPARE(out.value(2), QStringLiteral("  (none yet: write that file to give each band its own logo and its own footage)"));
    } else {
        QCOMPARE(out.value(1), QStringLiteral("Band profiles (%1):").arg(files.value(expected)));
        // For the row "beside the program" the line must start with "  * program ". The star shows
        // the profile is active, and the closing blank keeps a longer id with the same beginning
        // from passing.
        QVERIFY2(out.value(2).startsWith(QStringLiteral("  * ") + expected + QLatin1Char(' ')), qPrintable(out.value(2)));
    }
}

void TestBandStartup::bandTonight_data()
{
    // An empty value leaves --band off the command line altogether, so the choice falls to the
    // fixture's own active band, acme.
    QTest::addColumn<QString>("band"); // empty: --band not given
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("the file's active band") << QString() << "Band tonight: ACME Live (acme)" << QStringList();
    QTest::newRow("picked") << "acme" << "Band tonight: ACME Live (acme)" << QStringList();
    QTest::newRow("another") << "tidewater" << "Band tonight: The Tidewater Trio (tidewater)" << QStringList();
    QTest::newRow("no such band")
        << "nope" << "Band tonight: (no band profile; see --bands)"
        << QStringList {QStringLiteral("band profiles: no band profile with id \"nope\"; carrying on without one")};
}

void TestBandStartup::bandTonight()
{
    QFETCH(QString, band);
    QFETCH(QString, line);
    QFETCH(QStringList, warnings);
    // The show is named relative to the source tree, which works because runInTree() starts the
    // player there.
    QStringList arguments {QStringLiteral("--list"), QStringLiteral("--band-config"), kFixture,
                           QStringLiteral("demo/Demo Night at The Anchor")};
    if (!band.isEmpty())
        arguments << QStringLiteral("--band") << band;
    const ProcessResult run = runInTree(arguments);
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    // Compares all of standard error, not just the profile warnings, so rows with an empty list
    // demand complete silence.
    QCOMPARE(lines(run.err), warnings);
    QCOMPARE(lines(run.out).value(1), line);
}

void TestBandStartup::camerasOnThisMachine()
{
    // Asked in the test process, ahead of starting the player. With a camera attached the listing
    // would depend on the hardware, and no fixed text could match.
    if (!km::CameraSource::listCameras().isEmpty())
        QSKIP("this machine has a camera; the listing of one without is what is checked here");
    const ProcessResult run = runInTree({QStringLiteral("--cameras"), QStringLiteral("--band-config"), kFixture});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // The band's names first; the machine's "Drums" is the band's "drums" in another case.
    QCOMPARE(lines(run.out), (QStringList {
                 kBanner,
                 QStringLiteral("Cameras:"),
                 QStringLiteral("  ") + kNoCamera,
                 QStringLiteral("Camera names for ACME Live:"),
                 QStringLiteral("  drums            /dev/video7                      not here tonight"),
                 QStringLiteral("  crowd            Crowd Cam                        not here tonight"),
                 QStringLiteral("  stage            2                                not here tonight"),
                 QStringLiteral("  (check one before the doors open with --camera-test NAME)"),
             }));
}

void TestBandStartup::cameraTestWithoutTheCamera_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // The + binds tighter than <<, so the two halves of the message are joined before they go into
    // the row as one value.
    QTest::newRow("a band's camera name")
        << QStringList {QStringLiteral("--camera-test"), QStringLiteral("drums")}
        << QStringLiteral("tonight's \"drums\" camera is \"/dev/video7\", and ") + kNoCamera;
    // Without a band the name falls through to the machine's own mapping, so "Drums" leads to
    // "Machine Drums" instead of /dev/video7. This row also covers the spelling with an equals
    // sign.
    QTest::newRow("the machine's name, no band tonight")
        << QStringList {QStringLiteral("--camera-test=Drums"), QStringLiteral("--band"), QStringLiteral("nope")}
        << QStringLiteral("tonight's \"Drums\" camera is \"Machine Drums\", and ") + kNoCamera;
    // An unmapped name gives the plain message, with no "tonight's" part, since there is no
    // mapping to report.
    QTest::newRow("a name nobody maps") << QStringList {QStringLiteral("--camera-test"), QStringLiteral("keys")} << kNoCamera;
}

void TestBandStartup::cameraTestWithoutTheCamera()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    if (!km::CameraSource::listCameras().isEmpty())
        QSKIP("this machine has a camera; the test of one without is what is checked here");
    // No display either way, so the run does not depend on the machine's screens.
    const ProcessResult run = runInTree(arguments + QStringList {QStringLiteral("--band-config"), kFixture},
                                        {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"),
                                         QStringLiteral("QT_QPA_PLATFORM")});
    KM_SKIP_UNLESS_RUN(run);
    QVERIFY(!run.crashed);
    // A camera that is not there ends the run with 3, unlike profile problems, which leave the
    // exit code at 0.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(lines(run.out), QStringList {kBanner});
    QStringList err = lines(run.err);
    // The row with --band nope also prints the warning about the unknown band. It is removed so
    // that one comparison fits all rows: exactly one error line must remain.
    err.removeIf([](const QString &line) { return line.startsWith(QLatin1String("band profiles: ")); });
    QCOMPARE(err, QStringList {error});
}

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included after it, at the end.
KM_TEST(TestBandStartup, "tst_bandstartup")

#include "tst_bandstartup.moc"
