/*
 * Checks how the wall's settings are settled from competing sources: command line options,
 * tonight's venue setup, the band profiles and the show. Each case builds a temporary folder of
 * real files, parses an option list, calls fillWallSettings from inside that folder, and compares
 * both the resulting settings and the exact lines said on standard error. The table-driven test
 * covers splash, fade and overlay, with "%R" in its rows standing for the folder, whose name is
 * known when the row runs. A second test covers window, screen, canvas, band and camera values in
 * two calls, one with a band and no setup, one the other way round.
 */
#include "kmtest.h"
#include "capture.h"

#include "app/commandline.h"
#include "app/runoptions.h"
#include "app/wallsetup.h"
#include "show/bandprofiles.h"
#include "show/show.h"
#include "ui/uicore/venuesetup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace km;

namespace {

// "acme" names pictures that WallMachine writes, "lost" names two it does not, so picking "lost"
// exercises the fall to the next source. The band's "drums" and the machine's "Drums" differ in
// case on purpose: the camera checks below expect them to count as one name.
const QByteArray kBands = R"({
  "fade_ms": 600,
  "bands": [
    {"id": "acme", "name": "ACME Live", "splash": "band.png", "overlay": "logo.png",
     "cameras": {"drums": "/dev/video7"}},
    {"id": "lost", "name": "Lost Files", "splash": "gone.png", "overlay": "gone-logo.png"}
  ],
  "cameras": {"Drums": "Machine Drums", "stage": "2"}
})";

// False when the file cannot be opened or takes fewer bytes than given, so calls can be chained
// with && into one verdict.
bool writeFile(const QString &path, const QByteArray &data)
{
    // QFile does not create missing folders, so the parent is made first. A failure here shows up
    // as the open failing.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A machine with an option splash, a band folder and a show folder, all files real.
struct WallMachine {
    // Members are initialised in the order they are declared, and each one below uses those above
    // it, so this order must stay. The folder is deleted with the struct, which therefore has to
    // outlive every check on its files.
    QTemporaryDir dir;
    QString root = dir.path();
    QString showFolder = root + QStringLiteral("/show");
    // Stops at the first write that fails, so a test must check this before it relies on any of
    // the files. outside.png sits one level above the show folder, as the target for a show path
    // that climbs out.
    bool ok = writeFile(root + QStringLiteral("/opt.png"), "p") && writeFile(root + QStringLiteral("/outside.png"), "p")
        && writeFile(root + QStringLiteral("/bands/bands.json"), kBands)
        && writeFile(root + QStringLiteral("/bands/band.png"), "p") && writeFile(root + QStringLiteral("/bands/logo.png"), "p")
        && writeFile(showFolder + QStringLiteral("/assets/splash.mp4"), "v");

    // Reads bands.json afresh on each call, so a band picked for one case cannot carry over to
    // another. An empty name stands for no band: the machine's own fade and cameras still apply.
    BandProfiles bands(const QString &band)
    {
        BandProfiles profiles = readBandProfiles(root + QStringLiteral("/bands/bands.json"), QString());
        profiles.pickBand(band);
        return profiles;
    }
};

// The show's own splash, as "bundle.json" would give it.
struct ShowSplash {
    QString file; // empty: none; "%R" stands for the fixture's folder
    bool loop = true;
    bool fill = false;
    double fadeMs = -1; // below 0: not given
};

// With an empty file name the splash part keeps the defaults of Show, and the loop, fit and fade
// given here are dropped.
Show showWith(const ShowSplash &splash, const QString &root)
{
    Show show;
    if (!splash.file.isEmpty()) {
        show.splash.present = true;
        // replace() changes the string it is called on, so it works on a copy of the const
        // argument.
        show.splash.file = QString(splash.file).replace(QLatin1String("%R"), root);
        show.splash.loop = splash.loop;
        show.splash.fit.fit = splash.fill ? PictureFit::Fill : PictureFit::Fit;
        // The flag is what tells a fade of 0 from none given: 0 sets it, -1 leaves it false
        // although the -1 is still copied below.
        show.splash.hasFadeMs = splash.fadeMs >= 0;
        show.splash.fadeMs = splash.fadeMs;
    }
    return show;
}

} // namespace

// Lets a ShowSplash travel through the test table as a column. The macro has to stand outside any
// namespace and after the complete type.
Q_DECLARE_METATYPE(ShowSplash)

class TestWallSetup : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once
    // per row.
    void splashFadeAndOverlay_data();
    void splashFadeAndOverlay();
    void recordFromOptionsShowAndBand();
};

// Values in a row are matched to columns by position and must have the column's exact type, which
// is why the fades are written -2.0 and the key modes are cast to int. A new column needs a value
// in every row and a QFETCH in the test.
void TestWallSetup::splashFadeAndOverlay_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("band");
    // -1 is a setup that exists but gives no fade; 0 or more is its fade in milliseconds.
    QTest::addColumn<double>("setupFade");  // -2: headless, no setup at all
    QTest::addColumn<bool>("setupOverlay");
    QTest::addColumn<ShowSplash>("showSplash");
    QTest::addColumn<QString>("splash");    // "%R" = the fixture's folder
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<double>("splashFade");
    QTest::addColumn<double>("fade");
    QTest::addColumn<int>("keyMode");
    QTest::addColumn<QString>("overlay");
    QTest::addColumn<QStringList>("said");  // standard error, in order

    // Loop, fit and fade all differ from what the other sources yield (true, false, -1), so a row
    // shows whether the show's values came along with its file or leaked into another source's
    // splash.
    const ShowSplash ownSplash {QStringLiteral("assets/splash.mp4"), false, true, 250};
    const QString bandLogo = QStringLiteral("%R/bands/logo.png");

    // The splash choice.
    QTest::newRow("option beats band and show")
        << QStringList {"--splash", "opt.png"} << "acme" << -2.0 << true << ownSplash << "%R/opt.png" << "--splash"
        << true << false << -1.0 << 600.0 << int(KeyAlpha) << bandLogo << QStringList();
    // The relative name is looked up in the current folder, and the line said names the full path.
    // The search then goes on to the band, not straight to the show.
    QTest::newRow("missing option: the band's")
        << QStringList {"--splash", "missing.png"} << "acme" << -2.0 << true << ownSplash << "%R/bands/band.png"
        << "band profile" << true << false << -1.0 << 600.0 << int(KeyAlpha) << bandLogo
        << QStringList {"splash: %R/missing.png is not there; trying the next one"};
    // /dev/zero exists, so a test for existence alone would let it through; the splash has to be a
    // regular file.
    QTest::newRow("a device as the option: the band's")
        << QStringList {"--splash", "/dev/zero"} << "acme" << -2.0 << true << ownSplash << "%R/bands/band.png"
        << "band profile" << true << false << -1.0 << 600.0 << int(KeyAlpha) << bandLogo
        << QStringList {"splash: /dev/zero is not a regular file; trying the next one"};
    // The band is asked before the show, hence the line about gone.png. The overlay has no further
    // source to fall to, so its file ends empty while the key mode stays alpha.
    QTest::newRow("show's own wins with its loop, fit and fade")
        << QStringList() << "lost" << -2.0 << true << ownSplash << "%R/show/assets/splash.mp4" << "this show" << false
        << true << 250.0 << 600.0 << int(KeyAlpha) << ""
        << QStringList {"splash: %R/bands/gone.png is not there; trying the next one",
                        "overlay: %R/bands/gone-logo.png is not there; the wall runs without one"};
    // Dots in the path are allowed as long as it stays inside the show folder, and the result is
    // the tidied path.
    QTest::newRow("show's own without a fade")
        << QStringList() << "" << -2.0 << true << ShowSplash {QStringLiteral("./assets/../assets/splash.mp4"), true, false, -1}
        << "%R/show/assets/splash.mp4" << "this show" << true << false << -1.0 << 600.0 << int(KeyAlpha) << ""
        << QStringList();
    // opt.png is really there, so it is the absolute path that rules it out. Nothing is said, and
    // the show's loop, fit and fade are dropped with the file.
    QTest::newRow("absolute show splash never used nor named")
        << QStringList() << "" << -2.0 << true << ShowSplash {QStringLiteral("%R/opt.png"), false, true, 250} << ""
        << "placeholder" << true << false << -1.0 << 600.0 << int(KeyAlpha) << "" << QStringList();
    // From show/assets, two steps up reach the fixture's folder, where outside.png exists; the
    // climb rules it out, not a missing file.
    QTest::newRow("climbing show splash never used nor named")
        << QStringList() << "" << -2.0 << true << ShowSplash {QStringLiteral("assets/../../outside.png"), false, true, 250}
        << "" << "placeholder" << true << false << -1.0 << 600.0 << int(KeyAlpha) << "" << QStringList();
    // Unlike the two rows above, a path that stays inside the show folder is named when its file
    // is missing.
    QTest::newRow("missing show splash said")
        << QStringList() << "" << -2.0 << true << ShowSplash {QStringLiteral("assets/none.png"), false, true, 250} << ""
        << "placeholder" << true << false << -1.0 << 600.0 << int(KeyAlpha) << ""
        << QStringList {"splash: %R/show/assets/none.png is not there; trying the next one"};
    QTest::newRow("nothing at all: placeholder, silent")
        << QStringList() << "" << -2.0 << true << ShowSplash() << "" << "placeholder" << true << false << -1.0 << 600.0
        << int(KeyAlpha) << "" << QStringList();

    // The fade: the band profiles', tonight's, then --fade.
    QTest::newRow("setup fade beats the band's")
        << QStringList() << "" << 300.0 << true << ShowSplash() << "" << "placeholder" << true << false << -1.0 << 300.0
        << int(KeyAlpha) << "" << QStringList();
    // Setup present, fade -1: the 600 ms from bands.json must survive rather than be overwritten
    // by the -1.
    QTest::newRow("setup without a fade leaves the band's")
        << QStringList() << "" << -1.0 << true << ShowSplash() << "" << "placeholder" << true << false << -1.0 << 600.0
        << int(KeyAlpha) << "" << QStringList();
    QTest::newRow("--fade beats the setup")
        << QStringList {"--fade", "120"} << "" << 300.0 << true << ShowSplash() << "" << "placeholder" << true << false
        << -1.0 << 120.0 << int(KeyAlpha) << "" << QStringList();
    // The line names 300, not 600, so the setup's fade has to be in place before the option is
    // read.
    QTest::newRow("bad --fade keeps the setup's")
        << QStringList {"--fade", "-5"} << "" << 300.0 << true << ShowSplash() << "" << "placeholder" << true << false
        << -1.0 << 300.0 << int(KeyAlpha) << ""
        << QStringList {"--fade wants a length in milliseconds; keeping 300 ms"};

    // The overlay.
    QTest::newRow("setup's overlay off: key none")
        << QStringList() << "acme" << -1.0 << false << ShowSplash() << "%R/bands/band.png" << "band profile" << true
        << false << -1.0 << 600.0 << int(KeyNone) << bandLogo << QStringList();
    // An explicit key on the command line brings back the overlay that tonight's setup switched
    // off in the row above.
    QTest::newRow("--overlay-key beats the setup's off")
        << QStringList {"--overlay-key", "alpha"} << "acme" << -1.0 << false << ShowSplash() << "%R/bands/band.png"
        << "band profile" << true << false << -1.0 << 600.0 << int(KeyAlpha) << bandLogo << QStringList();
    // The colour is accepted with spaces around it and moves the key from alpha to matte. The bad
    // key then keeps matte, so the colour must be handled before the key.
    QTest::newRow("colour turns matte, a bad key keeps it")
        << QStringList {"--overlay-colour", " #0f0 ", "--overlay-key", "glow"} << "acme" << -2.0 << true << ShowSplash()
        << "%R/bands/band.png" << "band profile" << true << false << -1.0 << 600.0 << int(KeyMatte) << bandLogo
        << QStringList {"--overlay-key wants alpha, matte or none; keeping matte"};
    // A rejected colour must not switch the key to matte: alpha stays. The lines come in the order
    // colour, placement.
    QTest::newRow("bad colour and placement name what is kept")
        << QStringList {"--overlay-colour", "nope", "--overlay-placement", "middle"} << "acme" << -2.0 << true
        << ShowSplash() << "%R/bands/band.png" << "band profile" << true << false << -1.0 << 600.0 << int(KeyAlpha)
        << bandLogo
        << QStringList {"--overlay-colour wants #RRGGBB or a plain colour name; keeping #00FF00",
                        "--overlay-placement wants full_frame, top_left, top_right, bottom_left or bottom_right; keeping "
                        "full_frame"};
    // A missing overlay option does not fall back to the band's logo, though logo.png is there;
    // the splash, by contrast, tries its next source.
    QTest::newRow("missing --overlay dropped with its line")
        << QStringList {"--overlay", "missing-logo.png"} << "acme" << -2.0 << true << ShowSplash() << "%R/bands/band.png"
        << "band profile" << true << false << -1.0 << 600.0 << int(KeyAlpha) << ""
        << QStringList {"overlay: %R/missing-logo.png is not there; the wall runs without one"};
    QTest::newRow("a device as --overlay dropped with its line")
        << QStringList {"--overlay", "/dev/zero"} << "acme" << -2.0 << true << ShowSplash() << "%R/bands/band.png"
        << "band profile" << true << false << -1.0 << 600.0 << int(KeyAlpha) << ""
        << QStringList {"overlay: /dev/zero is not a regular file; the wall runs without one"};
    QTest::newRow("--overlay replaces the band's file")
        << QStringList {"--overlay", "opt.png"} << "acme" << -2.0 << true << ShowSplash() << "%R/bands/band.png"
        << "band profile" << true << false << -1.0 << 600.0 << int(KeyAlpha) << "%R/opt.png" << QStringList();
}

// Runs one row: builds the fixture, fills the settings with standard error captured, then compares
// the lines and each setting.
void TestWallSetup::splashFadeAndOverlay()
{
    QFETCH(QStringList, options);
    QFETCH(QString, band);
    QFETCH(double, setupFade);
    QFETCH(bool, setupOverlay);
    QFETCH(ShowSplash, showSplash);
    QFETCH(QString, splash);
    QFETCH(QString, source);
    QFETCH(bool, loop);
    QFETCH(bool, fill);
    QFETCH(double, splashFade);
    QFETCH(double, fade);
    QFETCH(int, keyMode);
    QFETCH(QString, overlay);
    QFETCH(QStringList, said);

    WallMachine fixture;
    QVERIFY(fixture.ok);
    // Takes its text by value, so the fetched row data stays as it was; text without "%R" passes
    // through unchanged.
    const auto rooted = [&](QString text) { return text.replace(QLatin1String("%R"), fixture.root); };
    CommandLine commandLine;
    QVERIFY(commandLine.parse(QStringList {QStringLiteral("kelmarra-player"), QStringLiteral("--video")} + options, nullptr));
    const RunOptions runOptions = readRunOptions(commandLine, false);
    ui::VenueSetup running;
    running.fadeMs = setupFade;
    running.overlay = setupOverlay;
    const BandProfiles bands = fixture.bands(band);
    const Show show = showWith(showSplash, fixture.root);

    // Rows give names such as "opt.png" without a folder, which resolve against the current one.
    QVERIFY(QDir::setCurrent(fixture.root));
    WallSettings wall;
    QStringList err;
    {
        test::StreamCapture capture(stderr);
        // -1.5 lies between the two markers: -2 passes no setup at all, -1 passes one without a
        // fade.
        wall = fillWallSettings(commandLine, runOptions, setupFade < -1.5 ? nullptr : &running, bands, show,
                                fixture.showFolder);
        err = capture.takeLines();
    }
    // Leaves the fixture's folder before it is deleted, and before the comparisons, since a
    // failing QCOMPARE returns at once and would skip this.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));

    QStringList expectedSaid;
    for (const QString &line : said)
        expectedSaid << rooted(line);
    // Compares whole lists, so a missing, extra or reordered line fails as well as a wrong one.
    QCOMPARE(err, expectedSaid);
    QCOMPARE(wall.setup.splashFile, rooted(splash));
    QCOMPARE(wall.splashSource, source);
    QCOMPARE(wall.setup.splashLoop, loop);
    QCOMPARE(wall.setup.splashFit, fill ? PictureFit::Fill : PictureFit::Fit);
    QCOMPARE(wall.setup.splashFadeMs, splashFade);
    QCOMPARE(wall.setup.fadeMs, fade);
    QCOMPARE(int(wall.setup.overlay.key.mode), keyMode);
    QCOMPARE(wall.setup.overlay.file, rooted(overlay));
}

// The first call has a band and a valid show screen but no setup; the second has a setup but
// neither band nor screen.
void TestWallSetup::recordFromOptionsShowAndBand()
{
    WallMachine fixture;
    QVERIFY(fixture.ok);
    Show show;
    show.screen.valid = true;
    show.screen.width = 16;
    show.screen.height = 9;

    CommandLine commandLine;
    QVERIFY(commandLine.parse({"kelmarra-player", "--video", "--video-windowed", "--video-screen", "-3", "--preview",
                               "--video-stats", "--gl-es", "--camera-warmup", "x"},
                              nullptr));
    WallSettings wall;
    QStringList err;
    {
        test::StreamCapture capture(stderr);
        wall = fillWallSettings(commandLine, readRunOptions(commandLine, false), nullptr, fixture.bands("acme"), show,
                                fixture.showFolder);
        err = capture.takeLines();
    }
    QCOMPARE(err, QStringList {"--camera-warmup wants a length in milliseconds; keeping 3000 ms"});
    const VideoLayerSetup &setup = wall.setup;
    QVERIFY(setup.windowed && setup.timing && setup.glEs);
    // The -3 on the command line comes out as -1, with no line said about it.
    QCOMPARE(setup.screen, -1);
    QCOMPARE(setup.title, QStringLiteral("Kelmarra - previewing from Ostrabell"));
    QCOMPARE(setup.canvasWidth, 16);
    QCOMPARE(setup.canvasHeight, 9);
    QCOMPARE(setup.bandId, QStringLiteral("acme"));
    QCOMPARE(setup.bandName, QStringLiteral("ACME Live"));
    QCOMPARE(setup.cameraWarmupMs, 3000.0);
    // The band's cameras first, then the machine's that the band does not name.
    QCOMPARE(setup.bandCameras.size(), 2);
    // Three entries become two: the band's "drums" hides the machine's "Drums" despite the
    // capital, and "stage" is added after it.
    QCOMPARE(setup.bandCameras.at(0).name, QStringLiteral("drums"));
    QCOMPARE(setup.bandCameras.at(0).device, QStringLiteral("/dev/video7"));
    QCOMPARE(setup.bandCameras.at(1).name, QStringLiteral("stage"));

    // No band, tonight's window and screen, a valid warm-up; the machine's cameras alone.
    QVERIFY(commandLine.parse({"kelmarra-player", "--ui", "--camera-warmup", "500"}, nullptr));
    // The same CommandLine is parsed again, and nothing of the first parse may linger: the empty
    // title checked below would catch a leftover --preview.
    RunOptions options = readRunOptions(commandLine, false);
    ui::VenueSetup running;
    running.wall = true;
    running.wallWindowed = true;
    running.wallScreen = 2;
    // Has to run before fillWallSettings, which is handed the options this call changes.
    takeRunningSetup(running, &options);
    {
        test::StreamCapture capture(stderr);
        wall = fillWallSettings(commandLine, options, &running, fixture.bands(QString()), Show(), fixture.showFolder);
        err = capture.takeLines();
    }
    QVERIFY(err.isEmpty());
    QVERIFY(wall.setup.windowed);
    QCOMPARE(wall.setup.screen, 2);
    QVERIFY(wall.setup.title.isEmpty() && wall.setup.bandId.isEmpty());
    // A default Show has no valid screen, so the canvas width stays 0 instead of the 16 from
    // before.
    QCOMPARE(wall.setup.canvasWidth, 0);
    QCOMPARE(wall.setup.cameraWarmupMs, 500.0);
    QCOMPARE(wall.setup.bandCameras.size(), 2);
    // With no band to hide it, the machine's "Drums" is back under its own spelling.
    QCOMPARE(wall.setup.bandCameras.at(0).name, QStringLiteral("Drums"));
}

KM_TEST(TestWallSetup, "tst_wallsetup")
#include "tst_wallsetup.moc"
