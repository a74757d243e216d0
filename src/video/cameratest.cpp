/*
 * Shows one camera in a window of its own and reports how it went. runCameraTest makes the window
 * and an OpenGL context on the calling thread, builds a program that draws one textured rectangle,
 * and runs a nested event loop whose timer draws the camera source's current texture. The loop
 * ends on a close request, a hidden window, a failed source or the time limit. The source, the
 * program and the buffers belong to the context, so they go while it is current, and the context
 * goes before the window. The result is worked out from the source's counters before the source is
 * taken down.
 */
#include "cameratest.h"

#include "camerasource.h"
#include "compositor.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

namespace km {

namespace {

// Notes the wish to close and nothing more: the timer in runCameraTest reads the flag at its next
// tick and leaves the loop, so the window is not destroyed inside its own event handler.
class PreviewWindow : public QWindow {
public:
    bool closeRequested = false;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            closeRequested = true;
        return QWindow::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Q)
            closeRequested = true;
        QWindow::keyPressEvent(event);
    }
};

// corner runs from 0 to 1, and rect holds left, bottom, width and height in clip coordinates, so
// (-1, -1, 2, 2) covers the whole window.
const char *const vertexSource = R"(#version 330 core
layout(location = 0) in vec2 corner;
uniform vec4 rect;
out vec2 uv;
void main()
{
    // The picture's top row sits at the framebuffer's low rows: turn it upright.
    uv = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(rect.xy + corner * rect.zw, 0.0, 1.0);
}
)";

const char *const fragmentSource = R"(#version 330 core
uniform sampler2D picture;
in vec2 uv;
out vec4 colour;
void main()
{
    colour = texture(picture, uv);
}
)";

// The clamp comes before the cast because converting a double outside int's range is undefined.
int toInt(double value) { return int(std::clamp(std::round(value), double(INT_MIN), double(INT_MAX))); }

} // namespace

int runCameraTest(const CameraDevice &camera, const CameraTestSetup &setup, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return 1;
    };
    // Checked before anything is made, so these early returns have nothing to take down.
    if (camera.number < 0)
        return fail(CameraSource::noCameraText());
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return fail(QStringLiteral("a camera preview needs a screen"));
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return fail(QStringLiteral("no screen to put the camera on"));
    QScreen *screen = setup.screen >= 0 && setup.screen < screens.size() ? screens.at(setup.screen) : screens.last();

    // The shaders above are written for 330 core, so desktop OpenGL is asked for here, with no
    // turn to OpenGL ES.
    const QSurfaceFormat format = Compositor::surfaceFormat(true, false);

    auto window = std::make_unique<PreviewWindow>();
    window->setSurfaceType(QSurface::OpenGLSurface);
    window->setFormat(format);
    window->setTitle(QStringLiteral("Kelmarra camera: %1").arg(camera.name));
    if (!setup.windowed)
        window->setFlag(Qt::FramelessWindowHint);
    window->setScreen(screen);
    if (setup.windowed) {
        window->setGeometry(QRect(screen->geometry().topLeft() + QPoint(40, 40), QSize(640, 360)));
    } else {
        window->setGeometry(screen->geometry());
    }
    window->create();

    auto context = std::make_unique<QOpenGLContext>();
    // Once the window is created, its format is the one the system really gave; the context takes
    // that one so that the two match.
    context->setFormat(window->format());
    context->setScreen(screen);
    if (!context->create())
        return fail(QStringLiteral("no OpenGL context for the camera window"));
    if (setup.windowed)
        window->show();
    else
        window->showFullScreen();
    if (!context->makeCurrent(window.get()))
        return fail(QStringLiteral("the OpenGL context would not come up on the camera window"));

    // Everything made on the context goes while it is current, on every way out.
    QString problem;
    auto program = std::make_unique<QOpenGLShaderProgram>();
    auto vertexArray = std::make_unique<QOpenGLVertexArrayObject>();
    auto buffer = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
    std::unique_ptr<CameraSource> source;
    // Needs the context current first, since the source, buffer, vertex array and program free
    // OpenGL objects. It empties context and window, so it may run only once, as the last step
    // before a return.
    auto tearDown = [&] {
        context->makeCurrent(window.get());
        source.reset();
        buffer->destroy();
        vertexArray->destroy();
        program.reset();
        context->doneCurrent();
        context.reset();
        window.reset();
    };

    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource)
        || !program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource) || !program->link()) {
        // Read before tearDown, which deletes the program and its log.
        const QString log = program->log().trimmed();
        tearDown();
        return fail(QStringLiteral("the camera window's shaders would not build: %1").arg(log));
    }
    static const float corners[] = {0, 0, 1, 0, 0, 1, 1, 1};
    vertexArray->create();
    vertexArray->bind();
    buffer->create();
    buffer->bind();
    buffer->allocate(corners, int(sizeof corners));
    QOpenGLFunctions *gl = context->functions();
    gl->glEnableVertexAttribArray(0);
    // The stride of 8 bytes is two 4-byte floats. The vertex array remembers the buffer from this
    // call, so the buffer can be released before drawing.
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    buffer->release();
    vertexArray->release();

    source = std::make_unique<CameraSource>(QStringLiteral("preview"));
    if (!source->open(&problem)) {
        tearDown();
        return fail(problem);
    }
    CameraSettings settings;
    // With retry on, the test can wait for a camera that does not answer at first; the summary
    // mentions it when that happened.
    settings.retry = true;
    settings.retryMs = 3000;
    source->setCamera(camera, settings); // a camera that cannot be opened fails at the first tick

    const int rectLocation = program->uniformLocation("rect");
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(8);
    bool printed = false;
    const QByteArray name = camera.name.toUtf8();
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (!context->makeCurrent(window.get()))
            return;
        // Qt gives the window's size in logical units and OpenGL works in pixels: 640 x 360 at a
        // ratio of 1.5 is 960 x 540.
        const qreal ratio = window->devicePixelRatio();
        const int width = toInt(window->geometry().width() * ratio);
        const int height = toInt(window->geometry().height() * ratio);
        const bool shown = source->update(QSize(width, height));
        // Set after update, because the source renders on this same context and may leave other
        // state behind.
        gl->glViewport(0, 0, width, height);
        gl->glDisable(GL_BLEND);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        const unsigned texture = source->texture();
        if (shown && texture) {
            const QSize picture = source->size();
            float rect[4] = {-1, -1, 2, 2};
            if (picture.width() > 0 && picture.height() > 0 && width > 0 && height > 0) {
                // The smaller ratio keeps the whole picture in view. A 640 x 480 picture in a 1920
                // x 1080 window has ratios 3 and 2.25; at 2.25, w is 1.5 and h is 2, so rect is
                // (-0.75, -1, 1.5, 2) and black bars stand left and right.
                const double scale = std::min(double(width) / picture.width(), double(height) / picture.height());
                const double w = picture.width() * scale * 2 / width;
                const double h = picture.height() * scale * 2 / height;
                rect[0] = float(-w / 2);
                rect[1] = float(-h / 2);
                rect[2] = float(w);
                rect[3] = float(h);
            }
            program->bind();
            vertexArray->bind();
            program->setUniformValue(rectLocation, rect[0], rect[1], rect[2], rect[3]);
            gl->glActiveTexture(GL_TEXTURE0);
            gl->glBindTexture(GL_TEXTURE_2D, texture);
            program->setUniformValue("picture", 0);
            gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            gl->glBindTexture(GL_TEXTURE_2D, 0);
            vertexArray->release();
            program->release();
        }
        context->swapBuffers(window.get());
        if (!setup.quiet && !printed && source->frames() > 0) {
            std::fprintf(stdout, "camera %s: first picture after %.0f ms\n", name.constData(), source->firstPictureMs());
            std::fflush(stdout);
            printed = true;
        }
        // The reason is copied while the source still exists, and any text in problem makes the
        // result 1.
        if (source->hasFailed()) {
            problem = source->lastError();
            loop.quit();
        }
        if (window->closeRequested || !window->isVisible())
            loop.quit();
        if (setup.stopAfterMs > 0 && double(elapsed.elapsed()) >= setup.stopAfterMs)
            loop.quit();
    });
    timer.start();
    loop.exec();
    timer.stop();

    // Closing the window before the first picture also ends here. The source's own reason is
    // preferred to the general advice.
    if (source->frames() == 0 && problem.isEmpty()) {
        problem = source->lastError();
        if (problem.isEmpty())
            problem = QStringLiteral("no picture arrived. Check the cable, and that nothing else on this machine is "
                                     "holding the camera open.");
    }
    if (!setup.quiet && source->frames() > 0) {
        // The interval starts at -1 until it is measured, hence the guard against dividing below;
        // 40 ms gives 25 a second.
        const double interval = source->frameIntervalMs();
        std::fprintf(stdout, "camera %s: %lld pictures, one every %.1f ms (about %.0f a second), first after %.0f ms%s\n",
                     name.constData(), static_cast<long long>(source->frames()), interval,
                     interval > 0 ? 1000.0 / interval : 0.0, source->firstPictureMs(),
                     source->retries() > 0 ? " (it was waited for)" : "");
        std::fflush(stdout);
    }
    tearDown();
    return problem.isEmpty() ? 0 : fail(problem);
}

} // namespace km
