/*
 * Owns the video window on the GUI thread and leaves the drawing to a render thread. start finds a
 * usable OpenGL, makes the window and the contexts, hands the render context to the thread and
 * waits for its word; stop undoes all this, also after a start that got only part of the way. The
 * two threads meet in the Private block under its mutex: commands, looks, image requests and the
 * window's state go in, and statuses, statistics and images come out. Whatever calls for a new
 * frame raises changes and signals wake.
 */
#include "compositor.h"

#include "compositorprivate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#include <cmath>
#include <cstdio>

namespace km {

// Publishes the window's exposure and pixel size into the shared block from the window's own
// events, so the render thread never asks the window, which belongs to the GUI thread.
class WindowWatcher : public QObject {
public:
    explicit WindowWatcher(Compositor::Private *d) : d(d) {}

    void publish()
    {
        // The window is asked before the lock is taken, so the mutex is held only for the copy.
        const bool exposed = d->window->isExposed();
        const QSize pixels = pixelsOf(d->window);
        std::lock_guard<std::mutex> lock(d->mutex);
        d->exposed = exposed;
        d->windowPixels = pixels;
        // A window shown again needs its picture again, even when nothing else changed.
        ++d->changes;
        d->wake.notify_all();
    }

    static QSize pixelsOf(const QWindow *window)
    {
        // The ratio may be a fraction, so the product is rounded: a width of 1281 at 1.25 is
        // 1601.25, which gives 1601 pixels.
        const double ratio = window->devicePixelRatio();
        return QSize(int(std::lround(window->width() * ratio)), int(std::lround(window->height() * ratio)));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A change of screen counts too, since the new screen may have another pixel ratio while
        // the logical size stays the same.
        if (watched == d->window
            && (event->type() == QEvent::Expose || event->type() == QEvent::Resize
                || event->type() == QEvent::Show || event->type() == QEvent::Hide
                || event->type() == QEvent::ScreenChangeInternal))
            publish();
        // False lets the event go on to the window, which still has to handle it.
        return false;
    }

private:
    Compositor::Private *d;
};

Compositor::Compositor() : d(std::make_unique<Private>()) {}

Compositor::~Compositor() { stop(); }

QString Compositor::glVersionOf(const QSurfaceFormat &format)
{
    const QString version = QStringLiteral("%1.%2").arg(format.majorVersion()).arg(format.minorVersion());
    if (format.renderableType() == QSurfaceFormat::OpenGLES)
        return QStringLiteral("OpenGL ES %1").arg(version);
    return QStringLiteral("OpenGL %1%2")
        .arg(version, format.profile() == QSurfaceFormat::CoreProfile ? QStringLiteral(" core") : QString());
}

QSurfaceFormat Compositor::surfaceFormat(bool vsync, bool es)
{
    QSurfaceFormat format;
    if (es) {
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
    } else {
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
    }
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setSwapInterval(vsync ? 1 : 0);
    return format;
}

// Makes a throwaway context on an offscreen surface to learn what the machine really gives,
// without a window appearing. GUI thread only, as Qt wants offscreen surfaces created there.
bool Compositor::probeGl(bool es, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return fail(QStringLiteral("video needs a GUI application"));
    const QSurfaceFormat format = surfaceFormat(true, es);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    if (!surface.isValid())
        return fail(QStringLiteral("no drawing surface on this machine"));
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create())
        return fail(es ? QStringLiteral("this machine offers no OpenGL ES context")
                       : QStringLiteral("no OpenGL context on this machine"));
    if (!context.makeCurrent(&surface))
        return fail(QStringLiteral("the OpenGL context would not come up"));
    // The format of the created context tells what the driver granted, which may differ from what
    // was asked for.
    const QSurfaceFormat actual = context.format();
    context.doneCurrent();
    // For the desktop, major times 100 plus minor puts versions in order: 3.2 gives 302 and is
    // refused, while 3.3 gives 303 and 4.0 gives 400, and both pass.
    if (es) {
        if (actual.renderableType() != QSurfaceFormat::OpenGLES || actual.majorVersion() < 3)
            return fail(QStringLiteral("this machine's OpenGL ES is %1; the wall needs ES 3.0").arg(glVersionOf(actual)));
    } else if (actual.renderableType() == QSurfaceFormat::OpenGLES
               || actual.majorVersion() * 100 + actual.minorVersion() <= 302) {
        return fail(QStringLiteral("this machine's desktop OpenGL is %1; the wall needs 3.3 core").arg(glVersionOf(actual)));
    }
    return true;
}

bool Compositor::start(const CompositorSetup &setup, QString *error)
{
    // A second start while the thread exists changes nothing, and its setup is ignored.
    if (d->thread)
        return true;
    // Every failure below goes through stop, which copes with whatever has been made so far, so a
    // later start begins from nothing.
    auto fail = [this, error](const QString &why) {
        if (error)
            *error = why;
        stop();
        return false;
    };
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return fail(QStringLiteral("video needs a GUI application"));

    d->setup = setup;
    // setLayer reads this without the lock, so it must not change while the render thread runs.
    d->layerCount = std::max(1, setup.layerCount);
    {
        // Clears what an earlier run left: an old started or ok would end the wait further down at
        // once. Commands queued before start are dropped here as well.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->looks = QList<LayerLook>(d->layerCount);
        d->statuses = QList<LayerStatus>(d->layerCount);
        d->queue.clear();
        d->stats = CompositorStats();
        d->started = d->ok = d->stopRequested = false;
        d->startError.clear();
        d->glVersion.clear();
        d->frameImageRequested = false;
        d->frameImage = QImage();
        d->exposed = false;
        d->windowPixels = QSize(-1, -1);
    }

    QString why;
    // When ES is asked for there is no turning back to desktop OpenGL; otherwise the desktop is
    // tried first and ES is the second choice.
    if (setup.glEs) {
        if (!probeGl(true, &why))
            return fail(QStringLiteral("OpenGL ES was asked for and this machine has none: %1").arg(why));
        d->es = true;
    } else if (probeGl(false, &why)) {
        d->es = false;
    } else {
        QString esWhy;
        if (!probeGl(true, &esWhy))
            return fail(QStringLiteral("%1, and no OpenGL ES 3.0 either (%2)").arg(why, esWhy));
        d->es = true;
        std::fprintf(stderr, "video: %s; using OpenGL ES instead\n", why.toLocal8Bit().constData());
        std::fflush(stderr);
    }

    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return fail(QStringLiteral("no screen to put the video on"));
    QScreen *screen = setup.screen >= 0 && setup.screen < screens.size() ? screens.at(setup.screen) : screens.last();
    d->refreshRate = screen->refreshRate();

    const QSurfaceFormat format = surfaceFormat(setup.vsync, d->es);
    d->window = new QWindow(screen);
    d->window->setSurfaceType(QSurface::OpenGLSurface);
    d->window->setFormat(format);
    d->window->setTitle(setup.title.isEmpty() ? QStringLiteral("Kelmarra Video") : setup.title);
    if (!setup.windowed)
        d->window->setFlag(Qt::FramelessWindowHint);
    if (setup.windowed) {
        d->window->setPosition(screen->geometry().topLeft());
        d->window->resize(640, 360);
    } else {
        d->window->setGeometry(screen->geometry());
    }
    // Created now, before it is shown, so that the format read from the window below is the real
    // one.
    d->window->create();
    d->watcher = new WindowWatcher(d.get());
    d->window->installEventFilter(d->watcher);

    // A whole number other than 0 moves presenting to the GUI thread; when the variable is unset
    // or holds other text, toInt gives 0 and the render thread keeps it.
    const QByteArray presentMain = qgetenv("KM_PRESENT_MAIN");
    d->presentOnGui = presentMain.trimmed().toInt() != 0;
    if (d->presentOnGui) {
        d->surface = new QOffscreenSurface(screen);
        d->surface->setFormat(d->window->format());
        d->surface->create();
        d->guiContext = new QOpenGLContext;
        d->guiContext->setFormat(d->window->format());
        d->guiContext->setScreen(screen);
        if (!d->surface->isValid() || !d->guiContext->create())
            return fail(QStringLiteral("no present context for the video window"));
    }

    d->renderContext = new QOpenGLContext;
    d->renderContext->setFormat(d->window->format());
    d->renderContext->setScreen(screen);
    // The GUI thread's context can read the render thread's texture only if the two share objects,
    // and sharing must be set before create.
    if (d->guiContext)
        d->renderContext->setShareContext(d->guiContext);
    // create can succeed without the sharing that was asked for, so the share groups are compared
    // too.
    if (!d->renderContext->create()
        || (d->guiContext && d->renderContext->shareGroup() != d->guiContext->shareGroup())) {
        // Deleted and set to null before fail, whose call to stop would otherwise delete it a
        // second time.
        delete d->renderContext;
        d->renderContext = nullptr;
        return fail(QStringLiteral("no OpenGL context for the video window"));
    }

    if (setup.windowed)
        d->window->show();
    else
        d->window->showFullScreen();
    // Published once by hand, so the thread starts with the window's size even if no event has
    // come yet.
    d->watcher->publish();

    d->thread = new Private::Thread(d.get());
    // A context can be made current only on the thread it belongs to, and only its present owner
    // may give it away, so this happens here, before the thread starts.
    d->renderContext->moveToThread(d->thread);
    d->thread->start(QThread::InheritPriority);

    bool ok = false;
    QString startError;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        // The condition is checked before waiting, so an answer that came early is not missed.
        // After ten seconds without one, ok is still false and fail stops the thread.
        d->wake.wait_for(lock, std::chrono::milliseconds(10000), [this] { return d->started; });
        ok = d->ok;
        startError = d->startError;
    }
    if (!ok)
        return fail(startError.isEmpty() ? QStringLiteral("the video window would not start") : startError);
    return true;
}

// May be called at any stage and more than once, since whatever is already gone is null. The
// thread ends first because it uses the contexts and the window; the GUI context goes before the
// window it draws on.
void Compositor::stop()
{
    const bool threadRan = d->thread != nullptr;
    if (d->thread) {
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->stopRequested = true;
            d->wake.notify_all();
        }
        // With a plain wait the two threads could wait for each other for good, so this one waits
        // 10 ms at a time and runs pending calls in between.
        if (d->presentOnGui) {
            // The render thread may be waiting on a blocking call into this thread.
            while (!d->thread->wait(10))
                QCoreApplication::processEvents();
        } else {
            d->thread->wait();
        }
        delete d->thread;
        d->thread = nullptr;
    }
    // The render thread deleted the context when it ended; without a thread it is ours.
    if (!threadRan)
        delete d->renderContext;
    d->renderContext = nullptr;
    if (d->guiContext) {
        if (QOpenGLContext::currentContext() == d->guiContext)
            d->guiContext->doneCurrent();
        delete d->guiContext;
        d->guiContext = nullptr;
    }
    // The framebuffer went with the GUI context, so its old name must not be used with the next
    // one.
    d->readFramebuffer = 0;
    d->readFramebufferMade = false;
    delete d->surface;
    d->surface = nullptr;
    if (d->window) {
        // Removed first, so events sent while the window is being destroyed do not reach publish.
        d->window->removeEventFilter(d->watcher);
        delete d->window;
        d->window = nullptr;
    }
    delete d->watcher;
    d->watcher = nullptr;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->stopRequested = false;
}

bool Compositor::isRunning() const
{
    // Checked first because ok may still be left over from an earlier run.
    if (!d->thread)
        return false;
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->ok && !d->stopRequested;
}

void Compositor::setLayer(const LayerCommand &command)
{
    if (command.slot < 0 || command.slot >= d->layerCount)
        return;
    std::lock_guard<std::mutex> lock(d->mutex);
    // Commands queue up in the order of the calls, while looks are simply overwritten by newer
    // ones.
    d->queue.append(command);
    ++d->changes;
    d->wake.notify_all();
}

void Compositor::setLayerLooks(const QList<LayerLook> &looks)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Looks beyond the last layer are ignored, and layers without a look keep theirs: two looks
    // for four layers touch only slots 0 and 1.
    const qsizetype count = std::min<qsizetype>(looks.size(), d->looks.size());
    bool changed = false;
    for (qsizetype i = 0; i < count; ++i) {
        if (d->looks.at(i) == looks.at(i))
            continue;
        d->looks[i] = looks.at(i);
        changed = true;
    }
    // The owner sends the looks on every tick; only a different one is worth a frame.
    if (!changed)
        return;
    ++d->changes;
    d->wake.notify_all();
}

LayerStatus Compositor::layerStatus(int slot) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Before the first start the list is empty, so any slot gives a default status.
    if (slot < 0 || slot >= d->statuses.size())
        return LayerStatus();
    return d->statuses.at(slot);
}

CompositorStats Compositor::stats() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->stats;
}

QString Compositor::glVersionText() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->glVersion;
}

QSize Compositor::pixelSize() const
{
    return d->window ? WindowWatcher::pixelsOf(d->window) : QSize(-1, -1);
}

QWindow *Compositor::window() const { return d->window; }

int Compositor::layerCount() const { return d->layerCount; }

void Compositor::requestFrameImage()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // An image nobody took is dropped, so takeFrameImage cannot pass off an earlier picture as the
    // answer to this request. Raising changes makes a still wall draw a frame for it.
    d->frameImage = QImage();
    d->frameImageRequested = true;
    ++d->changes;
    d->wake.notify_all();
}

// False until an image has arrived, so the caller asks again later. Each image is given out once,
// and it is dropped even when out is null.
bool Compositor::takeFrameImage(QImage *out)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->frameImage.isNull())
        return false;
    if (out)
        *out = d->frameImage;
    d->frameImage = QImage();
    return true;
}

// Copies what each source says of itself into the slot's status; a source's place in the list is
// its slot.
void Compositor::publishSourceStates(Private *d, const QList<PictureSource *> &sources)
{
    // Asked before the lock: the sources are the render thread's and may take their time.
    struct State {
        bool ready;
        double durationMs;
        QSize size;
        QString waiting;
        bool failed;
        QString error;
    };
    QList<State> states;
    states.reserve(sources.size());
    for (PictureSource *source : sources) {
        if (!source) {
            // An empty slot gets an entry too, so that one index fits both lists; its status is
            // then left as it was.
            states.append(State {});
            continue;
        }
        const bool failed = source->hasFailed();
        states.append(State {source->isReady(), source->durationMs(), source->size(), source->waitingReason(), failed,
                             failed ? source->lastError() : QString()});
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    for (qsizetype i = 0; i < states.size() && i < d->statuses.size(); ++i) {
        if (!sources.at(i))
            continue;
        LayerStatus &status = d->statuses[i];
        const State &state = states.at(i);
        status.ready = state.ready;
        status.durationMs = state.durationMs;
        status.size = state.size;
        status.waiting = state.waiting;
        // The first failure sticks: a later error does not replace its text, and a source that
        // recovers does not clear it here.
        if (state.failed && !status.failed) {
            status.failed = true;
            status.error = state.error;
        }
    }
}

// Shows a picture the render thread has finished, by copying its texture into the window's
// framebuffer. Runs on the GUI thread, and does nothing once the context or the window is gone.
void Compositor::presentOnGuiThread(Private *d, unsigned texture, QSize size, void *fence)
{
    if (!d->guiContext || !d->window)
        return;
    if (QOpenGLContext::currentContext() != d->guiContext && !d->guiContext->makeCurrent(d->window))
        return;
    QOpenGLExtraFunctions *gl = d->guiContext->extraFunctions();
    // Makes the graphics card, not this thread, wait until the render thread's drawing is done;
    // without it the copy could catch a half-drawn picture.
    if (fence)
        gl->glWaitSync(static_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
    // Framebuffer objects are not shared between contexts, so this one needs its own; it is made
    // once and kept until stop.
    if (!d->readFramebufferMade) {
        GLuint name = 0;
        gl->glGenFramebuffers(1, &name);
        d->readFramebuffer = name;
        d->readFramebufferMade = true;
    }
    const GLuint drawTarget = d->guiContext->defaultFramebufferObject();
    const GLuint readTarget = d->readFramebuffer ? d->readFramebuffer : drawTarget;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, readTarget);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawTarget);
    // The window may have changed size since the picture was drawn, and the copy then stretches
    // it: 1280 x 720 on a 1920 x 1080 window grows by 1.5 each way.
    const QSize destination = WindowWatcher::pixelsOf(d->window);
    gl->glBlitFramebuffer(0, 0, size.width(), size.height(), 0, 0, destination.width(), destination.height(),
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, drawTarget);
    d->guiContext->swapBuffers(d->window);
}

} // namespace km
