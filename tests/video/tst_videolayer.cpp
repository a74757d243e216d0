// The video layer on a real wall: a song's video and cues following the show clock and its
// jumps, keyed cues, a missing clip, a camera nobody named, the fades at start and stop, the
// placeholder splash, a splash that will not decode and an overlay above everything. Checked
// by reading the drawn frames back.

#include "pagewriter.h"
#include "walltest.h"

#include "show/json.h"
#include "show/song.h"
#include "video/camerasource.h"
#include "platform/framememory.h"
#include "video/websource.h"
#include "video/videolayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/stat.h>

using namespace km;

namespace {

const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kMagenta(255, 0, 255);
const QColor kWhite(255, 255, 255);
const QColor kNearBlack(10, 10, 12);
const QPoint kCentre(320, 180);

Song songFrom(const char *json)
{
    QString error;
    const JsonValue value = parseJson(QByteArray(json), &error);
    Q_ASSERT(error.isEmpty());
    return parseSong(value);
}

// The 12 s test song: a looping video of four colours a second each, a magenta cue for two
// seconds, a green-screen cue, a cue whose clip is missing and a camera cue.
const char kTestSong[] = R"({
  "song_id": "wall", "title": "Wall", "song_select": 1,
  "cues": [{"time_ms": 0, "look": "x", "duration_ms": 12000}],
  "song_video": {"file": "steps.mp4", "loop": true},
  "video_cues": [
    {"time_ms": 2000, "file": "magenta.mp4", "duration_ms": 2000},
    {"time_ms": 5000, "file": "keyed.mp4", "key_colour": "#00ff00"},
    {"time_ms": 7000, "file": "clips/nope.mp4"},
    {"time_ms": 9000, "source": {"kind": "camera", "name": "drums"}}
  ]
})";

// Cue 0 shows magenta.mp4 (3 s) until cueMs, then cue 1 steps.mp4 on the same slot; no fades.
Song magentaThenSteps(int cueMs)
{
    return songFrom(QStringLiteral(R"({"video_cues": [
        {"time_ms": 0, "file": "magenta.mp4", "duration_ms": %1, "fade_in_ms": 0, "fade_out_ms": 0},
        {"time_ms": %1, "file": "steps.mp4", "fade_in_ms": 0}]})")
                        .arg(cueMs)
                        .toUtf8()
                        .constData());
}

int countStarting(const QStringList &lines, const QString &head)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.startsWith(head) ? 1 : 0;
    return count;
}

bool near(const QColor &seen, const QColor &want, int tolerance = 16)
{
    return qAbs(seen.red() - want.red()) <= tolerance && qAbs(seen.green() - want.green()) <= tolerance
        && qAbs(seen.blue() - want.blue()) <= tolerance;
}

} // namespace

class TestVideoLayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void songVideoAndCuesFollowTheClock();
    void wallFadesInFromBlack();
    void badSplashFallsBackAndOverlayStaysOnTop();
    void cameraWarmsUpAheadOfItsCue();
    void pageSlotFollowsTheBus();
    void filesAShowNames_data();
    void filesAShowNames();
    void aFailedClipFailsOnce();
    void aShortClipLeavesItsSlotReady();
    void theLastClipNeverFlashes();

private:
    VideoLayerSetup windowedSetup() const;
    // Ticks the layer as the player would, with the song time running on from fromMs, for ms.
    static void playOn(VideoLayer &layer, double fromMs, int ms);
    // Arms a one-minute song and starts it as the player's "play" does; the next tick plays.
    static void armAndPlay(VideoLayer &layer, const Song &song);
    bool startLayer(VideoLayer &layer, QString *error);
    QString m_why;
    QTemporaryDir m_show;
};

void TestVideoLayer::initTestCase()
{
    if (!km::test::haveGui())
        return;
    QVERIFY(m_show.isValid());
    m_why = km::test::makeWallShowClips(m_show.path());
}

VideoLayerSetup TestVideoLayer::windowedSetup() const
{
    VideoLayerSetup setup;
    setup.windowed = true;
    setup.fadeMs = 400;
    setup.timing = true;
    return setup;
}

bool TestVideoLayer::startLayer(VideoLayer &layer, QString *error)
{
    if (!layer.start(error))
        return false;
    layer.window()->resize(640, 360);
    QElapsedTimer clock;
    clock.start();
    while (layer.compositor.pixelSize() != QSize(640, 360) || !layer.window()->isExposed()) {
        if (clock.elapsed() > 5000) {
            *error = QStringLiteral("the wall's window did not come up at 640 x 360");
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

void TestVideoLayer::playOn(VideoLayer &layer, double fromMs, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        layer.tick(fromMs + double(clock.nsecsElapsed()) / 1e6);
        QTest::qWait(20);
    }
}

void TestVideoLayer::armAndPlay(VideoLayer &layer, const Song &song)
{
    layer.armSong(song, 60000);
    layer.resetSongLevel();
    layer.seekPending = true;
}

void TestVideoLayer::songVideoAndCuesFollowTheClock()
{
    KM_SKIP_UNLESS_GUI();
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    VideoLayer layer(m_show.path(), windowedSetup());
    QStringList lines;
    layer.logSink = [&lines](const QString &line) { lines << line; };
    QCOMPARE(layer.wallText, QStringLiteral("idle"));
    QString error;
    QVERIFY2(startLayer(layer, &error), qPrintable(error));
    QCOMPARE(layer.wallText, QStringLiteral("splash"));

    layer.armSong(songFrom(kTestSong), 12000);
    QCOMPARE(countStarting(lines, QStringLiteral("video cue 3: this rig has no cameras named yet")), 1);
    QVERIFY2(lines.last().endsWith(QStringLiteral("; the layer beneath it holds")), qPrintable(lines.last()));

    // A tick before play changes nothing.
    layer.tick(500);
    QCOMPARE(layer.wallText, QStringLiteral("splash"));

    const auto jumpTo = [&layer](double ms) {
        layer.resetSongLevel();
        layer.seekPending = true;
        layer.tick(ms);
    };
    QColor seen;
    jumpTo(500);
    QCOMPARE(layer.wallText, QStringLiteral("song video (steps.mp4)"));
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kRed, 8000, &seen), qPrintable(km::test::colourText(seen)));
    // A jump seeks the clip that stays up. Yellow is one second in four of the looping clip:
    // the wait spans the next loop's yellow too, for a machine that is slow to draw the first.
    jumpTo(1500);
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kYellow, 8000, &seen), qPrintable(km::test::colourText(seen)));

    jumpTo(2500);
    QCOMPARE(layer.wallText, QStringLiteral("cue 0 (magenta.mp4)"));
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kMagenta, 8000, &seen), qPrintable(km::test::colourText(seen)));

    // The cue has ended; the song video has reported its 4 s and loops: 4500 is 500 in (the
    // wait spans the next loop's red too).
    jumpTo(4500);
    QCOMPARE(layer.wallText, QStringLiteral("song video (steps.mp4)"));
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kRed, 8000, &seen), qPrintable(km::test::colourText(seen)));

    // The green of the keyed cue is gone: its white square over the song video's yellow.
    jumpTo(5500);
    QCOMPARE(layer.wallText, QStringLiteral("cue 1 (keyed.mp4)"));
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kWhite, 8000, &seen), qPrintable(km::test::colourText(seen)));
    QVERIFY2(km::test::waitForPixel(layer.compositor, QPoint(120, 180), kYellow, 8000, &seen),
             qPrintable(km::test::colourText(seen)));

    // A missing clip is said once; what lies beneath holds.
    jumpTo(7000);
    layer.tick(7040);
    jumpTo(7100);
    QCOMPARE(lines.filter(QStringLiteral("video cue 2 file is missing (clips/nope.mp4); the splash holds the wall")).size(), 1);
    // The keyed clip has reported its 3 s: without a duration the cue lasts that long.
    QCOMPARE(layer.wallText, QStringLiteral("cue 1 (keyed.mp4)"));

    const QRegularExpression stats(QStringLiteral(
        R"(^video wall: \d+\.\d fps, \d+ layers? up, \d+\.\d\d ms compositing, \d+\.\d\d ms waiting on sources(, \d+ late frames?)? \(\d+ frames on OpenGL.*\)$)"));
    QVERIFY2(stats.match(layer.statsLine()).hasMatch(), qPrintable(layer.statsLine()));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ fps$")).match(layer.fpsText()).hasMatch(), qPrintable(layer.fpsText()));

    // A stop fades the song's video out over 400 ms and leaves the placeholder splash.
    layer.fadeOutSongVideo();
    // The fade's timer runs on this thread: a loaded machine can keep it from its last step
    // past any fixed wait.
    QTRY_COMPARE_WITH_TIMEOUT(layer.wallText, QStringLiteral("splash"), 10000);
    QVERIFY2(km::test::waitForPixel(layer.compositor, QPoint(320, 300), kNearBlack, 3000, &seen),
             qPrintable(km::test::colourText(seen)));
    const QImage frame = km::test::readFrame(layer.compositor);
    QVERIFY(!frame.isNull());
    // The name sits centred just above the middle: lighter pixels there, none at the sides.
    int lit = 0;
    for (int y = 150; y < 180; ++y)
        for (int x = 0; x < 640; ++x)
            if (frame.pixelColor(x, y).blue() > 40)
                lit += x > 200 && x < 440 ? 1 : -1000;
    // The layer's own lines say whether the placeholder failed or was never put back.
    QVERIFY2(lit > 20, qPrintable(QString::number(lit) + QStringLiteral("; the layer said: ") + lines.join(QStringLiteral(" | "))));
    QVERIFY(near(frame.pixelColor(kCentre.x(), 220), kNearBlack, 3));
}

void TestVideoLayer::wallFadesInFromBlack()
{
    KM_SKIP_UNLESS_GUI();
    QTemporaryDir dir;
    const QString white = dir.filePath(QStringLiteral("white.png"));
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QVERIFY(picture.save(white, "PNG"));
    // The fade runs on the clock from the start, but the splash is a picture put up as a clip,
    // which a machine loaded to twice its cores and more shows seconds later (over three seen):
    // a fade of ten seconds still has most of its way to go by then, where one of two was all
    // but over and the wall cut from black to nearly white.
    const double fadeMs = 10000;
    VideoLayerSetup setup = windowedSetup();
    setup.splashFile = white;
    setup.splashFadeMs = fadeMs;
    VideoLayer layer(dir.path(), setup);
    QElapsedTimer sinceStart;
    QString error;
    sinceStart.start();
    QVERIFY2(layer.start(&error), qPrintable(error));
    const qint64 started = sinceStart.elapsed();
    // Fresh pictures through the fade, each asked for and then taken. The level never runs
    // ahead of a fade begun at the start, never climbs faster than the fade from black to white
    // (a picture asked for after another is drawn after it), and is seen partway: a fade, not
    // a cut. When the fade begins and how evenly it is drawn is for the machine's load to say.
    struct Sample {
        qint64 asked;
        qint64 taken;
        double level;
    };
    QList<Sample> samples;
    while (sinceStart.elapsed() < started + qint64(fadeMs) + 20000 && (samples.isEmpty() || samples.last().level < 0.99)) {
        const qint64 asked = sinceStart.elapsed();
        layer.compositor.requestFrameImage();
        QImage frame;
        while (!layer.compositor.takeFrameImage(&frame) && sinceStart.elapsed() < asked + 5000)
            QTest::qWait(2);
        if (!frame.isNull())
            samples.append({asked, sinceStart.elapsed(), frame.pixelColor(frame.width() / 2, frame.height() / 2).red() / 255.0});
        // A hundredth of the fade between pictures: each read back costs the drawing thread.
        QTest::qWait(int(fadeMs / 100));
    }
    QString story;
    for (const Sample &s : samples)
        story += QStringLiteral(" %1..%2 ms: %3").arg(s.asked).arg(s.taken).arg(s.level, 0, 'f', 2);
    QVERIFY2(!samples.isEmpty(), "no frame in time");
    bool partway = false;
    for (qsizetype j = 0; j < samples.size(); ++j) {
        partway = partway || (samples.at(j).level > 0.1 && samples.at(j).level < 0.9);
        QVERIFY2(samples.at(j).level <= samples.at(j).taken / fadeMs + 0.06, qPrintable(story));
        for (qsizetype i = 0; i < j; ++i)
            // Two levels' own rounding, a frame drawn at either end of its wait, and a picture
            // taken on a loaded machine that was drawn long before it was asked for (0.47 after
            // stale 0.00s for 600 ms, beside a suite run twice over the cores): under a half,
            // still far from a cut, which goes from nothing to all in one picture and which the
            // bound above (never ahead of the fade) rules out by itself.
            QVERIFY2(samples.at(j).level - samples.at(i).level <= (samples.at(j).taken - samples.at(i).asked) / fadeMs + 0.5,
                     qPrintable(story));
    }
    QVERIFY2(partway, qPrintable(story));
    QColor seen;
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kWhite, 3000, &seen), qPrintable(km::test::colourText(seen)));
}

void TestVideoLayer::badSplashFallsBackAndOverlayStaysOnTop()
{
    KM_SKIP_UNLESS_GUI();
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    QTemporaryDir dir;
    const QString noise = dir.filePath(QStringLiteral("noise.png"));
    QVERIFY(km::test::writeNoiseFile(noise, 27));
    const QString logo = dir.filePath(QStringLiteral("logo.png"));
    QVERIFY(km::test::writeRedLogo(logo));

    VideoLayerSetup setup = windowedSetup();
    setup.splashFile = noise;
    setup.overlay.file = logo;
    setup.overlay.placement.corner = CornerTopRight;
    VideoLayer layer(m_show.path(), setup);
    QStringList lines;
    layer.logSink = [&lines](const QString &line) { lines << line; };
    QString error;
    QVERIFY2(startLayer(layer, &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(countStarting(lines, QStringLiteral("the splash file (%1) failed: ").arg(noise)), 1, 30000);
    QVERIFY2(lines.last().endsWith(QStringLiteral("; falling back to the placeholder")), qPrintable(lines.last()));
    QColor seen;
    QVERIFY2(km::test::waitForPixel(layer.compositor, QPoint(320, 300), kNearBlack, 5000, &seen),
             qPrintable(km::test::colourText(seen)));

    // A magenta cue over the whole wall, and the overlay still on top in its corner:
    // 20 % of 640 wide, 4 % in from the top and the right.
    layer.armSong(songFrom(R"({"video_cues": [{"time_ms": 0, "file": "magenta.mp4"}]})"), 12000);
    layer.resetSongLevel();
    layer.seekPending = true;
    layer.tick(1000); // past the cue's default fade-in
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kMagenta, 8000, &seen), qPrintable(km::test::colourText(seen)));
    QVERIFY2(km::test::waitForPixel(layer.compositor, QPoint(550, 90), kRed, 3000, &seen),
             qPrintable(km::test::colourText(seen)));
    QVERIFY2(km::test::waitForPixel(layer.compositor, QPoint(470, 90), kMagenta, 3000, &seen),
             qPrintable(km::test::colourText(seen)));
    QTest::qWait(500);
    QCOMPARE(countStarting(lines, QStringLiteral("the splash file")), 1);
}

// A camera cue at 10 s with a 3 s warm-up: the camera goes up unseen on a free cue slot at
// 7 s and is shown there at 10 s without being opened again. The camera here never answers,
// which the layer says once; a second Camera command would make it say so again.
void TestVideoLayer::cameraWarmsUpAheadOfItsCue()
{
    KM_SKIP_UNLESS_GUI();
    QTemporaryDir dir;
    CameraDevice drumCam;
    drumCam.number = 0;
    drumCam.name = QStringLiteral("Drum Cam");
    drumCam.path = dir.filePath(QStringLiteral("video7"));
    drumCam.api = CameraApiVideo4Linux;
    VideoLayerSetup setup = windowedSetup();
    setup.bandCameras = {CameraName {QStringLiteral("drums"), QStringLiteral("Drum Cam")}};
    setup.cameraWarmupMs = 3000;
    VideoLayer layer(dir.path(), setup);
    layer.cameraLister = [drumCam] { return QList<CameraDevice> {drumCam}; };
    QStringList lines;
    layer.logSink = [&lines](const QString &line) { lines << line; };
    QString error;
    QVERIFY2(layer.start(&error), qPrintable(error));
    layer.armSong(songFrom(R"({"video_cues": [{"time_ms": 10000, "source": {"kind": "camera", "name": "drums"}}]})"),
                  std::numeric_limits<double>::infinity());
    QCOMPARE(lines, QStringList {QStringLiteral(
                        "video cue 0 is the \"drums\" camera: Drum Cam on this rig; it opens 3 seconds before the cue")});
    layer.resetSongLevel();
    layer.seekPending = true;
    layer.tick(6900);
    QTest::qWait(100);
    QCOMPARE(layer.compositor.layerStatus(SlotCueA).what, QString());

    const QString url = CameraSource::cameraUrl(drumCam);
    layer.tick(7000);
    QTRY_COMPARE(layer.compositor.layerStatus(SlotCueA).what, url);
    QCOMPARE(layer.wallText, QStringLiteral("splash")); // up at level 0
    const QString waiting = QStringLiteral("the \"drums\" camera (Drum Cam) has no picture for video cue 0: the camera did not answer");
    QTRY_COMPARE_WITH_TIMEOUT(countStarting(lines, waiting), 1, 30000);

    layer.tick(10000);
    layer.tick(10200); // halfway up its default fade
    QCOMPARE(layer.wallText, QStringLiteral("cue 0 (drums camera)"));
    QTest::qWait(1500);
    QCOMPARE(layer.compositor.layerStatus(SlotCueA).what, url);
    QCOMPARE(countStarting(lines, waiting), 1);
}

// The stage app's page on its slot: hidden until the bus gives it an opacity, shown and hidden
// at once or faded, and faded out when the engine's health goes.
void TestVideoLayer::pageSlotFollowsTheBus()
{
    KM_SKIP_UNLESS_GUI();
    const QString name = km::test::freshName();
    FrameMemory maker;
    QString error;
    QVERIFY(maker.make(name, 320, 180, &error));
    km::test::Writer writer;
    QVERIFY(writer.start());
    QCOMPARE(writer.send("open " + name.toUtf8()), QByteArray("ok"));
    QCOMPARE(writer.send("fill 0 0 255 255"), QByteArray("ok"));
    QCOMPARE(writer.send("publish"), QByteArray("ok"));

    QTemporaryDir dir;
    VideoLayer layer(dir.path(), windowedSetup());
    QVERIFY(!layer.startWebSlot(name, QStringLiteral("app"))); // not before the wall is up
    QVERIFY2(startLayer(layer, &error), qPrintable(error));
    QVERIFY(!layer.startWebSlot(QString(), QStringLiteral("app")));
    QVERIFY(layer.startWebSlot(name, QStringLiteral("app")));
    const QColor blue(0, 0, 255);
    const QPoint spot(320, 330); // below the placeholder's name
    QColor seen;
    QTRY_VERIFY_WITH_TIMEOUT(layer.webState->frames.load() > 0, 30000);
    QVERIFY2(km::test::waitForPixel(layer.compositor, spot, kNearBlack, 3000, &seen), qPrintable(km::test::colourText(seen)));

    layer.setWebOpacity(1.5, 0); // taken as 1, at once
    QVERIFY2(km::test::waitForPixel(layer.compositor, spot, blue, 3000, &seen), qPrintable(km::test::colourText(seen)));
    layer.setWebVisible(false);
    QVERIFY2(km::test::waitForPixel(layer.compositor, spot, kNearBlack, 3000, &seen), qPrintable(km::test::colourText(seen)));
    layer.setWebVisible(true);
    QVERIFY2(km::test::waitForPixel(layer.compositor, spot, blue, 3000, &seen), qPrintable(km::test::colourText(seen)));
    layer.setWebOpacity(-2, 0); // taken as 0
    QVERIFY2(km::test::waitForPixel(layer.compositor, spot, kNearBlack, 3000, &seen), qPrintable(km::test::colourText(seen)));

    // A health fade over 1000 ms: partway down after 500, gone after it, the visibility untouched.
    layer.setWebOpacity(1, 0);
    QVERIFY2(km::test::waitForPixel(layer.compositor, spot, blue, 3000, &seen), qPrintable(km::test::colourText(seen)));
    // The first picture that has begun to fade is partway down (not gone at once), and no lower
    // than the fade's pace allows by the time it was read; a busy machine only draws it later.
    QElapsedTimer fade;
    fade.start();
    layer.setWebHealth(false, 1000);
    int level = 255;
    qint64 at = 0;
    while (level >= 230 && fade.elapsed() < 10000) {
        const QImage frame = km::test::readFrame(layer.compositor);
        at = fade.elapsed();
        if (!frame.isNull())
            level = frame.pixelColor(spot).blue();
    }
    QVERIFY2(level < 230 && level > 20 && level > 255 * (1 - at / 1000.0) - 40,
             qPrintable(QStringLiteral("%1 at %2 ms").arg(level).arg(at)));
    QVERIFY2(km::test::waitForPixel(layer.compositor, spot, kNearBlack, 3000, &seen), qPrintable(km::test::colourText(seen)));
    layer.setWebHealth(true, 0);
    QVERIFY2(km::test::waitForPixel(layer.compositor, spot, blue, 3000, &seen), qPrintable(km::test::colourText(seen)));
}

void TestVideoLayer::filesAShowNames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("bandFile"); // tonight's band's variant of file; empty: none
    QTest::addColumn<QString>("played");   // relative to the show; empty: nothing put up
    QTest::addColumn<QString>("said");     // the one line said; empty: none
    QTest::newRow("inside the show") << "clips/intro.mp4" << "" << "clips/intro.mp4" << "";
    QTest::newRow("cleaned inside the show") << "clips/../clips/./intro.mp4" << "" << "clips/intro.mp4" << "";
    QTest::newRow("missing") << "clips/gone.mp4" << "" << ""
                             << "this song's video file is missing (clips/gone.mp4); the splash holds the wall";
    QTest::newRow("out of the show") << "../x.mp4" << "" << ""
                                     << "this song's video has an invalid file path \"../x.mp4\"; the splash holds the wall";
    QTest::newRow("absolute") << "/etc/passwd" << "" << ""
                              << "this song's video has an invalid file path \"/etc/passwd\"; the splash holds the wall";
    QTest::newRow("another machine's disk") << "C:/x.mp4" << "" << ""
                                            << "this song's video has an invalid file path \"C:/x.mp4\"; the splash holds the wall";
    QTest::newRow("a pipe") << "clips/pipe.mp4" << "" << ""
                            << "this song's video file is not a regular file (clips/pipe.mp4); the splash holds the wall";
    QTest::newRow("a device") << "clips/null.mp4" << "" << ""
                              << "this song's video file is not a regular file (clips/null.mp4); the splash holds the wall";
    QTest::newRow("a folder") << "clips" << "" << "" << "this song's video file is missing (clips); the splash holds the wall";
    QTest::newRow("a link out of the show")
        << "clips/out.mp4" << "" << ""
        << "this song's video file (clips/out.mp4) is a link that leads outside the show folder; the splash holds the wall";
    QTest::newRow("a link inside the show") << "clips/in.mp4" << "" << "clips/in.mp4" << "";
    // 9000 x 8000 is 72 million pixels, over the 8192 x 8192 (67,108,864) that a wall takes.
    QTest::newRow("a picture too large")
        << "clips/huge.png" << "" << ""
        << "this song's video file (clips/huge.png) is refused: it is 9000 x 8000 pixels, more than the wall takes (at "
           "most 67 million); make it smaller; the splash holds the wall";
    QTest::newRow("band variant") << "clips/intro.mp4" << "clips/intro-a.mp4" << "clips/intro-a.mp4" << "";
    QTest::newRow("band variant missing")
        << "clips/intro.mp4" << "clips/intro-b.mp4" << "clips/intro.mp4"
        << "band \"band-a\" has no clips/intro-b.mp4 in this show; playing clips/intro.mp4 instead";
    QTest::newRow("band variant out of the show")
        << "clips/intro.mp4" << "../intro.mp4" << "clips/intro.mp4"
        << "band \"band-a\" has no ../intro.mp4 in this show; playing clips/intro.mp4 instead";
    QTest::newRow("band variant through a link out of the show")
        << "clips/intro.mp4" << "clips/out.mp4" << "clips/intro.mp4"
        << "band \"band-a\" has no clips/out.mp4 in this show; playing clips/intro.mp4 instead";
}

// Which file goes up for a song video as the show names it, and what is said, once however
// often the song is armed and played.
void TestVideoLayer::filesAShowNames()
{
    KM_SKIP_UNLESS_GUI();
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    QFETCH(QString, file);
    QFETCH(QString, bandFile);
    QFETCH(QString, played);
    QFETCH(QString, said);
    QTemporaryDir show;
    QVERIFY(QDir(show.path()).mkpath(QStringLiteral("clips")));
    for (const char *name : {"clips/intro.mp4", "clips/intro-a.mp4"})
        QVERIFY(QFile::copy(m_show.filePath(QStringLiteral("magenta.mp4")), show.filePath(QLatin1String(name))));
    // What lies about being a clip: a pipe that would never end, a device, links that lead out
    // of the show and inside it, and a picture far larger than any wall.
    QVERIFY(::mkfifo(QFile::encodeName(show.filePath(QStringLiteral("clips/pipe.mp4"))).constData(), 0600) == 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), show.filePath(QStringLiteral("clips/null.mp4"))));
    QVERIFY(QFile::link(m_show.filePath(QStringLiteral("magenta.mp4")), show.filePath(QStringLiteral("clips/out.mp4"))));
    QVERIFY(QFile::link(show.filePath(QStringLiteral("clips/intro.mp4")), show.filePath(QStringLiteral("clips/in.mp4"))));
    if (file.endsWith(QLatin1String("huge.png"))) {
        QImage huge(9000, 8000, QImage::Format_Mono);
        huge.fill(0);
        QVERIFY(huge.save(show.filePath(QStringLiteral("clips/huge.png")), "PNG"));
    }

    VideoLayerSetup setup = windowedSetup();
    setup.bandId = QStringLiteral("band-a");
    VideoLayer layer(show.path(), setup);
    if (!bandFile.isEmpty())
        layer.setVariants({{QStringLiteral("band-a"), {{file, bandFile}}}});
    QStringList lines;
    layer.logSink = [&lines](const QString &line) { lines << line; };
    QString error;
    QVERIFY2(layer.start(&error), qPrintable(error));
    Song song;
    song.songVideo.present = true;
    song.songVideo.file = file;
    for (int round = 0; round < 2; ++round) {
        layer.armSong(song, 10000);
        layer.resetSongLevel();
        layer.seekPending = true;
        layer.tick(1000);
        layer.tick(1040);
        if (!played.isEmpty()) {
            QCOMPARE(layer.wallText, QStringLiteral("song video (%1)").arg(QFileInfo(file).fileName()));
            QTRY_COMPARE(layer.compositor.layerStatus(SlotSongVideo).what, show.filePath(played));
        } else {
            QCOMPARE(layer.wallText, QStringLiteral("splash"));
        }
    }
    QCOMPARE(lines, said.isEmpty() ? QStringList() : QStringList {said});
}

// A clip that will not decode fails once: said once, whatever the ticks and reports after it,
// and the songs after it play their own videos. A broken overlay is said once, with its name.
void TestVideoLayer::aFailedClipFailsOnce()
{
    KM_SKIP_UNLESS_GUI();
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    QTemporaryDir show;
    QVERIFY(km::test::writeNoiseFile(show.filePath(QStringLiteral("noise.mp4")), 11));
    QFile whole(m_show.filePath(QStringLiteral("magenta.mp4")));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QFile cut(show.filePath(QStringLiteral("cut.mp4")));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(whole.size() / 3)); // an mp4 whose download stopped a third of the way
    cut.close();
    QVERIFY(QFile::copy(m_show.filePath(QStringLiteral("magenta.mp4")), show.filePath(QStringLiteral("magenta.mp4"))));
    const QString overlay = show.filePath(QStringLiteral("overlay.png"));
    QVERIFY(km::test::writeNoiseFile(overlay, 12));

    VideoLayerSetup setup = windowedSetup();
    setup.overlay.file = overlay;
    VideoLayer layer(show.path(), setup);
    QStringList lines;
    layer.logSink = [&lines](const QString &line) { lines << line; };
    QString error;
    QVERIFY2(startLayer(layer, &error), qPrintable(error));

    for (const char *file : {"cut.mp4", "noise.mp4"}) {
        Song song;
        song.songVideo.present = true;
        song.songVideo.file = QLatin1String(file);
        armAndPlay(layer, song);
        // Played on until the failure is said (a busy machine takes longer to find it), then
        // a while longer: said once.
        const QString failed = QStringLiteral("this song's video (%1) failed: ").arg(QLatin1String(file));
        QElapsedTimer playing;
        playing.start();
        while (countStarting(lines, failed) == 0 && playing.elapsed() < 30000)
            playOn(layer, 500 + double(playing.elapsed()), 200);
        playOn(layer, 500 + double(playing.elapsed()), 2000);
        QCOMPARE(countStarting(lines, failed), 1);
    }
    Song good;
    good.songVideo.present = true;
    good.songVideo.file = QStringLiteral("magenta.mp4");
    armAndPlay(layer, good);
    playOn(layer, 500, 1000);
    QColor seen;
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kMagenta, 5000, &seen), qPrintable(km::test::colourText(seen)));
    QCOMPARE(countStarting(lines, QStringLiteral("this song's video")), 2);
    QCOMPARE(countStarting(lines, QStringLiteral("the overlay (%1) failed: ").arg(overlay)), 1);
    QCOMPARE(countStarting(lines, QStringLiteral("the overlay")), 1);
}

// A cue whose clip (3 s) is shorter than the cue (3.5 s): the clip stops on its last picture,
// and the next cue on the same slot plays on (red, then yellow a second later), not frozen on
// its first picture.
void TestVideoLayer::aShortClipLeavesItsSlotReady()
{
    KM_SKIP_UNLESS_GUI();
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    VideoLayer layer(m_show.path(), windowedSetup());
    QString error;
    QVERIFY2(startLayer(layer, &error), qPrintable(error));
    armAndPlay(layer, magentaThenSteps(3500));
    playOn(layer, 0, 3700);
    QCOMPARE(layer.wallText, QStringLiteral("cue 1 (steps.mp4)"));
    QColor seen;
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kYellow, 3000, &seen), qPrintable(km::test::colourText(seen)));
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kWhite, 3000, &seen), qPrintable(km::test::colourText(seen)));
}

// A jump that puts another clip on a slot: the wall never shows the clip that was there before
// (magenta), not even for a frame while the new one loads.
void TestVideoLayer::theLastClipNeverFlashes()
{
    KM_SKIP_UNLESS_GUI();
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    VideoLayer layer(m_show.path(), windowedSetup());
    QString error;
    QVERIFY2(startLayer(layer, &error), qPrintable(error));
    armAndPlay(layer, magentaThenSteps(2000));
    layer.tick(500);
    QColor seen;
    QVERIFY2(km::test::waitForPixel(layer.compositor, kCentre, kMagenta, 8000, &seen), qPrintable(km::test::colourText(seen)));
    layer.resetSongLevel();
    layer.seekPending = true;
    layer.tick(2500);
    QElapsedTimer clock;
    clock.start();
    int magenta = 0;
    int frames = 0;
    bool shown = false; // the new clip's red or, on a slow machine, already its yellow
    while (clock.elapsed() < 3000 && !shown) {
        const QImage frame = km::test::readFrame(layer.compositor, 1000);
        if (frame.isNull())
            continue;
        ++frames;
        magenta += near(frame.pixelColor(kCentre), kMagenta) ? 1 : 0;
        shown = near(frame.pixelColor(kCentre), kRed) || near(frame.pixelColor(kCentre), kYellow);
    }
    QVERIFY2(shown, "the new clip never showed");
    QVERIFY2(magenta == 0, qPrintable(QStringLiteral("%1 of %2 frames showed the old clip").arg(magenta).arg(frames)));
}

KM_TEST(TestVideoLayer, "tst_videolayer")
#include "tst_videolayer.moc"
