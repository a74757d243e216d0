/*
 * Finds the camera that a typed text or a band's role means, turns it into an address and demuxer
 * options for mpv, and draws its pictures into a texture. open comes first, as setCamera and start
 * return false without a player handle; both of them store the address, reset the state and queue
 * a load. Loading is asynchronous, so its outcome shows up later in update, which drains mpv's
 * events, starts a due retry and renders a waiting frame. The loaded, picture, retry and failed
 * flags carry the state between these calls.
 */
#include "camerasource.h"

#include "mpvplayer.h"
#include "platform/v4l2cameras.h"
#include "show/bandprofiles.h"

#include <mpv/client.h>

#include <cstring>

namespace km {

QList<CameraDevice> CameraSource::listCameras() { return listCameras(V4l2Cameras()); }

// A camera is compared with those already in the list before it is appended, so its number equals
// its index and it doesn't count itself. Two cameras called "HD Cam" get numbers 0 and 1, and
// sameNameBefore 0 and 1.
QList<CameraDevice> CameraSource::listCameras(const V4l2Cameras &lister)
{
    QList<CameraDevice> cameras;
    for (const V4l2Camera &found : lister.list()) {
        CameraDevice camera;
        camera.number = int(cameras.size());
        camera.name = found.card.isEmpty() ? QStringLiteral("camera %1").arg(camera.number) : found.card;
        camera.path = found.path;
        camera.api = CameraApiVideo4Linux;
        for (const CameraDevice &earlier : std::as_const(cameras))
            if (earlier.name == camera.name)
                ++camera.sameNameBefore;
        cameras.append(camera);
    }
    return cameras;
}

// The answer points into the caller's list, so it holds only while that list lives unchanged. On
// failure it is null and *error, when given, says why. A blank text takes the first camera.
const CameraDevice *CameraSource::pickCamera(const QList<CameraDevice> &cameras, const QString &wanted, QString *error)
{
    const auto fail = [error](const QString &why) -> const CameraDevice * {
        if (error)
            *error = why;
        return nullptr;
    };
    if (cameras.isEmpty())
        return fail(noCameraText());
    const QString text = wanted.trimmed();
    if (text.isEmpty())
        return &cameras.first();

    bool isNumber = false;
    // A text that is wholly a number is settled here and doesn't fall through to the names: "4"
    // means camera number 4, even if some camera is called "4". "4K" is no number and goes on to
    // the name rules.
    const int number = text.toInt(&isNumber, 10);
    if (isNumber) {
        for (const CameraDevice &camera : cameras)
            if (camera.number == number)
                return &camera;
        return fail(QStringLiteral("there is no camera %1 on this machine; it has %2 (see --cameras)")
                        .arg(number)
                        .arg(cameras.size()));
    }

    // Each rule over the whole list before the next, so an exact name is never lost to an
    // earlier camera whose name merely contains the text.
    const auto first = [&cameras](auto matches) -> const CameraDevice * {
        for (const CameraDevice &camera : cameras)
            if (matches(camera))
                return &camera;
        return nullptr;
    };
    if (const CameraDevice *camera = first([&](const CameraDevice &c) { return c.name == text; }))
        return camera;
    // With "Cam Link" listed before "cam", the text "CAM" picks "cam" here, although the looser
    // rule below would have stopped at "Cam Link".
    if (const CameraDevice *camera = first([&](const CameraDevice &c) { return c.name.compare(text, Qt::CaseInsensitive) == 0; }))
        return camera;
    if (const CameraDevice *camera = first([&](const CameraDevice &c) { return c.name.contains(text, Qt::CaseInsensitive); }))
        return camera;
    if (const CameraDevice *camera = first([&](const CameraDevice &c) { return c.path.compare(text, Qt::CaseInsensitive) == 0; }))
        return camera;
    return fail(QStringLiteral("no camera called \"%1\" on this machine (see --cameras)").arg(text));
}

QString CameraSource::noCameraText()
{
    return QStringLiteral("No camera found. Plug the camera in, give it a moment to wake up, and ask again with --cameras.");
}

// Works in two steps: the role gives a device name through the band's list, then pickCamera finds
// that device among the cameras present. When the second step fails, device stays filled in, so
// the caller can still tell which camera was expected.
CueCamera CameraSource::cueCamera(const QList<CameraName> &bandCameras, const QList<CameraDevice> &cameras,
                                  const QString &role)
{
    CueCamera answer;
    const QString wanted = role.trimmed();
    if (wanted.isEmpty()) {
        answer.problem = QStringLiteral("it asks for a camera but names none");
        return answer;
    }
    for (const CameraName &pair : bandCameras) {
        if (pair.name == wanted) {
            answer.device = pair.device;
            break;
        }
    }
    // An exact role with an empty device counts as not found too. Passed on, the empty name would
    // make pickCamera take the first camera on the machine.
    if (answer.device.isEmpty()) {
        for (const CameraName &pair : bandCameras) {
            if (pair.name.compare(wanted, Qt::CaseInsensitive) == 0) {
                answer.device = pair.device;
                break;
            }
        }
    }
    if (answer.device.isEmpty()) {
        if (bandCameras.isEmpty()) {
            answer.problem = QStringLiteral("this rig has no cameras named yet: add a \"cameras\" block to bands.json "
                                            "saying which camera here is the \"%1\" one")
                                 .arg(wanted);
        } else {
            QStringList roles;
            for (const CameraName &pair : bandCameras)
                roles << pair.name;
            answer.problem = QStringLiteral("tonight's band has no camera called \"%1\"; it names %2 (bands.json, cameras)")
                                 .arg(wanted, roles.join(QStringLiteral(", ")));
        }
        return answer;
    }
    QString why;
    if (const CameraDevice *camera = pickCamera(cameras, answer.device, &why)) {
        answer.found = true;
        answer.camera = *camera;
        return answer;
    }
    answer.problem = QStringLiteral("\"%1\" is this rig's \"%2\", and %3").arg(wanted, answer.device, why);
    return answer;
}

// An empty result means that the camera can't be addressed; setCamera takes it as a failure.
QString CameraSource::cameraUrl(const CameraDevice &camera)
{
    switch (camera.api) {
    case CameraApiDirectShow:
        // Cameras that share a name get the same address here; demuxerOptions tells them apart.
        return camera.name.isEmpty() ? QString() : QStringLiteral("av://dshow:video=%1").arg(camera.name);
    case CameraApiVideo4Linux:
        return camera.path.isEmpty() ? QString() : QStringLiteral("av://v4l2:%1").arg(camera.path);
    case CameraApiAVFoundation:
        if (camera.name.isEmpty() || camera.sameNameBefore > 0 || camera.name.contains(QLatin1Char(':')))
            return camera.number < 0 ? QString() : QStringLiteral("av://avfoundation:%1").arg(camera.number);
        return QStringLiteral("av://avfoundation:%1").arg(camera.name);
    case CameraApiNone:
        break;
    }
    return QString();
}

QString CameraSource::demuxerOptions(const CameraDevice &camera, const CameraSettings &settings)
{
    // The items form one comma-separated list for mpv's demuxer-lavf-o. A size of 1280 by 720 at
    // 29.97 gives "fflags=+nobuffer,video_size=1280x720,framerate=29.97".
    QStringList items {QStringLiteral("fflags=+nobuffer")};
    if (settings.width > 0 && settings.height > 0)
        items << QStringLiteral("video_size=%1x%2").arg(settings.width).arg(settings.height);
    if (settings.framerate > 0)
        items << QStringLiteral("framerate=%1").arg(QString::number(settings.framerate, 'g', 6));
    if (camera.api == CameraApiDirectShow && camera.sameNameBefore > 0)
        items << QStringLiteral("video_device_number=%1").arg(camera.sameNameBefore);
    return items.join(QLatin1Char(','));
}

CameraSource::CameraSource(const QString &label)
    : m_label(label.isEmpty() ? QStringLiteral("camera") : label), m_mpv(std::make_unique<MpvPlayer>())
{
}

CameraSource::~CameraSource() = default; // render context, player, then framebuffer

QString CameraSource::describe() const
{
    return m_cameraName.isEmpty() ? m_label : QStringLiteral("%1 (%2)").arg(m_label, m_cameraName);
}

unsigned CameraSource::texture() const { return m_hasPicture ? m_mpv->texture() : 0; }

QSize CameraSource::framebufferSize() const { return m_mpv->framebufferSize(); }

// m_problem stays set after a retry succeeds, so the picture flag is what hides the old reason.
QString CameraSource::waitingReason() const { return m_failed || m_hasPicture ? QString() : m_problem; }

bool CameraSource::open(QString *error)
{
    // No "untimed": a camera paces itself, and a source that does not (a stream, a generator)
    // would otherwise be drawn flat out.
    static const char *const options[][2] = {
        {"profile", "low-latency"},
        {"cache", "no"},
        {"keep-open", "no"},
    };
    // With keep-open off, the end of the stream arrives as an end-file event, which drainEvents
    // needs to notice a lost camera.
    return m_mpv->create(m_label, "cameras", options, int(std::size(options)), error);
}

// Leaves the address, settings and options alone, as its callers have just stored them for load.
// Zeroing m_frames makes the next picture count as the first.
void CameraSource::reset()
{
    m_retryPending = m_loaded = m_failed = m_hasPicture = false;
    m_problem.clear();
    m_pictureWidth = m_pictureHeight = -1;
    m_frames = 0;
    m_retries = 0;
    m_firstPictureMs = m_frameIntervalMs = -1;
}

// True means that a load was queued, not that the camera answered.
bool CameraSource::setCamera(const CameraDevice &camera, const CameraSettings &settings)
{
    m_settings = settings;
    m_cameraName = camera.name;
    m_url = cameraUrl(camera);
    m_demuxerOptions = demuxerOptions(camera, settings);
    if (m_url.isEmpty()) {
        m_failed = true;
        m_problem = QStringLiteral("this build has no way to open a camera on this platform");
        return false;
    }
    if (!m_mpv->handle())
        return false;
    reset();
    load();
    return true;
}

bool CameraSource::start(const LayerSpec &spec)
{
    if (!m_mpv->handle())
        return false;
    // An empty file is a request for no camera, so it stops the current one and counts as success.
    if (spec.file.isEmpty()) {
        stop();
        return true;
    }
    m_url = spec.file;
    m_cameraName.clear();
    m_settings = spec.capture;
    m_demuxerOptions = demuxerOptions(CameraDevice(), m_settings);
    reset();
    load();
    return true;
}

// Serves both the first opening and each retry. The options are set before loadfile because the
// demuxer takes them when it opens the source.
void CameraSource::load()
{
    mpv_handle *player = m_mpv->handle();
    if (!player || m_url.isEmpty())
        return;
    mpv_set_property_string(player, "demuxer-lavf-o", m_demuxerOptions.toUtf8().constData());
    mpv_set_property_string(player, "loop-file", "no");
    mpv_set_property_string(player, "keep-open", "no");
    const QByteArray url = m_url.toUtf8();
    const char *command[] = {"loadfile", url.constData(), nullptr};
    mpv_command_async(player, 0, command);
    m_loadTimer.start();
    // Keeps the time without a camera out of the average frame interval.
    m_frameTimer.invalidate();
}

// The end-file event that follows carries the reason STOP, which drainEvents skips, so a
// deliberate stop starts no retry.
void CameraSource::stop()
{
    mpv_handle *player = m_mpv->handle();
    if (!player)
        return;
    const char *command[] = {"stop", nullptr};
    mpv_command_async(player, 0, command);
    m_url.clear();
    m_cameraName.clear();
    m_loaded = m_hasPicture = m_retryPending = false;
    m_problem.clear();
    m_pictureWidth = m_pictureHeight = -1;
}

void CameraSource::drainEvents()
{
    mpv_handle *player = m_mpv->handle();
    for (;;) {
        // A timeout of 0 returns at once, so draining doesn't hold up the drawing.
        mpv_event *event = mpv_wait_event(player, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            return;
        if (event->event_id == MPV_EVENT_FILE_LOADED) {
            m_loaded = true;
            m_retryPending = false;
        } else if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            const auto *property = static_cast<const mpv_event_property *>(event->data);
            // A property without a value carries no data; the last known size then stays.
            if (!property || !property->data || property->format != MPV_FORMAT_INT64)
                continue;
            const int value = int(*static_cast<const std::int64_t *>(property->data));
            if (std::strcmp(property->name, "dwidth") == 0)
                m_pictureWidth = value;
            else if (std::strcmp(property->name, "dheight") == 0)
                m_pictureHeight = value;
        } else if (event->event_id == MPV_EVENT_END_FILE) {
            const auto *end = static_cast<const mpv_event_end_file *>(event->data);
            // Loading another source over a running one also ends the old one with STOP, which is
            // no lost camera.
            if (!end || end->reason == MPV_END_FILE_REASON_STOP)
                continue;
            m_loaded = m_hasPicture = false;
            if (end->reason == MPV_END_FILE_REASON_EOF) {
                m_problem = QStringLiteral("the camera stopped sending pictures");
            } else if (end->reason == MPV_END_FILE_REASON_ERROR) {
                m_problem = QStringLiteral("the camera did not answer. It may be switched off or unplugged, or another "
                                           "program may have it open (%1)")
                                .arg(QString::fromUtf8(mpv_error_string(end->error)));
            }
            if (m_settings.retry) {
                m_retryPending = true;
                // The load timer now measures the wait until the next attempt; load restarts it.
                m_loadTimer.start();
            } else {
                m_failed = true;
            }
        }
    }
}

// Returns whether there is a picture to draw, which may be the previous one when no new frame is
// ready.
bool CameraSource::update(const QSize &target)
{
    if (!m_mpv->isCreated())
        return false;
    drainEvents();
    if (m_retryPending && m_settings.retry && m_loadTimer.isValid() && m_loadTimer.elapsed() >= m_settings.retryMs) {
        ++m_retries;
        // Cleared so that one wait gives one attempt; another end-file event sets it again.
        m_retryPending = false;
        load();
    }
    if (m_failed)
        return false;
    // After the stream ends libmpv may still offer its last picture: the camera is gone
    // until the next load.
    if (!m_mpv->frameWaiting() || !m_loaded)
        return m_hasPicture;
    const int made = m_mpv->ensureFramebuffer(QSize(m_pictureWidth, m_pictureHeight), target);
    if (made < 0)
        return m_hasPicture;
    // The old picture no longer counts from here, so texture() gives 0 if the render below fails.
    if (made > 0)
        m_hasPicture = false;
    if (!m_mpv->render())
        return m_hasPicture;
    // Retries don't zero m_frames, so this is measured once per reset, from the latest load.
    if (m_frames == 0 && m_loadTimer.isValid())
        m_firstPictureMs = double(m_loadTimer.nsecsElapsed()) / 1e6;
    if (m_frameTimer.isValid()) {
        const double ms = double(m_frameTimer.nsecsElapsed()) / 1e6;
        // A running average that leans on the past: 40 ms so far and a new gap of 50 ms give 41
        // ms. A negative value means nothing measured yet, so the first gap is taken whole.
        m_frameIntervalMs = m_frameIntervalMs < 0 ? ms : 0.9 * m_frameIntervalMs + 0.1 * ms;
    }
    m_frameTimer.start();
    ++m_frames;
    m_hasPicture = true;
    return true;
}

} // namespace km
