// The real player with its video wall on a virtual display of the test's own, driven on
// standard input like an operator would; what the wall shows is read off the display with
// ffmpeg's screen grabber, and what the player says from its two streams.

#include "kmtest.h"
#include "testfiles.h"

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

using namespace km::test;

namespace {

const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kMagenta(255, 0, 255);
const QColor kWhite(255, 255, 255);
const QColor kNearBlack(10, 10, 12);

// The display is 1920 x 1200; the wall fills it.
const QPoint kCentre(960, 600);

QString ffmpegRun(const QStringList &arguments, QByteArray *out = nullptr)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return QStringLiteral("ffmpeg is not installed");
    QProcess process;
    process.start(ffmpeg, QStringList {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                       QStringLiteral("error"), QStringLiteral("-y")}
                              + arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("ffmpeg failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()));
    if (out)
        *out = process.readAllStandardOutput();
    return QString();
}

QStringList colourInput(const char *name, int seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("color=c=%1:s=320x180:r=25:d=%2").arg(QLatin1String(name)).arg(seconds)};
}

const QStringList kH264 {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                         QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("5")};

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
    QColor pixel(QPoint at);
    bool startPlayer(QProcess &player, const QStringList &arguments);
    QString finish(QProcess &player, QStringList *out, QStringList *err);

    QString m_why;
    QProcess m_xvfb;
    QString m_display;
    QTemporaryDir m_dir;
    QString m_show;
};

void TestPlayerWall::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_why = QStringLiteral("Xvfb is not installed");
        return;
    }
    QVERIFY(m_dir.isValid());
    // A display of our own: Xvfb picks a free number and writes it on the given descriptor.
    m_xvfb.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QElapsedTimer clock;
    clock.start();
    while (!m_xvfb.canReadLine() && clock.elapsed() < 10000)
        m_xvfb.waitForReadyRead(100);
    const QString number = QString::fromLatin1(m_xvfb.readLine()).trimmed();
    if (number.isEmpty()) {
        m_why = QStringLiteral("Xvfb gave no display");
        return;
    }
    m_display = QStringLiteral(":") + number;

    // The 12 s show: a looping song video (red, yellow, blue, white by the second), a magenta
    // cue, a green-screen cue with a white square, a missing clip and a camera cue.
    m_show = m_dir.filePath(QStringLiteral("wall show"));
    QVERIFY(QDir().mkpath(m_show));
    m_why = ffmpegRun(colourInput("red", 1) + colourInput("yellow", 1) + colourInput("blue", 1) + colourInput("white", 1)
                      + QStringList {QStringLiteral("-filter_complex"), QStringLiteral("[0][1][2][3]concat=n=4:v=1:a=0")}
                      + kH264 + QStringList {m_show + QStringLiteral("/steps.mp4")});
    if (m_why.isEmpty())
        m_why = ffmpegRun(colourInput("magenta", 3) + kH264 + QStringList {m_show + QStringLiteral("/magenta.mp4")});
    if (m_why.isEmpty())
        m_why = ffmpegRun(QStringList {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("color=c=0x00ff00:s=320x180:r=25:d=3"), QStringLiteral("-vf"),
                                       QStringLiteral("drawbox=x=130:y=60:w=60:h=60:color=white:t=fill")}
                          + kH264 + QStringList {m_show + QStringLiteral("/keyed.mp4")});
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
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000))
            m_xvfb.kill();
        m_xvfb.waitForFinished(2000);
    }
}

QImage TestPlayerWall::grab(const QRect &area)
{
    QByteArray raw;
    const QString why = ffmpegRun({QStringLiteral("-f"), QStringLiteral("x11grab"), QStringLiteral("-video_size"),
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

QColor TestPlayerWall::pixel(QPoint at)
{
    const QImage image = grab(QRect(at, QSize(1, 1)));
    return image.isNull() ? QColor(Qt::transparent) : image.pixelColor(0, 0);
}

bool TestPlayerWall::startPlayer(QProcess &player, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    player.setProcessEnvironment(env);
    player.start(playerPath(), arguments);
    return player.waitForStarted(10000);
}

QString TestPlayerWall::finish(QProcess &player, QStringList *out, QStringList *err)
{
    player.write("quit\n");
    if (!player.waitForFinished(15000)) {
        player.kill();
        player.waitForFinished(3000);
        return QStringLiteral("the player did not quit");
    }
    *out = QString::fromUtf8(player.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
    // The wall comes up and fades in on the placeholder.
    QTest::qWait(2500);

    QElapsedTimer song;
    player.write("play\n");
    song.start();
    // The grabber takes a moment to start: ask a little before each moment.
    const auto colourAt = [&](int songMs) {
        QTest::qWait(int(std::max<qint64>(songMs - 120 - song.elapsed(), 0)));
        return pixel(kCentre);
    };
    QColor seen = colourAt(500);
    QVERIFY2(near(seen, kRed), qPrintable(text(seen)));
    seen = colourAt(1500);
    QVERIFY2(near(seen, kYellow), qPrintable(text(seen)));
    seen = colourAt(2500);
    QVERIFY2(near(seen, kMagenta), qPrintable(text(seen)));
    seen = colourAt(4500);
    QVERIFY2(near(seen, kRed), qPrintable(text(seen)));
    seen = colourAt(5500);
    QVERIFY2(near(seen, kWhite), qPrintable(text(seen)));
    // Yellow around the square: the green is keyed out over the song video.
    const QColor around = pixel(kCentre + QPoint(-500, 0));
    QVERIFY2(near(around, kYellow), qPrintable(text(around)));
    colourAt(8000);

    // Parked at 1500: the clips were sought, yellow at once.
    player.write("at 1500\n");
    QTest::qWait(400);
    seen = pixel(kCentre);
    QVERIFY2(near(seen, kYellow), qPrintable(text(seen)));

    // A stop: 400 ms later only the placeholder is left, near-black around the name.
    player.write("stop\n");
    QTest::qWait(700);
    const QImage wall = grab(QRect(0, 0, 1920, 1200));
    QVERIFY(!wall.isNull());
    QVERIFY2(near(wall.pixelColor(960, 800), kNearBlack, 3), qPrintable(text(wall.pixelColor(960, 800))));
    QVERIFY2(near(wall.pixelColor(200, 600), kNearBlack, 3), qPrintable(text(wall.pixelColor(200, 600))));
    int lit = 0;
    for (int y = 520; y < 600; ++y)
        for (int x = 0; x < 1920; ++x)
            if (wall.pixelColor(x, y).blue() > 50)
                lit += x > 660 && x < 1260 ? 1 : -100000;
    QVERIFY2(lit > 100, qPrintable(QString::number(lit)));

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
    {
        QFile file(noise);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes(5000, '\0');
        QRandomGenerator generator(5000);
        for (char &byte : bytes)
            byte = char(generator.bounded(256));
        file.write(bytes);
    }
    const QString logo = m_dir.filePath(QStringLiteral("logo.png"));
    QImage picture(100, 100, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(logo, "PNG"));

    QProcess player;
    QVERIFY(startPlayer(player, {m_show, QStringLiteral("--video"), QStringLiteral("--splash"), noise,
                                 QStringLiteral("--overlay"), logo, QStringLiteral("--overlay-placement"),
                                 QStringLiteral("top_right")}));
    QTest::qWait(2500);
    player.write("play 2500\n");
    QTest::qWait(1000);
    // The overlay, 20 % of the wall's width, 4 % in from the top and the right, over the cue.
    QColor seen = pixel(QPoint(1650, 260));
    QVERIFY2(near(seen, kRed), qPrintable(text(seen)));
    seen = pixel(kCentre);
    QVERIFY2(near(seen, kMagenta), qPrintable(text(seen)));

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
