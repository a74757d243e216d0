#pragma once
// The stage app's web engine keeper. It finds the engine pack, makes the frame memory that the
// engine paints into and the command channel it talks over, starts the engine, watches it four
// times a second, restarts it with a growing delay when it exits, stalls or breaks the
// protocol, leaves it off after seven failures in ten minutes, follows the picture size the
// wall asks for, and reports to the bus and the wall through its signals.
//
// The channel: one user-only local socket per engine start, named "kelmarra-web-<pid>-<token>";
// messages framed as in platform/engineframing.h; the player greets with "hello", drains the
// bus's outbox once the engine is "ready", and reads "hello", "ready", "frame", "beat", "bus",
// "log" and "bye".
//
// Threading: made on the main thread without a parent and moved to the "stage" thread before
// anything else; every slot, timer, socket and process callback runs there. Before the queued
// "begin", the web host sets the outbox and the wall-size function; nothing changes them after.
// "shutdownNow" is called once, blocking, from the main thread; the helper is deleted later
// on its own thread.

#include "platform/engineframing.h"
#include "stage/enginepack.h"
#include "stage/restartwindow.h"
#include "stage/stagehelpersetup.h"
#include "stage/stagejson.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QProcess;

namespace km {

class FrameMemory;
struct StageOutbox;

class StageHelper : public QObject {
    Q_OBJECT
public:
    enum class Phase { Absent = 0, Starting, Warm, Live, Stalled, Restarting, Dead };
    using WallSize = std::function<void(int *width, int *height)>;

    explicit StageHelper(QObject *parent = nullptr);
    ~StageHelper() override;

    // Set by the web host before "begin"; the outbox belongs to the bus on the same thread.
    void setOutbox(StageOutbox *outbox) { m_outbox = outbox; }
    void setWallSize(WallSize wallSize) { m_wallSize = std::move(wallSize); }
    // Tests: the monotonic clock in ms that every time of the helper is read from.
    void setClockForTesting(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // Tests: each restart waits its delay divided by this (the warnings still name the delay),
    // so that a run through the whole back-off table takes a fraction of its 13.75 s.
    void setRestartDelayDivisorForTesting(int divisor) { m_restartDivisor = qMax(1, divisor); }

    static QString phaseName(Phase phase);
    Phase phase() const { return m_phase; }
    // Whether begin found a usable engine pack.
    bool engineFound() const { return m_pack.valid; }
    QString frameMemoryName() const { return m_frameMemoryName; }
    QString channelName() const { return m_channelName; }
    QString sessionFolder() const { return m_sessionFolder; }
    qint64 enginePid() const { return m_pid; }
    int restartCount() const { return m_restartCount; }

signals:
    void phaseChanged(QString phase, QString detail);
    void stats(qlonglong pid, QString engine, double fps, int lastFrameMs, int restarts);
    void pageReady(QStringList pages, int apiVersion);
    void pageCommand(km::StageJson envelope);
    void frameMemoryReady(QString name);
    void wallHealth(bool up, int fadeMs);
    void restoreNeeded();
    void logLine(QString level, QString text);

public slots:
    void begin(km::StageHelperSetup setup);
    void pump();
    void restartRequested();
    // The console's "app restart": starts an engine that is down (left off, or waiting for
    // its next start) at once, and empties the failure window either way.
    void appRestarted();
    void shutdownNow();
    void onNewConnection();
    void onSocketReadyRead();
    void onSocketDisconnected();
    void onProcessFinished(int code, bool bySignal);
    void onWatchdog();
    void onRestartDue();

private:
    qint64 now() const;
    void setPhase(Phase phase, const QString &detail = QString());
    static QString randomToken();
    QString freshName() const;
    bool openChannel(bool *listenFailed = nullptr);
    bool makeFrameMemory();
    bool remakeFrameMemory();
    void sendFrame(const QString &kind, const StageJson &body);
    void sendHello();
    void handleMessage(const StageJson &message);
    void startEngine();
    void checkWall();
    void reportStats(qint64 t);
    void engineFailed(const QString &reason);
    void tearDown(bool clear, bool wait);
    void warn(const QString &text) { emit logLine(QStringLiteral("warn"), text); }

    StageHelperSetup m_setup;
    EnginePack m_pack;
    QLocalServer *m_server = nullptr;
    QLocalSocket *m_connection = nullptr;
    QProcess *m_process = nullptr;
    EngineFrameReader m_reader;
    std::unique_ptr<FrameMemory> m_memory;
    QString m_frameMemoryName;
    QString m_channelName;
    QString m_sessionFolder;
    Phase m_phase = Phase::Absent;
    bool m_phaseAnnounced = false;
    qint64 m_pid = 0;
    quint64 m_startSerial = 0; // counts engine starts, so late reports of an earlier one are ignored
    QString m_engineName;
    QString m_engineVersion;
    QTimer m_watchdog;
    QTimer m_restartTimer;
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_clock;
    int m_restartDivisor = 1;
    qint64 m_lastSignAtMs = 0;
    qint64 m_readySinceMs = 0;
    bool m_engineReady = false;
    quint64 m_lastFrameCount = 0;
    quint64 m_lastSequence = 0;
    bool m_frameCountMoved = false; // the frame count rose since this engine started
    qint64 m_lastCountAtMs = 0;
    qint64 m_statsSequence = 0;
    qint64 m_statsStartMs = 0;
    qint64 m_lastFrameAtMs = 0;
    double m_fps = 0;
    RestartWindow m_restarts;
    int m_restartCount = 0;
    bool m_stopped = false;
    int m_frameWidth = 1920;
    int m_frameHeight = 1080;
    qint64 m_lastWallCheckAtMs = 0;
    QString m_lastOversizeText;
    // The highest revision of a whole state sent on this connection: a patch at or below it
    // is already part of what the page holds, and would take it back in time.
    qint64 m_wholeStateRev = -1;
    StageOutbox *m_outbox = nullptr;
    WallSize m_wallSize;
};

} // namespace km
