#include "mpvsource.h"

#include "mpvplayer.h"

#include <mpv/client.h>

#include <cstring>

namespace km {


MpvSource::MpvSource(const QString &name) : m_name(name), m_mpv(std::make_unique<MpvPlayer>()) {}

MpvSource::~MpvSource() = default;

int MpvSource::playersMade() { return MpvPlayer::playersMade(); }

bool MpvSource::noteRefusedOption(const char *name, int code) { return MpvPlayer::noteRefusedOption(name, code, "clips"); }

QByteArray MpvSource::secondsText(double ms) { return QByteArray::number(std::max(ms, 0.0) / 1000.0, 'f', 3); }

void *MpvSource::glProcAddress(void *context, const char *name) { return MpvPlayer::glProcAddress(context, name); }

QString MpvSource::describe() const
{
    return m_file.isEmpty() ? m_name : QStringLiteral("%1 (%2)").arg(m_name, m_file);
}

unsigned MpvSource::texture() const { return !m_gone ? m_mpv->texture() : 0; }

bool MpvSource::open(QString *error)
{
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
    if (!m_mpv->create(m_name, "clips", options, int(std::size(options)), error))
        return false;
    mpv_observe_property(m_mpv->handle(), 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv->handle(), 0, "eof-reached", MPV_FORMAT_FLAG);
    return true;
}

bool MpvSource::start(const LayerSpec &spec)
{
    if (!m_mpv->handle())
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

    mpv_set_property_string(m_mpv->handle(), "start", secondsText(spec.startMs).constData());
    mpv_set_property_string(m_mpv->handle(), "loop-file", spec.loop ? "inf" : "no");
    mpv_set_property_string(m_mpv->handle(), "keep-open", spec.hold ? "yes" : "no");
    mpv_set_property_string(m_mpv->handle(), "image-display-duration", spec.loop || spec.hold ? "inf" : "1");
    const QByteArray file = m_file.toUtf8();
    const char *command[] = {"loadfile", file.constData(), nullptr};
    mpv_command_async(m_mpv->handle(), 0, command);
    return true;
}

void MpvSource::stop()
{
    if (!m_mpv->handle())
        return;
    const char *command[] = {"stop", nullptr};
    mpv_command_async(m_mpv->handle(), 0, command);
    m_file.clear();
    m_hasPicture = m_loaded = m_ended = false;
    m_gone = true;
    m_durationMs = -1;
    m_clipWidth = m_clipHeight = -1;
}

void MpvSource::seek(double ms)
{
    if (!m_mpv->handle() || m_file.isEmpty())
        return;
    const QByteArray seconds = secondsText(ms);
    const char *command[] = {"seek", seconds.constData(), "absolute+exact", nullptr};
    mpv_command_async(m_mpv->handle(), 0, command);
}

void MpvSource::pumpEvents()
{
    for (;;) {
        mpv_event *event = mpv_wait_event(m_mpv->handle(), 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            return;
        switch (event->event_id) {
        case MPV_EVENT_FILE_LOADED:
            m_loaded = true;
            break;
        case MPV_EVENT_PLAYBACK_RESTART: {
            // Playback starts once the first picture is decoded; without one the file has none
            // that this player can show (noise with a picture's name, a sound file), and it
            // would otherwise sit there loaded and empty for ever.
            std::int64_t width = 0;
            if (m_loaded && !m_failed
                && (mpv_get_property(m_mpv->handle(), "video-params/w", MPV_FORMAT_INT64, &width) < 0 || width <= 0)) {
                m_failed = true;
                m_error = QStringLiteral("no picture came out of it");
            }
            break;
        }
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
        if (mpv_get_property(m_mpv->handle(), "dwidth", MPV_FORMAT_INT64, &width) >= 0
            && mpv_get_property(m_mpv->handle(), "dheight", MPV_FORMAT_INT64, &height) >= 0 && width > 0 && height > 0) {
            m_clipWidth = int(width);
            m_clipHeight = int(height);
        }
    }
    if (m_durationMs < 0) {
        double seconds = 0;
        if (mpv_get_property(m_mpv->handle(), "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0 && seconds > 0)
            m_durationMs = seconds * 1000;
    }
}

bool MpvSource::update(const QSize &target)
{
    m_newFrame = false;
    if (!m_mpv->isCreated())
        return false;
    pumpEvents();
    if (m_failed)
        return false;
    pollVideoInfo();
    if (!m_mpv->frameWaiting())
        return m_hasPicture;
    const int made = m_mpv->ensureFramebuffer(QSize(m_clipWidth, m_clipHeight), target);
    if (made < 0)
        return m_hasPicture;
    if (made > 0)
        m_hasPicture = false;
    if (!m_mpv->render())
        return m_hasPicture;
    m_hasPicture = true;
    m_newFrame = true;
    return true;
}

} // namespace km
