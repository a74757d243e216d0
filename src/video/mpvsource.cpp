#include "mpvsource.h"

#include "mediafile.h"
#include "mpvplayer.h"

#include <mpv/client.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace km {

namespace {

// How often a clip on the show clock compares its picture with where it should be.
constexpr std::int64_t kDriftCheckNs = 250'000'000;
// How long a clip plays after a seek lands before it is compared: the player shows the sought
// picture first and only then runs, so a look at once would see it behind and seek again.
constexpr std::int64_t kSettleNs = 300'000'000;
// A seek's cost is learnt from the last ones, but one stall of the machine must not send the
// next seek far ahead.
constexpr double kMaxLeadMs = 400;
// A seek not landed after this long is taken as lost.
constexpr std::int64_t kLostSeekNs = 3'000'000'000;
// How often a file that plays but has shown no picture yet is looked at (see update).
constexpr std::int64_t kFirstPictureLookNs = 50'000'000;

} // namespace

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
        // A transparent picture is only laid over tiles unless "alpha" is "yes".
        {"alpha", "yes"},
        // libmpv hands a picture over this long before it is due (50 ms unless told) and its
        // position then already names it: the wall draws a picture as soon as it has it, so
        // it is handed over when due and the position is that of the picture on the wall.
        {"video-timing-offset", "0"},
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
    m_loaded = m_ended = m_failed = false;
    m_gone = true; // until this file's first picture
    m_error.clear();
    m_hasPicture = false;
    m_restarted = false;
    m_durationMs = -1;
    m_clipWidth = m_clipHeight = -1;
    const std::int64_t now = steadyNowNs();
    m_clock = ClipClock {spec.clockNs != 0, spec.startMs, spec.clockNs, spec.paused, spec.loop};
    m_seekSentNs = 0;
    endHold();
    m_nextCheckNs = now;
    setPace(1);
    const double startMs = m_clock.keeps ? m_clock.expectedMs(now, -1) : spec.startMs;

    // A clip held open at its end is paused there by the player; the next one must run.
    setPaused(m_clock.keeps && m_clock.paused);
    mpv_set_property_string(m_mpv->handle(), "start", secondsText(startMs).constData());
    mpv_set_property_string(m_mpv->handle(), "loop-file", spec.loop ? "inf" : "no");
    mpv_set_property_string(m_mpv->handle(), "keep-open", spec.hold ? "yes" : "no");
    mpv_set_property_string(m_mpv->handle(), "image-display-duration", spec.loop || spec.hold ? "inf" : "1");
    const QByteArray file = m_file.toUtf8();
    const char *command[] = {"loadfile", file.constData(), nullptr};
    mpv_command_async(m_mpv->handle(), 0, command);
    ++m_startsPending;
    return true;
}

void MpvSource::stop()
{
    if (!m_mpv->handle())
        return;
    const char *command[] = {"stop", nullptr};
    mpv_command_async(m_mpv->handle(), 0, command);
    m_file.clear();
    m_hasPicture = m_loaded = m_ended = m_failed = m_restarted = false;
    m_error.clear();
    m_clock = ClipClock();
    m_seekSentNs = 0;
    endHold();
    m_gone = true;
    m_durationMs = -1;
    m_clipWidth = m_clipHeight = -1;
}

void MpvSource::seek(double ms)
{
    if (!m_mpv->handle() || m_file.isEmpty())
        return;
    m_clock.keeps = false;
    endHold();
    setPaused(false);
    seekTo(ms);
}

void MpvSource::follow(const LayerSpec &spec)
{
    if (!m_mpv->handle() || m_file.isEmpty())
        return;
    if (spec.clockNs == 0) {
        seek(spec.seekMs);
        return;
    }
    m_clock.keeps = true;
    m_clock.anchorMs = spec.seekMs;
    m_clock.anchorNs = spec.clockNs;
    m_clock.paused = spec.paused;
    endHold();
    setPaused(spec.paused);
    setPace(1);
    // Before the file is loaded a seek is lost; the check at its first picture puts it right.
    if (!m_loaded)
        return;
    const std::int64_t now = steadyNowNs();
    seekTo(m_clock.expectedMs(now, m_durationMs) + (m_clock.paused ? 0 : m_seekCostMs));
}

void MpvSource::setPaused(bool paused)
{
    mpv_set_property_string(m_mpv->handle(), "pause", paused ? "yes" : "no");
}

void MpvSource::seekTo(double ms)
{
    const QByteArray seconds = secondsText(ms);
    const char *command[] = {"seek", seconds.constData(), "absolute+exact", nullptr};
    mpv_command_async(m_mpv->handle(), 0, command);
    m_seekSentNs = steadyNowNs();
}

void MpvSource::keepTime(std::int64_t nowNs)
{
    // A seek that the player merged into a later one never reports landing on its own.
    if (m_seekSentNs != 0 && nowNs - m_seekSentNs > kLostSeekNs)
        m_seekSentNs = 0;
    if (m_holdUntilNs != 0) {
        if (nowNs < m_holdUntilNs)
            return;
        endHold();
        setPaused(m_clock.keeps && m_clock.paused);
        m_nextCheckNs = nowNs + kDriftCheckNs;
        return;
    }
    if (!m_clock.keeps || !m_loaded || m_failed || m_ended || m_seekSentNs != 0 || nowNs < m_nextCheckNs)
        return;
    m_nextCheckNs = nowNs + kDriftCheckNs;
    double seconds = 0;
    if (mpv_get_property(m_mpv->handle(), "time-pos", MPV_FORMAT_DOUBLE, &seconds) < 0)
        return;
    // The position is where the picture on the wall began; on average the clock is half a
    // picture further on.
    double fps = 0;
    if (mpv_get_property(m_mpv->handle(), "container-fps", MPV_FORMAT_DOUBLE, &fps) >= 0 && fps > 0)
        seconds += 0.5 / fps;
    const ClipStep step = clipStepFor(m_clock.driftMs(seconds * 1000, nowNs, m_durationMs), m_clock.paused, m_pace);
    switch (step.kind) {
    case ClipStep::Kind::Leave:
        return;
    case ClipStep::Kind::Pace:
        setPace(step.pace);
        return;
    case ClipStep::Kind::Hold:
        setPace(1);
        setPaused(true);
        m_holdUntilNs = nowNs + std::int64_t(step.holdMs * 1e6);
        return;
    case ClipStep::Kind::Seek:
        setPace(1);
        seekTo(m_clock.expectedMs(nowNs, m_durationMs) + (m_clock.paused ? 0 : m_seekCostMs));
        return;
    }
}

void MpvSource::setPace(double speed)
{
    if (speed == m_pace)
        return;
    m_pace = speed;
    mpv_set_property(m_mpv->handle(), "speed", MPV_FORMAT_DOUBLE, &speed);
}

void MpvSource::pumpEvents()
{
    for (;;) {
        mpv_event *event = mpv_wait_event(m_mpv->handle(), 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            return;
        switch (event->event_id) {
        case MPV_EVENT_START_FILE:
            // Until the last file asked for starts, what libmpv says is of an earlier one.
            m_startsPending = std::max(m_startsPending - 1, 0);
            break;
        case MPV_EVENT_FILE_LOADED:
            if (m_startsPending == 0)
                m_loaded = true;
            break;
        case MPV_EVENT_PLAYBACK_RESTART: {
            // A seek has landed: what it took is how far ahead the next one aims, and the
            // picture is compared with the clock once it has settled.
            const std::int64_t now = steadyNowNs();
            if (m_seekSentNs != 0) {
                const double cost = double(now - m_seekSentNs) / 1e6;
                m_seekCostMs = std::min(m_seekCostMs > 0 ? 0.5 * m_seekCostMs + 0.5 * cost : cost, kMaxLeadMs);
                m_seekSentNs = 0;
            }
            m_nextCheckNs = now + kSettleNs;
            // Playback starts once the first picture is decoded; without one the file has none
            // that this player can show (noise with a picture's name, a sound file), and it
            // would otherwise sit there loaded and empty for ever.
            std::int64_t width = 0;
            if (m_loaded && !m_failed
                && (mpv_get_property(m_mpv->handle(), "video-params/w", MPV_FORMAT_INT64, &width) < 0 || width <= 0)) {
                m_failed = true;
                m_error = QStringLiteral("no picture came out of it");
            }
            m_restarted = m_loaded && !m_failed && m_startsPending == 0;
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
            if (m_startsPending == 0)
                m_restarted = false;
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
    // A picture beyond the budget would hold its decoded frames for as long as it is up.
    QString why;
    if (!pixelsWithinBudget(m_clipWidth, m_clipHeight, &why)) {
        m_failed = true;
        m_error = why;
        const char *command[] = {"stop", nullptr};
        mpv_command_async(m_mpv->handle(), 0, command);
        return;
    }
    if (m_durationMs < 0) {
        double seconds = 0;
        if (mpv_get_property(m_mpv->handle(), "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0 && seconds > 0)
            m_durationMs = seconds * 1000;
    }
}

std::int64_t MpvSource::nextLookNs(std::int64_t nowNs) const
{
    if (m_holdUntilNs != 0)
        return m_holdUntilNs;
    // libmpv gives no word when it gives up on handing a picture over.
    if (m_gone && m_restarted && !m_failed)
        return nowNs + kFirstPictureLookNs;
    if (!m_clock.keeps || !m_loaded || m_failed || m_ended)
        return 0;
    return m_seekSentNs != 0 ? m_seekSentNs + kLostSeekNs : m_nextCheckNs;
}

void MpvSource::setWakeUp(std::function<void()> wake) { m_mpv->setWakeUp(std::move(wake)); }

bool MpvSource::update(const QSize &target)
{
    m_newFrame = false;
    if (!m_mpv->isCreated())
        return false;
    pumpEvents();
    if (m_failed)
        return false;
    pollVideoInfo();
    keepTime(steadyNowNs());
    // Until the file asked for last has started playing, what libmpv has to draw is an earlier
    // file's picture (one a held-up render thread had not taken yet) or, once the new file has
    // loaded, nothing: drawn then, it would flash the clip this one replaces, or an empty slot.
    // A picture of the new file waiting by then is drawn once it plays.
    if (m_gone && !m_restarted)
        return m_hasPicture;
    if (!m_mpv->frameWaiting() && !pictureHandedOverUnseen())
        return m_hasPicture;
    const int made = m_mpv->ensureFramebuffer(QSize(m_clipWidth, m_clipHeight), target);
    if (made < 0)
        return m_hasPicture;
    if (made > 0)
        m_hasPicture = false;
    if (!m_mpv->render())
        return m_hasPicture;
    m_hasPicture = true;
    m_gone = false;
    m_newFrame = true;
    return true;
}

bool MpvSource::pictureHandedOverUnseen() const
{
    // libmpv hands each picture over and waits a moment (a fifth of a second) for it to be
    // rendered; past that it counts the picture as shown, keeps it as the one a render draws
    // again, counts a dropped frame and asks for nothing more. A render thread held up for
    // longer (making another slot's player, a machine loaded past its cores) loses that
    // picture; a clip's next one makes up for it, but a still has no next one and its slot
    // would stay empty for as long as it is up. A drop counted since this file started (libmpv
    // counts afresh at each start and seek) means libmpv holds one of its pictures: rendering
    // draws it.
    if (!m_gone || !m_restarted || m_failed || m_startsPending != 0)
        return false;
    std::int64_t dropped = 0;
    return mpv_get_property(m_mpv->handle(), "frame-drop-count", MPV_FORMAT_INT64, &dropped) >= 0 && dropped > 0;
}

} // namespace km
