#pragma once
// Cameras for the wall: which ones this machine can see, which one a text (a number, a name,
// part of a name or a device node) picks, which one a video cue's role means tonight, and the
// camera source itself: a live picture through libmpv's capture input, opened with low latency,
// rendered into a framebuffer no larger than the picture or the wall, and opened again by
// itself some time after it stops.
//
// Threading: the static functions touch no shared state and may run on any thread. A source
// belongs to the thread that made it, with its OpenGL context current: the compositor's render
// thread for wall layers, the main thread for the camera test. libmpv's own threads are reached
// only through its API; update never waits.

#include "cameradevice.h"
#include "picturesource.h"

#include <QElapsedTimer>
#include <QList>

#include <cstdint>
#include <memory>

namespace km {

class MpvPlayer;
class V4l2Cameras;
struct CameraName;

class CameraSource : public PictureSource {
public:
    // The machine's cameras in the system's order. Blocks while the devices are asked.
    static QList<CameraDevice> listCameras();
    // The same, from the given lister (tests hand it a folder of their own).
    static QList<CameraDevice> listCameras(const V4l2Cameras &lister);

    // The camera that wanted picks, pointing into cameras, or null with the reason in *error
    // (when given). A whole number picks by position and never falls back to a name; any
    // other text is tried against every name exactly, then ignoring case, then as a part of
    // a name, then against the device paths; a blank text picks the first camera.
    static const CameraDevice *pickCamera(const QList<CameraDevice> &cameras, const QString &wanted, QString *error);

    static QString noCameraText();

    // The camera that role means tonight: bandCameras are tonight's (role, device) pairs, the
    // band's own first. Not found: the problem says why, for the person at the machine.
    static CueCamera cueCamera(const QList<CameraName> &bandCameras, const QList<CameraDevice> &cameras,
                               const QString &role);
    // libmpv's capture URL for the camera; empty when this build cannot open it.
    static QString cameraUrl(const CameraDevice &camera);
    // The "demuxer-lavf-o" text: low latency, and the size and rate asked for.
    static QString demuxerOptions(const CameraDevice &camera, const CameraSettings &settings);

    explicit CameraSource(const QString &label);
    ~CameraSource() override;

    // Points the source at a camera and loads it, also when it shows another one already
    // (the player stays). False when it cannot be opened here (the source then fails) or
    // before open.
    bool setCamera(const CameraDevice &camera, const CameraSettings &settings);

    QString describe() const override;
    bool open(QString *error) override;
    // The layer's file is a capture URL, opened with the layer's capture settings; an empty one
    // stops the source.
    bool start(const LayerSpec &spec) override;
    void stop() override;
    bool update(const QSize &target) override;
    bool hasNewFrame() const override { return true; }
    unsigned texture() const override;
    QSize size() const override { return QSize(m_pictureWidth, m_pictureHeight); }
    bool isReady() const override { return m_loaded; }
    bool isLive() const override { return m_loaded && !m_failed; }
    bool hasEnded() const override { return false; }
    bool hasFailed() const override { return m_failed; }
    QString lastError() const override { return m_problem; }
    QString waitingReason() const override;
    double durationMs() const override { return -1; }

    // Timings for the camera test.
    double firstPictureMs() const { return m_firstPictureMs; }
    double frameIntervalMs() const { return m_frameIntervalMs; }
    std::int64_t frames() const { return m_frames; }
    int retries() const { return m_retries; }
    QSize framebufferSize() const;

private:
    void reset();
    void load();
    void drainEvents();

    QString m_label;
    QString m_cameraName;
    QString m_url;
    QString m_demuxerOptions;
    CameraSettings m_settings;
    std::unique_ptr<MpvPlayer> m_mpv;
    int m_pictureWidth = -1;
    int m_pictureHeight = -1;
    bool m_loaded = false;
    bool m_failed = false;
    bool m_hasPicture = false;
    bool m_retryPending = false;
    QString m_problem;
    QElapsedTimer m_loadTimer;
    QElapsedTimer m_frameTimer;
    double m_firstPictureMs = -1;
    double m_frameIntervalMs = -1;
    std::int64_t m_frames = 0;
    int m_retries = 0;
};

} // namespace km
