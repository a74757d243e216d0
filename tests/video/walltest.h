#pragma once
// Helpers for the tests that draw: the GUI application they need, a wall in a window of a given
// size, pixels read back from it, and clips made by ffmpeg.

#include "kmtest.h"
#include "video/compositor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <clocale>

namespace km::test {

// A GUI application where a display answers (xvfb-run gives one); else, and when the test asks
// for it with KM_TEST_NO_GUI, a console one.
inline QCoreApplication *makeWallApplication(int &argc, char **argv)
{
    const bool display = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    QCoreApplication *app = display && !qEnvironmentVariableIsSet("KM_TEST_NO_GUI")
        ? static_cast<QCoreApplication *>(new QGuiApplication(argc, argv))
        : new QCoreApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C"); // as the player's application object does
    return app;
}

inline const bool wallApplicationRegistered = registerApplication(&makeWallApplication);

inline bool haveGui() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

#define KM_SKIP_UNLESS_GUI()                                                                                  \
    do {                                                                                                      \
        if (!::km::test::haveGui())                                                                           \
            QSKIP("no display to draw on: run under xvfb-run -a");                                            \
    } while (false)

// Starts a windowed wall and sizes its window to size pixels; false when it would not come up.
inline bool startWall(Compositor &wall, QSize size, CompositorSetup setup, QString *error)
{
    setup.windowed = true;
    if (!wall.start(setup, error))
        return false;
    wall.window()->resize(size);
    QElapsedTimer clock;
    clock.start();
    while (wall.pixelSize() != size || !wall.window()->isExposed()) {
        if (clock.elapsed() > 5000) {
            *error = QStringLiteral("the window did not reach %1 x %2").arg(size.width()).arg(size.height());
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// The next drawn frame, read back; a null image after timeoutMs.
inline QImage readFrame(Compositor &wall, int timeoutMs = 5000)
{
    wall.requestFrameImage();
    QImage frame;
    QElapsedTimer clock;
    clock.start();
    while (!wall.takeFrameImage(&frame) && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    return frame;
}

// Reads frames until the pixel at point is within 12 of want in every channel.
inline bool waitForPixel(Compositor &wall, QPoint point, QColor want, int timeoutMs = 8000, QColor *last = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    QColor seen;
    while (clock.elapsed() < timeoutMs) {
        const QImage frame = readFrame(wall, 2000);
        if (!frame.isNull()) {
            seen = frame.pixelColor(point);
            if (qAbs(seen.red() - want.red()) <= 12 && qAbs(seen.green() - want.green()) <= 12
                && qAbs(seen.blue() - want.blue()) <= 12)
                return true;
        }
        QTest::qWait(20);
    }
    if (last)
        *last = seen;
    return false;
}

inline QString colourText(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

inline LayerLook shownLook(int order = 0, double opacity = 1)
{
    LayerLook look;
    look.visible = true;
    look.opacity = opacity;
    look.order = order;
    return look;
}

inline LayerCommand colourCommand(int slot, const QColor &colour)
{
    LayerCommand command;
    command.kind = LayerCommand::Colour;
    command.slot = slot;
    command.spec.colour = colour;
    return command;
}

// Runs ffmpeg with arguments; empty on success, else why. out gets what it wrote on stdout;
// input, when given, is fed to its standard input (which is then closed).
inline QString runFfmpeg(const QStringList &arguments, QByteArray *out = nullptr, const QByteArray *input = nullptr)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return QStringLiteral("ffmpeg is not installed");
    QProcess process;
    process.start(ffmpeg, QStringList {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                       QStringLiteral("error"), QStringLiteral("-y")}
                              + arguments);
    if (input && process.waitForStarted(10000)) {
        process.write(*input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("ffmpeg failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()));
    if (out)
        *out = process.readAllStandardOutput();
    return QString();
}

// The clips of the wall's test show, made in folder: "steps.mp4" (red, yellow, blue, white by
// the second), "magenta.mp4" (3 s) and "keyed.mp4" (green with a white square in the middle,
// 3 s). One ffmpeg run writes all three: its start-up costs more than encoding them. Empty on
// success, else why.
inline QString makeWallShowClips(const QString &folder)
{
    const QString lavfi = QStringLiteral("lavfi");
    const QStringList h264 {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                            QStringLiteral("yuv420p"), QStringLiteral("-g"), QStringLiteral("5")};
    auto colour = [&](const char *name, int seconds) {
        return QStringList {QStringLiteral("-f"), lavfi, QStringLiteral("-i"),
                            QStringLiteral("color=c=%1:s=320x180:r=25:d=%2").arg(QLatin1String(name)).arg(seconds)};
    };
    // Inputs 0-3 are the steps, 4 the magenta clip, 5 the green behind the keyed square.
    return runFfmpeg(colour("red", 1) + colour("yellow", 1) + colour("blue", 1) + colour("white", 1)
                     + colour("magenta", 3) + colour("0x00ff00", 3)
                     + QStringList {QStringLiteral("-filter_complex"),
                                    QStringLiteral("[0][1][2][3]concat=n=4:v=1:a=0[steps];"
                                                   "[5]drawbox=x=130:y=60:w=60:h=60:color=white:t=fill[keyed]"),
                                    QStringLiteral("-map"), QStringLiteral("[steps]")}
                     + h264 + QStringList {folder + QStringLiteral("/steps.mp4"), QStringLiteral("-map"), QStringLiteral("4")}
                     + h264 + QStringList {folder + QStringLiteral("/magenta.mp4"), QStringLiteral("-map"), QStringLiteral("[keyed]")}
                     + h264 + QStringList {folder + QStringLiteral("/keyed.mp4")});
}

// 5,000 seeded random bytes: a file that no decoder makes a picture of.
inline bool writeNoiseFile(const QString &path, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes(5000, '\0');
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return file.write(bytes) == bytes.size();
}

// A plain red 100 x 100 PNG, for an overlay that is easy to find on the wall.
inline bool writeRedLogo(const QString &path)
{
    QImage picture(100, 100, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    return picture.save(path, "PNG");
}

} // namespace km::test
