// The real player with its video wall on a virtual display of the test's own, driven on
// standard input like an operator would; what the wall shows is read off the display with
// ffmpeg's screen grabber, and what the player says from its two streams.

#include "kmtest.h"
#include "owndisplay.h"
#include "testfiles.h"
#include "../video/walltest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace km::test;

namespace {

const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 255, 0); // the keyed cue's key colour
const QColor kMagenta(255, 0, 255);
const QColor kWhite(255, 255, 255);
const QColor kNearBlack(10, 10, 12);

// The display is 640 x 400 (a small one keeps software drawing quick); the wall fills it.
const QPoint kCentre(320, 200);

bool near(const QColor &seen, const QColor &want, int tolerance = 24)
{
    return qAbs(seen.red() - want.red()) <= tolerance && qAbs(seen.green() - want.green()) <= tolerance
        && qAbs(seen.blue() - want.blue()) <= tolerance;
}

QString text(const QColor &c) { return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

int countLines(const QStringList &lines, const QString &line)
{
    return int(std::count(lines.cbegin(), lines.cend(), line));
}

// Watches a band of the screen: ffmpeg grabs it 50 times a second, and each picture is kept
// with the time it arrived on the watcher's clock.
class WallWatcher {
public:
    struct Spot {
        QPoint at; // in screen coordinates
        QColor colour;
    };

    bool start(const QString &display, int top, int height)
    {
        m_top = top;
        m_height = height;
        QObject::connect(&m_grabber, &QProcess::readyReadStandardOutput, &m_grabber, [this] {
            m_pending += m_grabber.readAllStandardOutput();
            const int size = 640 * 3 * m_height;
            while (m_pending.size() >= size) {
                m_frames.append({clock.elapsed(), m_pending.left(size)});
                m_pending.remove(0, size);
            }
        });
        clock.start();
        m_grabber.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-draw_mouse"), QStringLiteral("0"),
                         QStringLiteral("-framerate"), QStringLiteral("50"), QStringLiteral("-video_size"),
                         QStringLiteral("640x%1").arg(height), QStringLiteral("-i"),
                         QStringLiteral("%1.0+0,%2").arg(display).arg(top), QStringLiteral("-f"),
                         QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                         QStringLiteral("-flush_packets"), QStringLiteral("1"), QStringLiteral("-")});
        if (!m_grabber.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (m_frames.isEmpty() && waited.elapsed() < 10000)
            QTest::qWait(20);
        return !m_frames.isEmpty();
    }

    ~WallWatcher()
    {
        m_grabber.disconnect();
        m_grabber.kill();
        m_grabber.waitForFinished(3000);
    }

    QColor colour(const QByteArray &frame, QPoint at) const
    {
        const auto *rgb = reinterpret_cast<const uchar *>(frame.constData()) + 3 * ((at.y() - m_top) * 640 + at.x());
        return QColor(rgb[0], rgb[1], rgb[2]);
    }

    // When the first picture that arrived between fromMs and toMs showed every spot; -1 if none did.
    qint64 firstShowing(qint64 fromMs, qint64 toMs, const QList<Spot> &spots) const
    {
        return firstMatching(fromMs, toMs, [&](const QByteArray &frame) {
            return std::all_of(spots.cbegin(), spots.cend(),
                               [&](const Spot &spot) { return near(colour(frame, spot.at), spot.colour); });
        });
    }

    // When the first picture that arrived between fromMs and toMs was one that picture says
    // yes to; -1 if none was.
    qint64 firstMatching(qint64 fromMs, qint64 toMs, const std::function<bool(const QByteArray &)> &picture) const
    {
        for (const auto &frame : m_frames) {
            if (frame.first >= fromMs && frame.first <= toMs && picture(frame.second))
                return frame.first;
        }
        return -1;
    }

    // Whether one picture that arrived between fromMs and toMs shows every spot.
    bool shows(qint64 fromMs, qint64 toMs, const QList<Spot> &spots) const { return firstShowing(fromMs, toMs, spots) >= 0; }

    // Waits up to timeoutMs for a picture from fromMs on that shows every spot.
    bool waitShows(qint64 fromMs, const QList<Spot> &spots, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!shows(fromMs, clock.elapsed(), spots) && waited.elapsed() < timeoutMs)
            QTest::qWait(20);
        return shows(fromMs, clock.elapsed(), spots);
    }

    // The changes at a spot, for failure messages, in milliseconds from zeroMs.
    QByteArray story(QPoint at, qint64 zeroMs = 0) const
    {
        QStringList changes;
        QColor shown;
        for (const auto &frame : m_frames) {
            const QColor seen = colour(frame.second, at);
            if (seen != shown)
                changes << QStringLiteral("%1 ms %2").arg(frame.first - zeroMs).arg(text(seen));
            shown = seen;
        }
        return changes.join(QStringLiteral(", ")).toUtf8();
    }

    QElapsedTimer clock;

private:
    QProcess m_grabber;
    QByteArray m_pending;
    QList<QPair<qint64, QByteArray>> m_frames;
    int m_top = 0;
    int m_height = 1;
};

} // namespace

class TestPlayerWall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void wallFollowsTheShow();
    void brokenSplashAndOverlay();

private:
    QImage grab(const QRect &area);
    bool startPlayer(QProcess &player, const QStringList &arguments);
    // Reads the player's standard output line by line until a line matches, for up to
    // timeoutMs; every line read is kept for finish().
    bool waitForLine(QProcess &player, const QRegularExpression &line, int timeoutMs);
    QString finish(QProcess &player, QStringList *out, QStringList *err);

    QStringList m_out;

    QString m_why;
    OwnDisplay m_xvfb;
    QString m_display;
    QTemporaryDir m_dir;
    QString m_show;
};

void TestPlayerWall::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_why = m_xvfb.start(QStringLiteral("640x400x24"));
    if (!m_why.isEmpty())
        return;
    m_display = m_xvfb.name();

    // The 12 s show: a looping song video (red, yellow, blue, white by the second), a magenta
    // cue, a green-screen cue with a white square, a missing clip and a camera cue.
    m_show = m_dir.filePath(QStringLiteral("wall show"));
    QVERIFY(QDir().mkpath(m_show));
    m_why = makeWallShowClips(m_show);
    QFile bundle(m_show + QStringLiteral("/bundle.json"));
    QVERIFY(bundle.open(QIODevice::WriteOnly));
    bundle.write(R"({
  "format_version": 1,
  "rig": {"fixtures": [{"fixture_id": "dim1", "profile_id": "dimmer", "label": "Dimmer 1", "universe": 1,
                        "address": 1, "groups": ["all"]}]},
  "profiles": [{"profile_id": "dimmer", "name": "Dimmer channel", "channels": ["dim"]}],
  "looks": [{"look_id": "full", "name": "Full", "states": {"all": {"color": "#ffffff", "intensity": 1}}}],
  "songs": [{"song_id": "wall", "title": "Wall Song", "song_select": 1,
             "cues": [{"time_ms": 0, "look_id": "full", "duration_ms": 12000}],
             "song_video": {"file": "steps.mp4", "loop": true},
             "video_cues": [
               {"time_ms": 2000, "file": "magenta.mp4", "duration_ms": 2000},
               {"time_ms": 5000, "file": "keyed.mp4", "key_colour": "#00ff00"},
               {"time_ms": 7000, "file": "clips/nope.mp4"},
               {"time_ms": 9000, "source": {"kind": "camera", "name": "drums"}}
             ]}]
})");
}

void TestPlayerWall::cleanupTestCase()
{
    m_xvfb.stop();
}

QImage TestPlayerWall::grab(const QRect &area)
{
    QByteArray raw;
    // Without the pointer, which X puts in the middle of the screen.
    const QString why = runFfmpeg({QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-draw_mouse"),
                                   QStringLiteral("0"), QStringLiteral("-video_size"),
                                   QStringLiteral("%1x%2").arg(area.width()).arg(area.height()), QStringLiteral("-i"),
                                   QStringLiteral("%1.0+%2,%3").arg(m_display).arg(area.x()).arg(area.y()),
                                   QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                                   QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                   QStringLiteral("-")},
                                  &raw);
    if (!why.isEmpty() || raw.size() != area.width() * area.height() * 3)
        return QImage();
    return QImage(reinterpret_cast<const uchar *>(raw.constData()), area.width(), area.height(), area.width() * 3,
                  QImage::Format_RGB888)
        .copy();
}

bool TestPlayerWall::startPlayer(QProcess &player, const QStringList &arguments)
{
    m_out.clear();
    player.setProcessEnvironment(m_xvfb.playerEnvironment(m_dir.filePath(QStringLiteral("config"))));
    player.start(playerPath(), arguments);
    return player.waitForStarted(10000);
}

bool TestPlayerWall::waitForLine(QProcess &player, const QRegularExpression &line, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        while (player.canReadLine()) {
            m_out << QString::fromUtf8(player.readLine()).trimmed();
            if (line.match(m_out.last()).hasMatch())
                return true;
        }
        if (waited.elapsed() > timeoutMs || player.state() != QProcess::Running)
            return false;
        QTest::qWait(5);
    }
}

QString TestPlayerWall::finish(QProcess &player, QStringList *out, QStringList *err)
{
    player.write("quit\n");
    if (!player.waitForFinished(15000)) {
        player.kill();
        player.waitForFinished(3000);
        return QStringLiteral("the player did not quit");
    }
    *out = m_out + QString::fromUtf8(player.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    *err = QString::fromUtf8(player.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0
        ? QString()
        : QStringLiteral("the player ended with %1").arg(player.exitCode());
}

void TestPlayerWall::wallFollowsTheShow()
{
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    QProcess player;
    QVERIFY(startPlayer(player, {m_show, QStringLiteral("--video"), QStringLiteral("--video-stats")}));
    // The wall is up once the player says so; a busy machine takes seconds to get there, and
    // a press sent before is only read after.
    QVERIFY2(waitForLine(player, QRegularExpression(QStringLiteral("^video output on ")), 60000),
             qPrintable(m_out.join(QLatin1Char('\n'))));

    // The row through the middle of the wall, watched while the song plays. A clip put up on
    // the wall takes a moment to load (longer on a busy machine) and then plays on from where
    // the show's clock is, so each colour is looked for from its moment on, in the song's
    // order, within five seconds (a machine loaded to twice its cores loads a clip, and hands
    // the pictures over, three seconds late; a wall that missed a cue or played the clips out of
    // order never shows them so).
    WallWatcher watcher;
    QVERIFY(watcher.start(m_display, kCentre.y(), 1));
    // The first clip on a slot also makes the slot's player, which a machine that busy does
    // in about three seconds: the two-second magenta cue would be over before its picture came,
    // and a wall that keeps to the show's clock rightly never shows it. So the song is parked
    // on that cue first, until the wall shows it, and then played from the top.
    player.write("at 2500\n");
    QVERIFY2(watcher.waitShows(0, {{kCentre, kMagenta}}, 60000), watcher.story(kCentre).constData());
    // The song's moments count from when the player started its clock, which it says.
    player.write("play\n");
    QVERIFY2(waitForLine(player, QRegularExpression(QStringLiteral("^playing from the top$")), 60000),
             qPrintable(m_out.join(QLatin1Char('\n'))));
    const qint64 zero = watcher.clock.elapsed();
    const auto songMs = [&watcher, zero] { return watcher.clock.elapsed() - zero; };
    QTest::qWait(11000);
    const QByteArray story = watcher.story(kCentre, zero);
    qint64 previous = 0;
    const auto atMatching = [&watcher, &previous, zero](qint64 songMs, const std::function<bool(const QByteArray &)> &picture) {
        const qint64 seen = watcher.firstMatching(zero + std::max(songMs, previous), zero + songMs + 5000, picture);
        if (seen < 0)
            return false;
        previous = std::max(previous, seen - zero);
        return true;
    };
    const auto at = [&watcher, &atMatching](qint64 songMs, const QList<WallWatcher::Spot> &spots) {
        return atMatching(songMs, [&](const QByteArray &frame) {
            return std::all_of(spots.cbegin(), spots.cend(),
                               [&](const WallWatcher::Spot &spot) { return near(watcher.colour(frame, spot.at), spot.colour); });
        });
    };
    QVERIFY2(at(500, {{kCentre, kRed}}), story.constData());
    QVERIFY2(at(1500, {{kCentre, kYellow}}), story.constData());
    QVERIFY2(at(2500, {{kCentre, kMagenta}}), story.constData());
    QVERIFY2(at(4500, {{kCentre, kRed}}), story.constData()); // the song video's loop
    // The keyed cue's white square with the song video around it, where its green is keyed out.
    // The song video shows yellow from 5 s to 6 s, but a busy machine puts the cue up later, over
    // blue: whichever of its steps is up at that moment, other than its white (which would need
    // no cue to fill the whole row).
    const QPoint left(120, kCentre.y());
    const QByteArray leftStory = watcher.story(left, zero);
    QVERIFY2(atMatching(5500,
                        [&watcher, left](const QByteArray &frame) {
                            const QColor beside = watcher.colour(frame, left);
                            return near(watcher.colour(frame, kCentre), kWhite)
                                && (near(beside, kRed) || near(beside, kYellow) || near(beside, kBlue));
                        }),
             (story + QByteArrayLiteral("; at x = 120: ") + leftStory).constData());
    // Its green never reaches the wall, on any picture.
    QVERIFY2(watcher.firstMatching(zero, zero + 11000,
                                   [&watcher, left](const QByteArray &frame) {
                                       return near(watcher.colour(frame, left), kGreen)
                                           || near(watcher.colour(frame, kCentre), kGreen);
                                   })
                 < 0,
             (story + QByteArrayLiteral("; at x = 120: ") + leftStory).constData());
    QTest::qWait(int(std::max<qint64>(8000 - songMs(), 0)));

    // Parked at 1500: the clips were sought, yellow at once.
    player.write("at 1500\n");
    const qint64 parked = watcher.clock.elapsed();
    QVERIFY2(watcher.waitShows(parked, {{kCentre, kYellow}}, 10000), watcher.story(kCentre, zero).constData());

    // A stop: after the 400 ms fade only the placeholder is left, near-black around the name.
    player.write("stop\n");
    QImage wall;
    QElapsedTimer stopped;
    stopped.start();
    do {
        QTest::qWait(200);
        wall = grab(QRect(0, 0, 640, 400));
    } while (stopped.elapsed() < 15000 && (wall.isNull() || !near(wall.pixelColor(320, 330), kNearBlack, 3)));
    QVERIFY(!wall.isNull());
    QVERIFY2(near(wall.pixelColor(320, 330), kNearBlack, 3), qPrintable(text(wall.pixelColor(320, 330))));
    QVERIFY2(near(wall.pixelColor(60, 200), kNearBlack, 3), qPrintable(text(wall.pixelColor(60, 200))));
    // The placeholder (1920 x 1080 fitted to 640 x 360, 20 rows down) has the name's baseline
    // at the middle: lighter pixels just above it, in the middle third only.
    int lit = 0;
    for (int y = 160; y < 200; ++y)
        for (int x = 0; x < 640; ++x)
            if (wall.pixelColor(x, y).blue() > 40)
                lit += x > 200 && x < 440 ? 1 : -100000;
    QVERIFY2(lit > 50, qPrintable(QString::number(lit)));

    QStringList out;
    QStringList err;
    const QString ended = finish(player, &out, &err);
    QVERIFY2(ended.isEmpty(), qPrintable(ended + QLatin1Char('\n') + err.join(QLatin1Char('\n'))));
    const QRegularExpression started(
        QStringLiteral(R"(^video output on \(fullscreen, OpenGL [^)]+\), splash from placeholder, 400 ms fades$)"));
    QVERIFY2(!out.filter(started).isEmpty(), qPrintable(out.join(QLatin1Char('\n'))));
    QCOMPARE(err.filter(QRegularExpression(QStringLiteral("^video: video cue 3: this rig has no cameras named yet: .*; "
                                                          "the layer beneath it holds$")))
                 .size(),
             1);
    QCOMPARE(countLines(err, QStringLiteral("video: video cue 2 file is missing (clips/nope.mp4); the splash holds the wall")), 1);
    const QRegularExpression cueStatus(QStringLiteral(R"(^status: .*, video cue 0 \(magenta\.mp4\) \d+ fps$)"));
    const QRegularExpression songStatus(QStringLiteral(R"(^status: .*, video song video \(steps\.mp4\) \d+ fps$)"));
    QVERIFY2(!err.filter(cueStatus).isEmpty(), qPrintable(err.join(QLatin1Char('\n'))));
    QVERIFY2(!err.filter(songStatus).isEmpty(), qPrintable(err.join(QLatin1Char('\n'))));
    // Each status line is followed by the wall's statistics.
    const QRegularExpression stats(QStringLiteral(R"(^video wall: .* \(\d+ frames on OpenGL 4\.5 core\)$)"));
    int statusLines = 0;
    for (int i = 0; i + 1 < err.size(); ++i) {
        if (!err.at(i).startsWith(QStringLiteral("status: ")))
            continue;
        ++statusLines;
        QVERIFY2(stats.match(err.at(i + 1)).hasMatch(), qPrintable(err.at(i + 1)));
    }
    QVERIFY(statusLines >= 8);
}

void TestPlayerWall::brokenSplashAndOverlay()
{
    if (!m_why.isEmpty())
        QSKIP(qPrintable(m_why));
    const QString noise = m_dir.filePath(QStringLiteral("noise.png"));
    QVERIFY(writeNoiseFile(noise, 5000));
    const QString logo = m_dir.filePath(QStringLiteral("logo.png"));
    QVERIFY(writeRedLogo(logo));

    QProcess player;
    QVERIFY(startPlayer(player, {m_show, QStringLiteral("--video"), QStringLiteral("--splash"), noise,
                                 QStringLiteral("--overlay"), logo, QStringLiteral("--overlay-placement"),
                                 QStringLiteral("top_right")}));
    // The wall is up once the player says so, which a busy machine takes seconds to do.
    QVERIFY2(waitForLine(player, QRegularExpression(QStringLiteral("^video output on ")), 60000),
             qPrintable(m_out.join(QLatin1Char('\n'))));
    // The magenta cue (up from 2000 to 4000) under the overlay in the top right corner, 20 % of
    // the wall's width and 4 % in from the top and the right, in one picture.
    WallWatcher watcher;
    QVERIFY(watcher.start(m_display, 90, kCentre.y() - 90 + 1));
    // Held there, so that a busy machine's late pictures still find the cue up. Each clip up
    // first on its slot (the overlay, the placeholder after the broken splash, the cue) also
    // makes the slot's player, which a machine loaded to twice its cores does in seconds: the
    // wall was still black 15 s after the cue was asked for beside such a load.
    player.write("play 2500\n");
    player.write("at 3000\n");
    watcher.clock.start();
    const QPoint corner(550, 90);
    QVERIFY2(watcher.waitShows(0, {{kCentre, kMagenta}, {corner, kRed}}, 60000),
             (QByteArrayLiteral("middle: ") + watcher.story(kCentre) + QByteArrayLiteral("; corner: ") + watcher.story(corner))
                 .constData());

    QStringList out;
    QStringList err;
    const QString ended = finish(player, &out, &err);
    QVERIFY2(ended.isEmpty(), qPrintable(ended));
    QVERIFY2(out.contains(QStringLiteral("overlay over the wall: logo.png, alpha, top_right, 100%")),
             qPrintable(out.join(QLatin1Char('\n'))));
    QVERIFY2(!out.filter(QRegularExpression(QStringLiteral("splash from --splash"))).isEmpty(),
             qPrintable(out.join(QLatin1Char('\n'))));
    const QRegularExpression failed(QStringLiteral("^video: the splash file \\(%1\\) failed: .+; falling back to the placeholder$")
                                        .arg(QRegularExpression::escape(noise)));
    QCOMPARE(err.filter(failed).size(), 1);
}

KM_TEST(TestPlayerWall, "tst_playerwall")
#include "tst_playerwall.moc"
