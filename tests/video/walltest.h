#pragma once
// Helpers for the tests that draw: the GUI application they need, a wall in a window of a given
// size, pixels read back from it, and clips made by ffmpeg.

#include "kmtest.h"
#include "video/compositor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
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

// Runs ffmpeg with arguments; empty on success, else why.
inline QString runFfmpeg(const QStringList &arguments)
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
    return QString();
}

} // namespace km::test
