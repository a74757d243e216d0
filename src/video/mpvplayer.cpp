/*
 * Runs one libmpv player and draws its pictures into a framebuffer whose texture the owner shows.
 * create sets options, initialises the player, makes the render context and connects the wake-up
 * callbacks, in that order. For each picture the owner asks frameWaiting, sizes the target with
 * ensureFramebuffer, calls render and then reads texture. The players share a count of those made,
 * the names of refused options and a single probe for hardware decoding.
 */
#include "mpvplayer.h"

#include "mpvlibrary.h"

#include <QDir>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <atomic>
#include <dlfcn.h>
#include <clocale>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

Q_LOGGING_CATEGORY(lcMpv, "kelmarra.video")

namespace km {

namespace {

// Goes up with each successful mpv_create, even if a later step of create fails, and does not go
// down when a player is destroyed.
std::atomic<int> g_playersMade {0};

bool numericLocaleIsC()
{
    // With a null second argument setlocale only reports the locale and changes nothing.
    const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
    return numeric && (std::strcmp(numeric, "C") == 0 || std::strcmp(numeric, "POSIX") == 0);
}

constexpr int rgba8 = 0x8058; // GL_RGBA8

// What every player on the wall is: pictures only, drawn through the render API, quiet, and
// deaf to keys. libmpv 0.35 takes the background as a colour and knows no "background-color".
const char *const kBaseOptions[][2] = {
    {"aid", "no"},
    {"sid", "no"},
    {"vo", "libmpv"},
    {"idle", "yes"},
    {"osd-level", "0"},
    {"terminal", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"msg-level", "all=error"},
    {"background", "#00000000"},
};

// libmpv tries each hardware decoder it knows, and the drivers it loads for that write on
// standard error when they are not there ("Cannot load libcuda.so.1", "Failed to open VDPAU
// backend"). Where none can work (no render node for VA-API, no CUDA driver) the pictures are
// decoded on the processor and nothing is tried; elsewhere the safe ones are.
const char *hardwareDecoding()
{
    // The probe runs once per process, so a driver or device that appears later is not noticed.
    static const bool any = [] {
        // Device nodes are listed only when QDir::System is asked for.
        if (!QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty())
            return true;
        // Loading the library is just a test that it is there, so it is closed again.
        void *cuda = ::dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (cuda)
            ::dlclose(cuda);
        return cuda != nullptr;
    }();
    return any ? "auto-safe" : "no";
}

void setOptions(mpv_handle *player, const char *const (*options)[2], int count, const char *kind)
{
    for (int i = 0; i < count; ++i) {
        const int code = mpv_set_option_string(player, options[i][0], options[i][1]);
        if (code < 0)
            MpvPlayer::noteRefusedOption(options[i][0], code, kind);
    }
}

} // namespace

MpvPlayer::MpvPlayer() = default;

MpvPlayer::~MpvPlayer()
{
    destroy();
    // The framebuffer's GL objects go with a current context only; otherwise with the context.
    if (!QOpenGLContext::currentContext())
        (void)m_framebuffer.release();
    m_framebuffer.reset();
}

void MpvPlayer::wakeUp(void *player) { static_cast<MpvPlayer *>(player)->m_wake(); }

// Can be called repeatedly, since each pointer is nulled once freed; create and the destructor
// both rely on that. The framebuffer is left alone, so its texture outlives the player.
void MpvPlayer::destroy()
{
    if (m_render) {
        // The callback is taken off before the context goes, so that libmpv is not left with a
        // pointer to this object. The player's own callback gets the same treatment below.
        mpv_render_context_set_update_callback(m_render, nullptr, nullptr);
        mpv_render_context_free(m_render);
        m_render = nullptr;
    }
    if (m_player) {
        mpv_set_wakeup_callback(m_player, nullptr, nullptr);
        mpv_terminate_destroy(m_player);
        m_player = nullptr;
    }
}

int MpvPlayer::playersMade() { return g_playersMade.load(); }

bool MpvPlayer::noteRefusedOption(const char *name, int code, const char *kind)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    // The name alone is the key: if "alpha" is refused for clips and then for cameras, only the
    // clips are mentioned in the log.
    if (!said.insert(name).second)
        return false;
    qCWarning(lcMpv, "libmpv refused the option %s (%s); %s play without it", name, mpv_error_string(code), kind);
    return true;
}

void *MpvPlayer::glProcAddress(void *, const char *name)
{
    // The context argument is ignored: lookups go to whichever context is current, so one must be
    // current whenever libmpv resolves its functions.
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

bool MpvPlayer::create(const QString &name, const char *kind, const char *const (*options)[2], int optionCount,
                       QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QOpenGLContext::currentContext())
        return fail(QStringLiteral("no OpenGL context for %1").arg(name));
    // libmpv needs the "C" numeric locale; setting it here would race the main thread's printing.
    if (!numericLocaleIsC())
        return fail(QStringLiteral("%1 cannot play %2: the numeric locale is not \"C\", which libmpv needs")
                        .arg(name, QLatin1String(kind)));
    destroy();
    // Asked before mpv_create, which would only give null and lose the reason.
    if (const QString problem = mpvLibraryProblem(); !problem.isEmpty())
        return fail(QStringLiteral("%1 cannot play %2: %3").arg(name, QLatin1String(kind), problem));
    m_player = mpv_create();
    if (!m_player)
        return fail(QStringLiteral("mpv_create failed for %1").arg(name));
    ++g_playersMade;
    // The three groups are set before mpv_initialize, and a later value for the same name replaces
    // an earlier one. An owner's option can therefore override both the base and the decoding
    // choice.
    setOptions(m_player, kBaseOptions, int(std::size(kBaseOptions)), kind);
    // The render context loads every hardware interop it knows unless told there is none.
    const bool hardware = std::strcmp(hardwareDecoding(), "no") != 0;
    const char *const decoding[][2] = {{"hwdec", hardwareDecoding()}, {"gpu-hwdec-interop", hardware ? "auto" : "no"}};
    setOptions(m_player, decoding, int(std::size(decoding)), kind);
    setOptions(m_player, options, optionCount, kind);
    const int initialised = mpv_initialize(m_player);
    if (initialised < 0) {
        mpv_destroy(m_player);
        m_player = nullptr;
        return fail(QStringLiteral("mpv_initialize (%1): %2").arg(name, QString::fromUtf8(mpv_error_string(initialised))));
    }
    // The sizes arrive later as property events, which the owner collects with mpv_wait_event.
    // MpvSource accepts them only in this INT64 format.
    mpv_observe_property(m_player, 0, "dwidth", MPV_FORMAT_INT64);
    mpv_observe_property(m_player, 0, "dheight", MPV_FORMAT_INT64);

    mpv_opengl_init_params glInit {};
    glInit.get_proc_address = &MpvPlayer::glProcAddress;
    glInit.get_proc_address_ctx = nullptr;
    int advanced = 0;
    // The entries point at locals of this function, and the INVALID entry ends the list.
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
        return fail(QStringLiteral("mpv render context (%1): %2").arg(name, QString::fromUtf8(mpv_error_string(created))));
    }
    // Connected only when a function was set, because wakeUp calls m_wake without a test and an
    // empty std::function throws.
    if (m_wake) {
        mpv_set_wakeup_callback(m_player, &MpvPlayer::wakeUp, this);
        mpv_render_context_set_update_callback(m_render, &MpvPlayer::wakeUp, this);
    }
    return true;
}

bool MpvPlayer::frameWaiting()
{
    return m_render && (mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME);
}

int MpvPlayer::ensureFramebuffer(QSize picture, QSize target)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return -1;
    double scale = 1;
    if (target.width() > 0 && target.height() > 0) {
        // The tighter side decides, which keeps the proportions. A 3840 x 2160 picture on a 1920 x
        // 1200 target gives min(0.556, 0.5) = 0.5, so 1920 x 1080; a 1280 x 720 one gives 1.5 and
        // keeps its size.
        const double smaller = std::min(double(target.height()) / picture.height(), double(target.width()) / picture.width());
        if (smaller < 1)
            scale = smaller;
    }
    // Very flat pictures still get one row: 10000 x 1 on 1000 x 1000 scales by 0.1, and the height
    // of 0.1 would round to 0.
    const QSize wanted(std::max(1, int(std::lround(picture.width() * scale))),
                       std::max(1, int(std::lround(picture.height() * scale))));
    if (m_framebuffer && m_framebuffer->size() == wanted)
        return 0;
    // The old framebuffer goes before the new one is made, so the two never take memory together.
    // If the new one is not valid, none is held and texture gives 0.
    m_framebuffer.reset();
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    format.setTextureTarget(GL_TEXTURE_2D);
    format.setInternalTextureFormat(rgba8);
    auto framebuffer = std::make_unique<QOpenGLFramebufferObject>(wanted, format);
    if (!framebuffer->isValid())
        return -1;
    m_framebuffer = std::move(framebuffer);
    return 1;
}

bool MpvPlayer::render()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context || !m_framebuffer || !m_render)
        return false;
    QOpenGLFunctions *gl = context->functions();
    // Clearing removes the previous picture, which could otherwise show through transparent parts
    // of the new one. libmpv is then given the framebuffer by its handle, so it need not stay
    // bound.
    m_framebuffer->bind();
    gl->glDisable(GL_BLEND);
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    m_framebuffer->release();

    mpv_opengl_fbo fbo {};
    fbo.fbo = int(m_framebuffer->handle());
    fbo.w = m_framebuffer->width();
    fbo.h = m_framebuffer->height();
    fbo.internal_format = rgba8;
    int flip = 0; // the picture's top row in the low rows, as every texture of the wall
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    return mpv_render_context_render(m_render, params) >= 0;
}

// The id changes when ensureFramebuffer returns 1, so read it again after that rather than keeping
// it.
unsigned MpvPlayer::texture() const { return m_framebuffer ? m_framebuffer->texture() : 0; }

QSize MpvPlayer::framebufferSize() const { return m_framebuffer ? m_framebuffer->size() : QSize(-1, -1); }

} // namespace km
