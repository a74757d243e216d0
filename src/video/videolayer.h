#pragma once
// The show on the wall: one compositor with six slots (splash, song video, two video cues, band
// overlay, stage app page), and on every tick of the player's clock the decision of what each
// slot shows, at which position and level. Around that it resolves the file names a show gives
// (band variants, the show folder), finds tonight's cameras for camera cues and opens them ahead
// of their cues, runs the wall's fades, puts up the splash (or a placeholder with the band's
// name), reads back what the render thread reports and says it in plain sentences, and gives
// the player a short text of what the wall shows.
//
// Threading: a QObject of the main thread; every member runs there (the page slot's inputs
// arrive from the stage thread as queued calls). The render thread is reached only through the
// compositor's locked interface; the layer holds no lock of its own.

#include "compositor.h"
#include "videolayersetup.h"
#include "videoplan.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class QWindow;

namespace km {

struct WebSourceState;

// What was last sent to one compositor slot.
struct ShownLayer {
    QString key;      // the file path or camera capture URL last put up; empty for colours and pages
    int cue = -1;     // the cue index, -1 when not a cue
    bool up = false;  // given a source and not removed since
    bool camera = false;
};

// One linear fade of a level.
struct WallFade {
    double value = 1;
    double from = 1;
    double to = 1;
    double durationMs = 0;
    bool running = false;
    QElapsedTimer clock;
};

class VideoLayer : public QObject {
    Q_OBJECT
public:
    // Band id -> (file as the show names it -> the band's own file).
    using Variants = QHash<QString, QHash<QString, QString>>;

    VideoLayer(const QString &showFolder, const VideoLayerSetup &setup, QObject *parent = nullptr);
    ~VideoLayer() override;

    void setVariants(const Variants &variants) { m_variants = variants; }

    // Brings the wall up black and fades the splash and overlay in. False with the reason.
    bool start(QString *error);

    // The player's calls.
    void armSong(const Song &song, double songEndMs);
    // The show clock's song time; clockRunning false while it stands still ("at MS"), when the
    // song's clips hold their picture with the lights.
    void tick(double songMs, bool clockRunning = true);
    void resetSongLevel();
    void fadeOutSongVideo();

    // The stage app's page on slot 5.
    bool startWebSlot(const QString &frameMemoryName, const QString &label);
    void setWebVisible(bool visible);
    void setWebOpacity(double opacity, int fadeMs);
    void setWebHealth(bool up, int fadeMs);

    QWindow *window() const { return compositor.window(); }
    QString fpsText() const;
    QString statsLine() const;

    // The wall: start-up reads its GL version text and window size.
    Compositor compositor;
    // The next tick treats the clock as having jumped; the player sets it after resetSongLevel.
    bool seekPending = false;
    // What the wall shows, for the status line: "idle", "splash", "song video (…)", "cue N (…)".
    QString wallText = QStringLiteral("idle");
    // Shared with the page source and read by the web host.
    std::shared_ptr<WebSourceState> webState;
    // Every line the layer says also goes here when set.
    std::function<void(const QString &)> logSink;
    // Lists the machine's cameras when a song with camera cues is armed; tests hand it their
    // own. Empty: the system's listing.
    std::function<QList<CameraDevice>()> cameraLister;

public slots:
    void stepFades();
    void collectReports();

private:
    // Slots and commands.
    void resolveCueCameras();
    void warmCameras(double t, WallSlots *wanted) const;
    // clocked: the clip keeps to the show clock from startMs now (the song's video and cues).
    void showClip(int slot, const QString &path, double startMs, bool loop, int cue, bool clocked = false);
    void showCamera(int slot, int cue, const CameraDevice &camera);
    void showColour(int slot, const QColor &colour);
    bool showFactory(int slot, const SourceMaker &factory);
    void seekSlot(int slot, double positionMs);
    void clearSlot(int slot);
    void emptySongSlots();
    void syncOverlay();
    void pushLayers();
    QString bundleFilePath(const QString &file, const QString &label);
    void sayOnce(const QString &what, const QString &text);

    // Reports.
    static constexpr int kWallTextStale = -5, kWallTextIdle = -4, kWallTextSplash = -3, kWallTextSongVideo = -2;
    void layerName();
    QString cueLabel(int cue) const;
    void say(const QString &text);

    // Fades, page slot and splash.
    void startFade(WallFade &fade, double to, double durationMs);
    bool anyFadeRunning() const;
    void stopFadeTimerWhenIdle();
    void updatePageSlot();
    void showSplash();
    QString writeSplashPlaceholder();

    QString m_showFolder;
    VideoLayerSetup m_setup;
    Variants m_variants;
    VideoPlan m_plan;
    bool m_playing = false;
    bool m_clockRunning = true;
    WallSlots m_slots {};
    std::array<ShownLayer, WallSlotCount> m_shown {};
    double m_expectedMs = -1;
    // What wallText was last made for, so a tick that changes nothing builds no text.
    int m_wallTextFor = kWallTextStale;
    QElapsedTimer m_sinceTick;
    QTimer m_fadeTimer;
    QTimer m_reportTimer;
    WallFade m_wallFade;
    WallFade m_songFade;
    WallFade m_pageOpacityFade;
    WallFade m_pageHealthFade;
    bool m_webSlotStarted = false;
    bool m_webVisible = true;
    QTemporaryDir m_scratchFolder;
    QString m_placeholderPath;
    bool m_placeholderFailed = false;
    QSet<QString> m_saidOnce;
    QList<CameraDevice> m_cameras;
    QMap<int, CameraDevice> m_cueCameras;
    QSet<int> m_waitReported;
    QList<LayerLook> m_looks; // reused by every push
};

} // namespace km
