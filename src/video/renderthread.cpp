// The compositor's render thread: brings up the context, builds the pipeline, then loops,
// applying queued commands, updating the sources and drawing the slots when something changed
// (a command, a look, a new picture, the window's size or a read-back), never faster than the
// display shows frames.

#include "compositorprivate.h"

#include "camerasource.h"
#include "clipclock.h"
#include "coloursource.h"
#include "mpvsource.h"
#include "pacedsource.h"
#include "sourcemaker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace km {

namespace {

// The #version line is put in front by buildPipeline, so this body has to compile as both GLSL
// 3.30 and GLSL ES 3.00. rect holds the lower left corner and the size in clip coordinates, as
// drawSlots computes them.
const char kVertexBody[] = R"(layout(location = 0) in vec2 corner;
uniform vec4 rect;
out vec2 uv;
void main()
{
    // Textures hold the picture's top row in their low rows, so t runs down the screen.
    uv = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(rect.xy + corner * rect.zw, 0.0, 1.0);
}
)";

// Mode 0 undoes the premultiplication and draws the picture opaque, mode 1 keeps the picture's own
// alpha, and mode 2 fades out what lies near the key colour. Scaling all four channels by keep and
// opacity leaves the result premultiplied, as the blend function in drawFrame needs. The floor of
// 0.0005 keeps the two edges of smoothstep apart when the softness is 0.
const char kFragmentBody[] = R"(in vec2 uv;
uniform sampler2D picture;
uniform float opacity;
uniform int keyMode;
uniform vec3 keyColour;
uniform float keyTolerance;
uniform float keySoftness;
out vec4 fragment;
void main()
{
    vec4 texel = texture(picture, uv);
    vec3 straight = texel.a > 0.001 ? texel.rgb / texel.a : texel.rgb;
    if (keyMode == 0) {
        texel = vec4(straight, 1.0);
    } else if (keyMode == 2) {
        // The distance as a share of the largest one, the square root of 3.
        float apart = length(straight - keyColour) * 0.5773502692;
        float keep = smoothstep(keyTolerance, keyTolerance + max(keySoftness, 0.0005), apart);
        texel *= keep;
    }
    fragment = texel * opacity;
}
)";

// The corners in triangle strip order: lower left, lower right, upper left, upper right.
const float kUnitQuad[8] = {0, 0, 1, 0, 0, 1, 1, 1};

// A window that was only just shown may refuse the context for a moment: this many tries,
// this far apart.
constexpr int kMakeCurrentAttempts = 100;
constexpr int kMakeCurrentRestMs = 10;
// How long the loop rests while the window is hidden, has no size yet or refused a frame.
constexpr int kHiddenRestMs = 8;
// The longest the loop rests when no source wants a timed look: a wake-up, a command or a
// stop ends the rest sooner; this only bounds a rest that nothing ends.
constexpr auto kIdleRest = std::chrono::seconds(1);
// The spacing between frames where the display's rate is unknown or vsync is off.
constexpr double kFallbackIntervalMs = 1000.0 / 60;

// A running average in which a new value weighs one twentieth: 16 ms followed by a frame of 36 ms
// gives 17 ms. The first value is taken whole, so the average does not have to climb from 0.
double average(double previous, double value, bool first) { return first ? value : 0.95 * previous + 0.05 * value; }

} // namespace

// The wake-up handed to the sources. It sets the flag under the mutex, so news that comes between
// the check in waitForPass and its sleep is not lost, and notifies after letting the mutex go. It
// takes the mutex itself, so nothing may call it with d->mutex held.
Compositor::Private::Thread::Thread(Private *d)
    : d(d), m_wakeUp([d] {
          {
              std::lock_guard<std::mutex> lock(d->mutex);
              d->sourceNews = true;
          }
          d->wake.notify_all();
      })
{
}

Compositor::Private::Thread::~Thread()
{
    // Normally releaseGl has emptied everything; what is left goes without a context.
    m_slots.clear();
    // This release belongs to the unique_ptr, not to the GL object: it gives the object up without
    // running its destructor, which would try to free GL names with no context here.
    if (m_vertexArray)
        (void)m_vertexArray.release();
    if (m_quad)
        (void)m_quad.release();
}

// Needs the context current. A failure may leave part of the pipeline made; bringUp then calls
// releaseGl, which copes with members that are still null.
bool Compositor::Private::Thread::buildPipeline(QString *error)
{
    const QByteArray vertexHead = d->es ? QByteArray("#version 300 es\nprecision highp float;\n")
                                        : QByteArray("#version 330 core\n");
    const QByteArray fragmentHead = d->es
        ? QByteArray("#version 300 es\nprecision highp float;\nprecision highp sampler2D;\n")
        : QByteArray("#version 330 core\n");
    m_program = std::make_unique<QOpenGLShaderProgram>();
    m_vertexArray = std::make_unique<QOpenGLVertexArrayObject>();
    m_quad = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
    if (!m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexHead + kVertexBody)
        || !m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentHead + kFragmentBody)
        || !m_program->link()) {
        *error = QStringLiteral("the video shaders would not build: %1").arg(m_program->log().trimmed());
        return false;
    }
    m_rect = m_program->uniformLocation("rect");
    m_opacity = m_program->uniformLocation("opacity");
    m_picture = m_program->uniformLocation("picture");
    m_keyMode = m_program->uniformLocation("keyMode");
    m_keyColour = m_program->uniformLocation("keyColour");
    m_keyTolerance = m_program->uniformLocation("keyTolerance");
    m_keySoftness = m_program->uniformLocation("keySoftness");
    if (!m_vertexArray->create()) {
        *error = QStringLiteral("no vertex array for the video window");
        return false;
    }
    // The vertex array records the attribute set-up made while it is bound, including the buffer
    // bound at the time of setAttributeBuffer. That is why it is bound first and released last,
    // and why drawSlots only has to bind the vertex array again.
    m_vertexArray->bind();
    m_quad->create();
    m_quad->bind();
    m_quad->allocate(kUnitQuad, sizeof kUnitQuad);
    m_program->bind();
    m_program->enableAttributeArray(0);
    m_program->setAttributeBuffer(0, GL_FLOAT, 0, 2, 2 * sizeof(float));
    m_program->release();
    m_quad->release();
    m_vertexArray->release();
    // The slots start out empty. applyCommands drops a command whose slot lies outside this range.
    m_slots.resize(std::size_t(d->layerCount));
    return true;
}

// Sees to a framebuffer of exactly this size for frames that the GUI thread shows. The same size
// again costs nothing; another size drops the old texture and framebuffer and makes new ones.
bool Compositor::Private::Thread::ensurePresentTarget(QSize size)
{
    if (m_frameBuffer != 0 && m_frameSize == size)
        return true;
    QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
    if (m_frameBuffer)
        gl->glDeleteFramebuffers(1, &m_frameBuffer);
    if (m_frameTexture)
        gl->glDeleteTextures(1, &m_frameTexture);
    m_frameBuffer = m_frameTexture = 0;
    m_frameSize = QSize(-1, -1);
    gl->glGenTextures(1, &m_frameTexture);
    gl->glBindTexture(GL_TEXTURE_2D, m_frameTexture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glGenFramebuffers(1, &m_frameBuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_frameTexture, 0);
    const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // m_frameSize is still (-1, -1) here, so a failed attempt is made afresh with the next frame.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        gl->glDeleteFramebuffers(1, &m_frameBuffer);
        gl->glDeleteTextures(1, &m_frameTexture);
        m_frameBuffer = m_frameTexture = 0;
        return false;
    }
    m_frameSize = size;
    return true;
}

void Compositor::Private::Thread::releaseGl()
{
    // The sources go first, while the context is still current, because their destructors free
    // textures of their own.
    m_slots.clear();
    if (QOpenGLContext *context = QOpenGLContext::currentContext()) {
        QOpenGLExtraFunctions *gl = context->extraFunctions();
        if (m_frameBuffer)
            gl->glDeleteFramebuffers(1, &m_frameBuffer);
        if (m_frameTexture)
            gl->glDeleteTextures(1, &m_frameTexture);
    }
    m_frameBuffer = m_frameTexture = 0;
    m_frameSize = QSize(-1, -1);
    if (m_quad)
        m_quad->destroy();
    if (m_vertexArray)
        m_vertexArray->destroy();
    m_quad.reset();
    m_vertexArray.reset();
    m_program.reset();
}

// Borrowed pointers in slot order, null for an empty slot, so that the index in the list is the
// slot number. They hold only until a command replaces a source.
QList<PictureSource *> Compositor::Private::Thread::sources() const
{
    QList<PictureSource *> list;
    list.reserve(qsizetype(m_slots.size()));
    for (const auto &slot : m_slots)
        list.append(slot.get());
    return list;
}

// Wipes the slot's whole status, an earlier failure included, so a caller that has a failure to
// report calls setStatusFailure after this, not before. Takes the mutex itself.
void Compositor::Private::Thread::resetStatus(int slot, const QString &what)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (slot < d->statuses.size()) {
        d->statuses[slot] = LayerStatus();
        d->statuses[slot].what = what;
    }
}

// Adds the failure to the status as it stands and leaves the other fields alone.
void Compositor::Private::Thread::setStatusFailure(int slot, const QString &error)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (slot < d->statuses.size()) {
        d->statuses[slot].failed = true;
        d->statuses[slot].error = error;
    }
}

// The slot's former source is destroyed right here, so the render context must be current.
void Compositor::Private::Thread::replaceSource(int slot, std::unique_ptr<PictureSource> source)
{
    m_slots[std::size_t(slot)] = std::move(source);
}

void Compositor::Private::Thread::applyCommands()
{
    // The queue is swapped out and worked through without the mutex. Opening a source can take
    // long, and both the status functions and the sources' wake-up lock the same mutex, which is
    // not recursive.
    QList<LayerCommand> queue;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        queue.swap(d->queue);
    }
    for (const LayerCommand &command : std::as_const(queue)) {
        if (command.slot < 0 || std::size_t(command.slot) >= m_slots.size())
            continue;
        applyOne(command);
    }
}

// Runs with the context current and the mutex free. In the cases that make a new source, it is
// given its wake-up and opened before it takes the slot, so a failed open leaves the old source
// where it is.
void Compositor::Private::Thread::applyOne(const LayerCommand &command)
{
    const int slot = command.slot;
    const LayerSpec &spec = command.spec;
    std::unique_ptr<PictureSource> &held = m_slots[std::size_t(slot)];
    const QString name = QStringLiteral("layer %1").arg(slot);
    QString error;

    switch (command.kind) {
    case LayerCommand::Clip:
    case LayerCommand::Camera: {
        const bool clip = command.kind == LayerCommand::Clip;
        // A camera slot changes camera without a new player, as a clip slot changes clip.
        const bool reuse = clip ? dynamic_cast<MpvSource *>(held.get()) != nullptr
                                : dynamic_cast<CameraSource *>(held.get()) != nullptr;
        if (!reuse) {
            std::unique_ptr<PictureSource> made =
                makeSource(clip ? MadeSource::Clip : MadeSource::Camera, name, &error);
            if (made)
                made->setWakeUp(m_wakeUp);
            if (!made || !made->open(&error)) {
                resetStatus(slot, spec.file);
                setStatusFailure(slot, error);
                return; // the slot keeps what it showed
            }
            // Assigning through the reference destroys the slot's old source, whatever its kind.
            held = std::move(made);
        }
        if (clip)
            held->start(spec);
        else
            static_cast<CameraSource *>(held.get())->setCamera(spec.camera, spec.capture); // a failure latches in the source
        resetStatus(slot, spec.file);
        return;
    }
    // The source is stopped but not deleted: a clip's player stays in the slot, where the next
    // Clip command finds it and reuses it.
    case LayerCommand::Remove:
        if (held)
            held->stop();
        resetStatus(slot, QString());
        return;
    case LayerCommand::Seek:
        // A clip gets the whole spec, since it needs the show clock's new anchor as well as the
        // position; other sources get only the position. The status is left as it is.
        if (auto *clip = dynamic_cast<MpvSource *>(held.get()))
            clip->follow(spec);
        else if (held)
            held->seek(spec.seekMs);
        return;
    // A slot that already holds a colour just changes it. Anything else falls through to the next
    // case, which makes the source for both kinds of command.
    case LayerCommand::Colour:
        if (auto *colour = dynamic_cast<ColourSource *>(held.get())) {
            colour->setColour(spec.colour);
            return;
        }
        [[fallthrough]];
    case LayerCommand::Paced: {
        std::unique_ptr<PictureSource> made;
        if (command.kind == LayerCommand::Colour)
            made = std::make_unique<ColourSource>(spec.colour);
        else
            made = std::make_unique<PacedSource>(spec.colour, spec.periodMs, spec.wait);
        made->setWakeUp(m_wakeUp);
        if (!made->open(&error)) {
            setStatusFailure(slot, error);
            return;
        }
        held = std::move(made);
        resetStatus(slot, QString());
        // Locked only now, because resetStatus has just taken and released the same mutex; locking
        // before that call would hang the thread.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->statuses[slot].ready = true;
        return;
    }
    // The callable runs here, on the render thread. An empty one leaves the slot and its status
    // untouched; one that returns null marks the slot as failed but keeps its old source. start is
    // called only when the spec names a file.
    case LayerCommand::Factory: {
        if (!spec.factory)
            return;
        std::unique_ptr<PictureSource> made = spec.factory();
        if (!made) {
            resetStatus(slot, QString());
            setStatusFailure(slot, QStringLiteral("the source would not be made"));
            return;
        }
        made->setWakeUp(m_wakeUp);
        if (!made->open(&error)) {
            resetStatus(slot, QString());
            setStatusFailure(slot, error);
            return;
        }
        held = std::move(made);
        if (!spec.file.isEmpty())
            held->start(spec);
        resetStatus(slot, spec.file);
        std::lock_guard<std::mutex> lock(d->mutex);
        d->statuses[slot].ready = true;
        return;
    }
    }
}

// Draws the slots from back to front into the bound framebuffer and returns how many it drew.
// Expects the blending and viewport that drawFrame sets.
int Compositor::Private::Thread::drawSlots(const QList<LayerLook> &looks, QSize window)
{
    QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
    // The looks come from the owner and the slots from this thread, so only the indices both lists
    // have are drawn.
    const qsizetype count = std::min<qsizetype>(qsizetype(m_slots.size()), looks.size());
    QList<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Sorted by order with ties kept in slot order: the orders 2, 0, 2 draw slot 1 first, then
    // slot 0, then slot 2 on top.
    std::stable_sort(order.begin(), order.end(), [&looks](int a, int b) { return looks.at(a).order < looks.at(b).order; });

    m_program->bind();
    m_vertexArray->bind();
    gl->glActiveTexture(GL_TEXTURE0);
    m_program->setUniformValue(m_picture, 0);
    const QRectF canvas = canvasRect(d->setup.canvasWidth, d->setup.canvasHeight, window);
    const QSize canvasPixels(int(std::lround(canvas.width())), int(std::lround(canvas.height())));
    const double W = window.width();
    const double H = window.height();

    int drawn = 0;
    for (int slot : std::as_const(order)) {
        const LayerLook &look = looks.at(slot);
        PictureSource *source = m_slots[std::size_t(slot)].get();
        // A texture of 0 means the source has nothing to show now, such as a clip before its first
        // picture.
        if (!look.visible || look.opacity <= 0 || !source || source->texture() == 0)
            continue;
        // The placement is worked out relative to the canvas, hence the shift by its corner below.
        // A rectangle without a positive width and height means that the fit mode decides instead.
        const QRectF placed = BandOverlay::rect(look.placement, source->size(), canvasPixels);
        QRectF picture;
        bool clipped = false;
        if (placed.width() > 0 && placed.height() > 0) {
            picture = placed.translated(canvas.topLeft());
        } else {
            // A fit value other than these falls back to FitContain, so only known modes go on
            // from here.
            const FitMode mode = look.fit == FitCover ? FitCover : look.fit == FitStretch ? FitStretch : FitContain;
            picture = fitRect(mode, source->size(), canvas);
            if (mode == FitCover) {
                clipped = true;
                // A covering picture runs over the canvas, and the scissor keeps it off the bars
                // around it. GL counts rows from the bottom, so the lower edge of the canvas is
                // taken from the window height. The other two modes stay within the canvas and
                // need no scissor.
                gl->glEnable(GL_SCISSOR_TEST);
                gl->glScissor(int(std::lround(canvas.x())), int(std::lround(H - (canvas.y() + canvas.height()))),
                              int(std::lround(canvas.width())), int(std::lround(canvas.height())));
            }
        }
        // From window pixels with y running down to clip coordinates from -1 to 1 with y running
        // up. In a 1000 x 500 window, a picture of 500 x 250 at (250, 0) gives the corner (-0.5,
        // 0) and the size (1, 1): the middle of the upper half.
        m_program->setUniformValue(m_rect, float(2 * picture.x() / W - 1),
                                   float(1 - 2 * (picture.y() + picture.height()) / H), float(2 * picture.width() / W),
                                   float(2 * picture.height() / H));
        m_program->setUniformValue(m_opacity, float(std::min(look.opacity, 1.0)));
        // The numbers are those the fragment shader tests: 0 for no key, 2 for the matte, and 1
        // for any other mode, which uses the picture's own alpha.
        m_program->setUniformValue(m_keyMode, GLint(look.key.mode == KeyNone ? 0 : look.key.mode == KeyMatte ? 2 : 1));
        m_program->setUniformValue(m_keyColour, float(look.key.colour.r / 255.0), float(look.key.colour.g / 255.0),
                                   float(look.key.colour.b / 255.0));
        // The shader compares this with a colour distance already divided by the largest possible
        // one, so the tolerance is a share from 0 to 1.
        m_program->setUniformValue(m_keyTolerance, float(look.key.tolerance));
        m_program->setUniformValue(m_keySoftness, float(look.key.softness));
        gl->glBindTexture(GL_TEXTURE_2D, source->texture());
        gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        if (clipped)
            gl->glDisable(GL_SCISSOR_TEST);
        ++drawn;
    }
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    m_vertexArray->release();
    m_program->release();
    return drawn;
}

// Makes the context current on this thread, builds the pipeline and reports the outcome to whoever
// waits for started. After a failure it has already deleted the context, so run must return
// without touching it; after a success run deletes it at the end.
bool Compositor::Private::Thread::bringUp()
{
    QOpenGLContext *context = d->renderContext;
    QSurface *surface = d->presentOnGui ? static_cast<QSurface *>(d->surface) : static_cast<QSurface *>(d->window);
    // A window that was only just shown may refuse the context for a moment.
    bool current = false;
    // A hundred tries 10 ms apart give the window about a second before the start counts as
    // failed.
    for (int attempt = 0; attempt < kMakeCurrentAttempts && !current; ++attempt) {
        current = context->makeCurrent(surface);
        if (!current)
            QThread::msleep(kMakeCurrentRestMs);
    }
    QString error;
    bool ok = false;
    if (!current)
        error = QStringLiteral("the OpenGL context would not come up on the video window");
    else
        ok = buildPipeline(&error);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->ok = ok;
        d->startError = error;
        d->started = true;
        if (ok)
            d->glVersion = glVersionOf(context->format());
        if (ok) {
            // 1000 / 60 makes 16.7 ms. An interval of 0 stands for no known rate: run then spaces
            // frames by the fallback, and recordFrame counts none as late.
            d->stats.intervalMs = d->setup.vsync && d->window && d->refreshRate > 1 ? 1000.0 / d->refreshRate : 0;
            d->stats.timed = d->setup.timing;
        }
        d->wake.notify_all();
    }
    if (!ok) {
        if (current)
            releaseGl();
        context->doneCurrent();
        delete context;
    }
    return ok;
}

// Sleeps, then copies what this pass needs under one lock, so the loop works on a single
// consistent state while the owner goes on changing things.
Compositor::Private::Thread::Pass Compositor::Private::Thread::waitForPass(std::int64_t lastChanges,
                                                                          std::chrono::nanoseconds rest)
{
    Pass pass;
    std::unique_lock<std::mutex> lock(d->mutex);
    // Rest until the owner changes something, a source has news, a source is due a timed
    // look, or a frame that waits for its turn is due.
    d->wake.wait_for(lock, rest, [&] { return d->stopRequested || d->changes != lastChanges || d->sourceNews; });
    // Cleared under the lock and before the sources are updated, so news that arrives during the
    // update sets it again and brings another pass.
    d->sourceNews = false;
    pass.stop = d->stopRequested;
    pass.exposed = d->exposed;
    pass.looks = d->looks; // shared, not deep-copied
    pass.changes = d->changes;
    pass.frameRequested = d->frameImageRequested;
    pass.size = d->windowPixels;
    return pass;
}

// The time until the earliest look any source asks for. An answer of 0 asks for none, and a time
// already past gives a rest of 0, so the result is never negative. A source with the default
// nextLookNs brings a pass about every 4 ms.
std::chrono::nanoseconds Compositor::Private::Thread::restForSources() const
{
    const std::int64_t now = steadyNowNs();
    std::chrono::nanoseconds rest = kIdleRest;
    for (const auto &slot : m_slots) {
        const std::int64_t due = slot ? slot->nextLookNs(now) : 0;
        if (due != 0)
            rest = std::min(rest, std::chrono::nanoseconds(std::max<std::int64_t>(due - now, 0)));
    }
    return rest;
}

// Updates each source even after one has reported a new picture, and also those that are hidden,
// since their looks are not consulted here. hasNewFrame is asked after update because update
// decides it anew. A paced source with its wait flag set holds the thread here.
bool Compositor::Private::Thread::updateSources(QSize size)
{
    bool newPicture = false;
    for (const auto &slot : m_slots) {
        if (!slot)
            continue;
        slot->update(size);
        newPicture = newPicture || slot->hasNewFrame();
    }
    return newPicture;
}

// Reads the framebuffer that drawFrame has bound, so it has to come before present: after a swap
// the back buffer's content is undefined. Only the handover of the finished image takes the mutex,
// not the slow read and flip.
void Compositor::Private::Thread::readBack(QSize size)
{
    QOpenGLExtraFunctions *gl = QOpenGLContext::currentContext()->extraFunctions();
    QImage read(size, QImage::Format_RGBA8888);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, read.bits());
    const QImage upright = read.mirrored(false, true); // GL gives the bottom row first
    std::lock_guard<std::mutex> lock(d->mutex);
    d->frameImage = upright;
    d->frameImageRequested = false;
}

// Shows the finished frame, either by swapping the window's buffers here or by passing the texture
// to the GUI thread. False means that a stop was requested and nothing was shown.
bool Compositor::Private::Thread::present(QSize size)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!d->presentOnGui) {
        context->swapBuffers(d->window);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // A GUI thread that waits for this thread to end could not answer the blocking call below,
        // so no call is made once a stop is requested. The mutex is free again before that call.
        if (d->stopRequested)
            return false;
    }
    QOpenGLExtraFunctions *gl = context->extraFunctions();
    // The fence lets the other context wait until the GPU has finished drawing the texture. The
    // flush sends it on its way; an unflushed fence might never be signalled for a waiter in
    // another context.
    GLsync fence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl->glFlush();
    const GLuint texture = m_frameTexture;
    Private *block = d;
    // Blocking keeps this thread from drawing into the texture, or deleting the fence, while the
    // GUI thread is still using them.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [block, texture, size, fence] { Compositor::presentOnGuiThread(block, texture, size, fence); },
        Qt::BlockingQueuedConnection);
    gl->glDeleteSync(fence);
    return true;
}

// Draws and shows one frame of the pass. On false the frame did not reach the screen, and run
// keeps it due.
bool Compositor::Private::Thread::drawFrame(const Pass &pass, FrameTimes *times)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    QOpenGLExtraFunctions *gl = context->extraFunctions();
    const bool timing = d->setup.timing;
    QElapsedTimer stepClock;
    if (timing)
        stepClock.start();
    GLuint target = context->defaultFramebufferObject();
    if (d->presentOnGui) {
        if (!ensurePresentTarget(pass.size))
            return false;
        target = m_frameBuffer;
    }
    gl->glBindFramebuffer(GL_FRAMEBUFFER, target);
    gl->glViewport(0, 0, pass.size.width(), pass.size.height());
    // The sources draw in this same context, so the state the frame relies on is set again each
    // time. The scissor in particular must be off, or the clear would leave part of the old frame
    // standing.
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_CULL_FACE);
    gl->glDisable(GL_STENCIL_TEST);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glEnable(GL_BLEND);
    // For premultiplied pictures, the source is added whole: half-transparent white, 0.5 in all
    // four channels, gives 0.5 over black and stays 1 over white.
    gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    times->drawn = drawSlots(pass.looks, pass.size);
    // glFinish makes the measured time include the GPU's work. It stalls the thread until the GPU
    // is done, so it runs only when timing is asked for.
    if (timing) {
        gl->glFinish();
        times->compositingMs = stepClock.nsecsElapsed() / 1e6;
    }
    if (pass.frameRequested)
        readBack(pass.size);
    // Started afresh so that the read-back counts neither as compositing nor as presenting.
    if (timing)
        stepClock.start();
    if (!present(pass.size))
        return false;
    if (timing && d->presentOnGui)
        times->presentMs = stepClock.nsecsElapsed() / 1e6;
    return true;
}

// Adds a shown frame to the statistics. frameMs runs from the end of one frame to the end of the
// next, so the first one, which spans the start-up, seeds the averages but is not counted as late.
// At 60 Hz a frame is late above 25 ms.
void Compositor::Private::Thread::recordFrame(const FrameTimes &times, bool first)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    CompositorStats &stats = d->stats;
    stats.frames += 1;
    stats.layersDrawn = times.drawn;
    stats.frameMsAvg = average(stats.frameMsAvg, times.frameMs, first);
    if (stats.timed) {
        stats.sourcesMsAvg = average(stats.sourcesMsAvg, times.sourcesMs, first);
        stats.compositingMsAvg = average(stats.compositingMsAvg, times.compositingMs, first);
        stats.presentMsAvg = average(stats.presentMsAvg, times.presentMs, first);
    }
    if (stats.intervalMs > 0 && !first && times.frameMs > 1.5 * stats.intervalMs)
        stats.lateFrames += 1;
}

// Each pass goes through a wait, the queued commands, the sources and, when something is due to be
// shown, a frame. The context stays current on this thread from bringUp to the end.
void Compositor::Private::Thread::run()
{
    if (!bringUp())
        return;
    QOpenGLContext *context = d->renderContext;
    const bool timing = d->setup.timing;
    double intervalMs = 0;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        intervalMs = d->stats.intervalMs;
    }
    // Never faster than the display; where its rate is unknown (or vsync is off), the usual one.
    const std::int64_t spacingNs = std::int64_t((intervalMs > 0 ? intervalMs : kFallbackIntervalMs) * 1e6);
    QElapsedTimer frameClock;
    // frameClock is started again only after a frame has been shown and feeds the statistics;
    // drawClock starts with each attempt, so one that fails also has to wait out the spacing.
    QElapsedTimer drawClock; // since the last frame began, for the spacing
    frameClock.start();
    std::int64_t lastChanges = -1;
    QSize lastSize(-1, -1);
    bool dirty = true; // a picture or a change that the screen has not shown yet
    bool firstFrame = true;

    for (;;) {
        std::chrono::nanoseconds rest = restForSources();
        // A frame held back by the spacing shortens the rest: with a spacing of 16.7 ms and 10 ms
        // gone it is at most 6.7 ms, or less if a source is due sooner. clamp needs an upper bound
        // not below 0, which restForSources guarantees.
        if (dirty && drawClock.isValid())
            rest = std::clamp(std::chrono::nanoseconds(spacingNs - drawClock.nsecsElapsed()), std::chrono::nanoseconds(0),
                              rest);
        Pass pass = waitForPass(lastChanges, rest);
        if (pass.stop)
            break;
        if (!d->window || !pass.exposed || pass.size.width() <= 0 || pass.size.height() <= 0) {
            // lastChanges has not moved on, so the next wait may return at once; this sleep keeps
            // the loop from spinning. Queued commands stay in the queue until the window can be
            // drawn to.
            QThread::msleep(kHiddenRestMs);
            continue;
        }
        // Before the sources are updated, so a source made by a command gets its first update in
        // the same pass.
        applyCommands();

        QElapsedTimer stepClock;
        if (timing)
            stepClock.start();
        const bool newPicture = updateSources(pass.size);
        FrameTimes times;
        times.sourcesMs = timing ? stepClock.nsecsElapsed() / 1e6 : 0;
        // Kept across passes, because a source reports a new picture only until its next update. A
        // picture that comes too soon after the last frame would otherwise be forgotten before it
        // was drawn.
        dirty = dirty || newPicture || pass.changes != lastChanges || pass.size != lastSize || pass.frameRequested;
        lastChanges = pass.changes;
        lastSize = pass.size;
        // Done in each pass that gets this far, drawn or not, so the reported states do not wait
        // for a new picture.
        Compositor::publishSourceStates(d, sources());
        // When it is only too early, dirty stays set and the next rest ends as the spacing does.
        if (!dirty || (drawClock.isValid() && drawClock.nsecsElapsed() < spacingNs))
            continue;

        // Started before the drawing, so the time a frame takes counts towards the spacing and is
        // not added to it.
        drawClock.start();
        if (!drawFrame(pass, &times)) {
            QThread::msleep(kHiddenRestMs); // a stop that came meanwhile ends the next pass
            continue;
        }
        // Only a frame that was shown clears this; after a failure the same content is tried
        // again.
        dirty = false;
        times.frameMs = frameClock.nsecsElapsed() / 1e6;
        frameClock.start();
        recordFrame(times, firstFrame);
        firstFrame = false;
    }

    // The GL objects can be freed only while the context is current, so this comes before
    // doneCurrent, and the context itself goes last.
    releaseGl();
    context->doneCurrent();
    delete context;
}

} // namespace km
