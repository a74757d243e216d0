#pragma once
// The show clock: holds the opened show, arms one song at a time, moves it between ready,
// playing, holding, parked and cue mode as triggers arrive, and on every tick renders the
// armed song's cues into one DMX frame per universe.

#include "appcueclock.h"
#include "platform/triggersink.h"

#include "engine/cuetimeline.h"
#include "engine/frames.h"
#include "show/showindex.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace km {

class CompileWorkers;
class DmxOutput;
class VideoLayer;
struct Rig;
struct Show;
struct Song;

// Where the armed song's clock stands. Holding is playing past the end of a timeline song,
// kept on its last moment; a cue-by-cue song stays Ready and renders its fired cues.
enum class Transport { Ready, Playing, Holding, Parked };

// The first argument of stageSongPhase.
enum class StageSongPhase : int { Armed = 0, Playing = 1, Stopped = 2 };

class Player : public QObject, public TriggerSink {
    Q_OBJECT
public:
    Player(const Show *show, DmxOutput *output, int fps, QObject *parent = nullptr);
    ~Player() override;

    bool armSong(int index);
    bool armSelect(int selectNumber);

    void selectSong(int selectNumber) override;
    void cue(int index) override;
    void play() override;
    void stop() override;
    void playFrom(double ms) override;
    void parkAt(double ms);

    // The wall, set by start-up once it is up and before any song is armed; not owned.
    // withStats adds the wall's statistics line to every status line.
    void setVideo(VideoLayer *video, bool withStats);

    void setStageApp(bool on);
    // After the show's rigs were changed in place.
    void reloadRig();
    void consoleCommand(const QString &line);
    // The shutdown stop: one all-zero frame to every universe, and no more ticks.
    void finalStop();

    void say(const QString &line) const;

    double clockMs() const;
    const Song *armedSong() const;
    const Rig &armedRig() const;
    bool isCueByCue() const;
    int armedIndex() const { return m_armedIndex; }
    Transport transport() const { return m_transport; }
    const std::vector<int> &universes() const { return m_universes; }
    int tickIntervalMs() const { return m_timer.interval(); }
    // Ticks that sent the last frame again because their compile was late.
    int lateTicks() const { return m_lateTicks; }

    // Benchmarks and tests: how many threads compile a tick (0 sizes the pool to the
    // processors this process may use; a small rig always compiles on the tick's thread).
    void setCompileThreads(int threads);
    CompileWorkers &compileWorkersForTesting() { return *m_compile; }

    // Tests drive the clock by hand.
    void setClockForTesting(std::function<double()> clock) { m_testClock = std::move(clock); }

signals:
    void stageAppCue(int index);
    void stageAfter(int fromBackstop);
    // phase is a StageSongPhase; it travels as an int across threads.
    void stageSongPhase(int phase, int songIndex, double clockMs);

public slots:
    void tick();

private:
    // The timeline compiled at t into values; false when the pool is late, values untouched.
    bool compile(const CueTimeline &timeline, double t, ChannelValues &values);
    void sendFrames(const ChannelValues &values);
    // The frames of the last tick again, when this tick's compile is late.
    void sendLastFrames();
    void printStatus(double songMs);
    void stageTrigger(int code);
    void emitSongPhase(StageSongPhase phase, double clockMs);
    void catchUpAppCues(double t, bool seeking);
    void startPlaying(double songMs);
    void videoJumped();

    const Show *m_show;
    LookIndex m_lookIndex;
    ProfileIndex m_profileIndex;
    std::vector<int> m_universes;
    DmxOutput *m_output;
    std::unique_ptr<CompileWorkers> m_compile;
    VideoLayer *m_video = nullptr;
    bool m_videoStats = false;
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::function<double()> m_testClock;
    int m_armedIndex = -1;
    CueTimeline m_timeline;
    Transport m_transport = Transport::Ready;
    double m_startSongMs = 0;
    double m_startClockMs = 0;
    QList<FiredCue> m_firedCues;
    bool m_stageApp = false;
    AppCueClock m_appCues;
    double m_lastStatusMs = -1e18;
    FrameSet m_lastSent;
    // Reused every tick so a tick allocates nothing once the frames exist.
    FrameSet m_frames;
    CueTimeline m_firedTimeline;
    int m_lateTicks = 0;
    // How long before the next beat the tick stops waiting for the pool.
    static constexpr int kLateMarginMs = 2;
};

} // namespace km
