#include "mpvsource.h"

#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

Q_LOGGING_CATEGORY(lcClip, "km.video.clip")

namespace km {

namespace {

std::atomic<int> g_playersMade {0};

bool numericLocaleIsC()
{
    const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
    return numeric && (std::strcmp(numeric, "C") == 0 || std::strcmp(numeric, "POSIX") == 0);
}

} // namespace

MpvSource::MpvSource(const QString &name) : m_name(name) {}

MpvSource::~MpvSource()
{
    destroyPlayer();
    // The framebuffer's GL objects go with a current context only; otherwise with the context.
    if (!QOpenGLContext::currentContext())
        (void)m_framebuffer.release();
    m_framebuffer.reset();
}

void MpvSource::destroyPlayer()
{
    if (m_render) {
        mpv_render_context_free(m_render);
        m_render = nullptr;
    }
    if (m_player) {
        mpv_terminate_destroy(m_player);
        m_player = nullptr;
    }
}

int MpvSource::playersMade() { return g_playersMade.load(); }

bool MpvSource::noteRefusedOption(const char *name, int code)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (!said.insert(name).second)
        return false;
    qCWarning(lcClip, "libmpv refused the option %s (%s); clips play without it", name, mpv_error_string(code));
    return true;
}

QByteArray MpvSource::secondsText(double ms) { return QByteArray::number(std::max(ms, 0.0) / 1000.0, 'f', 3); }

void *MpvSource::glProcAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

QString MpvSource::describe() const
{
    return m_file.isEmpty() ? m_name : QStringLiteral("%1 (%2)").arg(m_name, m_file);
}

unsigned MpvSource::texture() const { return m_framebuffer && !m_gone ? m_framebuffer->texture() : 0; }

void MpvSource::setOption(const char *name, const char *value)
{
    const int code = mpv_set_option_string(m_player, name, value);
    if (code < 0)
        noteRefusedOption(name, code);
}

bool MpvSource::open(QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QOpenGLContext::currentContext())
        return fail(QStringLiteral("no OpenGL context for %1").arg(m_name));
    // libmpv needs the "C" numeric locale; setting it here would race the main thread's printing.
    if (!numericLocaleIsC())
        return fail(QStringLiteral("%1 cannot play clips: the numeric locale is not \"C\", which libmpv needs").arg(m_name));
    destroyPlayer();
    m_player = mpv_create();
    if (!m_player)
        return fail(QStringLiteral("mpv_create failed for %1").arg(m_name));
    ++g_playersMade;

    static const char *const options[][2] = {
        {"aid", "no"},
        {"sid", "no"},
        {"vo", "libmpv"},
        {"hwdec", "auto-safe"},
        {"idle", "yes"},
        {"osd-level", "0"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"msg-level", "all=error"},
        // libmpv 0.35: "background" is a colour, and a transparent picture is only laid over
        // tiles unless "alpha" is "yes".
        {"background", "#00000000"},
        {"alpha", "yes"},
    };
    for (const auto &option : options)
        setOption(option[0], option[1]);

    const int initialised = mpv_initialize(m_player);
    if (initialised < 0) {
        mpv_destroy(m_player);
        m_player = nullptr;
        return fail(QStringLiteral("mpv_initialize (%1): %2").arg(m_name, QString::fromUtf8(mpv_error_string(initialised))));
    }
    mpv_observe_property(m_player, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_player, 0, "dwidth", MPV_FORMAT_INT64);
    mpv_observe_property(m_player, 0, "dheight", MPV_FORMAT_INT64);
    mpv_observe_property(m_player, 0, "eof-reached", MPV_FORMAT_FLAG);

    mpv_opengl_init_params glInit {};
    glInit.get_proc_address = &MpvSource::glProcAddress;
    glInit.get_proc_address_ctx = nullptr;
    int advanced = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const int created = mpv_render_context_create(&m_render, m_player, params);
    if (created < 0) {
        m_render = nullptr;
        mpv_terminate_destroy(m_player);
        m_player = nullptr;
        return fail(QStringLiteral("mpv render context (%1): %2").arg(m_name, QString::fromUtf8(mpv_error_string(created))));
    }
    return true;
}

bool MpvSource::start(const LayerSpec &spec)
{
    if (!m_player)
        return false;
    if (spec.file.isEmpty()) {
        stop();
        return true;
    }
    m_file = spec.file;
    m_loaded = m_ended = m_failed = m_gone = false;
    m_error.clear();
    m_hasPicture = false;
    m_durationMs = -1;
    m_clipWidth = m_clipHeight = -1;

    mpv_set_property_string(m_player, "start", secondsText(spec.startMs).constData());
    mpv_set_property_string(m_player, "loop-file", spec.loop ? "inf" : "no");
    mpv_set_property_string(m_player, "keep-open", spec.hold ? "yes" : "no");
    mpv_set_property_string(m_player, "image-display-duration", spec.loop || spec.hold ? "inf" : "1");
    const QByteArray file = m_file.toUtf8();
    const char *command[] = {"loadfile", file.constData(), nullptr};
    mpv_command_async(m_player, 0, command);
    return true;
}

void MpvSource::stop()
{
    if (!m_player)
        return;
    const char *command[] = {"stop", nullptr};
    mpv_command_async(m_player, 0, command);
    m_file.clear();
    m_hasPicture = m_loaded = m_ended = false;
    m_gone = true;
    m_durationMs = -1;
    m_clipWidth = m_clipHeight = -1;
}

void MpvSource::seek(double ms)
{
    if (!m_player || m_file.isEmpty())
        return;
    const QByteArray seconds = secondsText(ms);
    const char *command[] = {"seek", seconds.constData(), "absolute+exact", nullptr};
    mpv_command_async(m_player, 0, command);
}

void MpvSource::pumpEvents()
{
    for (;;) {
        mpv_event *event = mpv_wait_event(m_player, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            return;
        switch (event->event_id) {
        case MPV_EVENT_FILE_LOADED:
            m_loaded = true;
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto *property = static_cast<const mpv_event_property *>(event->data);
            if (!property || !property->data)
                break;
            if (std::strcmp(property->name, "duration") == 0 && property->format == MPV_FORMAT_DOUBLE) {
                const double seconds = *static_cast<const double *>(property->data);
                if (seconds > 0)
                    m_durationMs = seconds * 1000;
            } else if (std::strcmp(property->name, "dwidth") == 0 && property->format == MPV_FORMAT_INT64) {
                m_clipWidth = int(*static_cast<const std::int64_t *>(property->data));
            } else if (std::strcmp(property->name, "dheight") == 0 && property->format == MPV_FORMAT_INT64) {
                m_clipHeight = int(*static_cast<const std::int64_t *>(property->data));
            } else if (std::strcmp(property->name, "eof-reached") == 0 && property->format == MPV_FORMAT_FLAG) {
                m_ended = *static_cast<const int *>(property->data) != 0;
            }
            break;
        }
        case MPV_EVENT_END_FILE: {
            const auto *end = static_cast<const mpv_event_end_file *>(event->data);
            if (!end)
                break;
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                m_failed = true;
                m_error = end->error < 0 ? QString::fromUtf8(mpv_error_string(end->error)) : QString();
            } else if (end->reason == MPV_END_FILE_REASON_EOF) {
                // The player only ends a file that it does not hold or loop: its picture goes.
                m_ended = true;
                m_gone = true;
            }
            break;
        }
        default:
            break;
        }
    }
}

void MpvSource::pollVideoInfo()
{
    if (!m_loaded)
        return;
    if (m_clipWidth <= 0 || m_clipHeight <= 0) {
        std::int64_t width = 0;
        std::int64_t height = 0;
        if (mpv_get_property(m_player, "dwidth", MPV_FORMAT_INT64, &width) >= 0
            && mpv_get_property(m_player, "dheight", MPV_FORMAT_INT64, &height) >= 0 && width > 0 && height > 0) {
            m_clipWidth = int(width);
            m_clipHeight = int(height);
        }
    }
    if (m_durationMs < 0) {
        double seconds = 0;
        if (mpv_get_property(m_player, "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0 && seconds > 0)
            m_durationMs = seconds * 1000;
    }
}

bool MpvSource::ensureFramebuffer(const QSize &target)
{
    if (m_clipWidth <= 0 || m_clipHeight <= 0)
        return false;
    double scale = 1;
    if (target.width() > 0 && target.height() > 0) {
        const double smaller = std::min(double(target.height()) / m_clipHeight, double(target.width()) / m_clipWidth);
        if (smaller < 1)
            scale = smaller;
    }
    const QSize wanted(std::max(1, int(std::lround(m_clipWidth * scale))),
                       std::max(1, int(std::lround(m_clipHeight * scale))));
    if (m_framebuffer && m_framebuffer->size() == wanted)
        return true;
    m_framebuffer.reset();
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    format.setTextureTarget(GL_TEXTURE_2D);
    format.setInternalTextureFormat(0x8058); // GL_RGBA8
    auto framebuffer = std::make_unique<QOpenGLFramebufferObject>(wanted, format);
    if (!framebuffer->isValid())
        return false;
    m_framebuffer = std::move(framebuffer);
    m_hasPicture = false;
    return true;
}

bool MpvSource::update(const QSize &target)
{
    m_newFrame = false;
    if (!m_player || !m_render)
        return false;
    pumpEvents();
    if (m_failed)
        return false;
    pollVideoInfo();
    if (!(mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME))
        return m_hasPicture;
    if (!ensureFramebuffer(target))
        return m_hasPicture;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return false;
    QOpenGLFunctions *gl = context->functions();
    m_framebuffer->bind();
    gl->glDisable(GL_BLEND);
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    m_framebuffer->release();

    mpv_opengl_fbo fbo {};
    fbo.fbo = int(m_framebuffer->handle());
    fbo.w = m_framebuffer->width();
    fbo.h = m_framebuffer->height();
    fbo.internal_format = 0x8058; // GL_RGBA8
    int flip = 0; // the picture's top row in the low rows, as every texture of the wall
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(m_render, params) < 0)
        return m_hasPicture;
    m_hasPicture = true;
    m_newFrame = true;
    return true;
}

} // namespace km
