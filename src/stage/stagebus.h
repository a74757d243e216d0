#pragma once
// The stage bus: the one owner of the stage app's live state and the single entry of every
// command to it. Whatever drives the app (the screens, MIDI, phones, OSC, the cloud remote,
// the console, the app's own pages, the player's app cues) ends in `submit`, which admits,
// dispatches, hands changes to the state writer and answers each command with exactly one
// "ack" event. The bus answers through signals only; it never calls its callers.
//
// Threading: the bus lives on the "stage" thread (made by StageHost) and holds no lock. Every
// slot runs there; other threads reach it only by queued calls, most of them by name with the
// registered types "km::StageCommand" and "km::StageJson". openShow runs there once, before any
// command is served. The only values another thread touches are the persistence's two atomic
// counters and, once installed, the wall statistics reader.
//
// Clocks: rate buckets and warning throttles age on km::monotonicEpochMs() (replaceable for
// tests); a command is counted against the buckets at the time its surface handed it over
// (StageCommand::handedMs), when that is earlier than the bus's now. Every "ts" and every time
// written into the document is wall-clock time.

#include "stage/senderlimits.h"
#include "stage/stageactivitylog.h"
#include "stage/stagebussetup.h"
#include "stage/stagecommand.h"
#include "stage/stagedocument.h"
#include "stage/stagejson.h"
#include "stage/stageoutbox.h"
#include "stage/stagepersistence.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace km {

struct Show;

class StageBus : public QObject {
    Q_OBJECT
public:
    // Fills painted frames, paint rate and ms since the last painted frame (-1: none yet).
    using WallStatsReader = std::function<void(qint64 *painted, double *fps, qint64 *lastPaintMs)>;

    // What the bus knows of the web engine helper and the app's page it draws, as one value.
    // The helper names its phases (absent, starting, warm, live, stalled, restarting, dead);
    // the bus adds three of its own: Loading before the helper has said anything, Ready once
    // the page has said it is ready, and Reloading after a reload or restart was taken while
    // the page was ready, which reads "restarting" and counts the page as ready until the
    // helper says otherwise.
    enum class HelperPhase { Loading, Absent, Starting, Warm, Ready, Live, Stalled, Restarting, Reloading, Dead };

    StageBus();
    // Writes what is queued for the disk and marks the session clean; sends nothing.
    ~StageBus() override;

    // Opens the app: copies the setup, resumes or starts the document, opens the persistence
    // and shows the first page. Once per bus, on the "stage" thread; show outlives the bus.
    void openShow(const StageBusSetup &setup, const Show *show);

    // Installed once, before any surface asks for health.
    void setWallStatsReader(WallStatsReader reader) { m_wallStats = std::move(reader); }
    // The clock the rate buckets and warning throttles age on.
    void setRateClockForTesting(std::function<qint64()> clock) { m_rateClock = std::move(clock); }

    bool isOpen() const { return m_open; }
    const StageDocument &document() const { return m_document; }
    const StageActivityLog &activity() const { return m_activity; }
    StageOutbox &outbox() { return m_outbox; }
    const StagePersistence &persistence() const { return m_persistence; }
    const SenderLimits &senderLimits() const { return m_senders; }
    QString page() const { return m_page; }
    bool wallIsVisible() const { return m_wallVisible; }
    HelperPhase helperPhase() const { return m_helperPhase; }
    double wallOpacityValue() const { return m_wallOpacity; }

    StageJson buildSnapshot() const;
    StageJson buildHealth() const;
    StageJson songInfo(int phase, int songIndex) const;

signals:
    void showStart();
    void showStop();
    void showArm(int songSelect);
    void showCue(int index);
    void wallOpacity(double opacity, int fadeMs);
    void wallVisible(bool visible);
    void stageEvent(km::StageJson event);
    void snapshotReady(qulonglong token, km::StageJson snapshot);
    void healthReady(qulonglong token, km::StageJson health);
    void helperWork();
    // "app restart" was taken: the web engine keeper starts an engine that is down.
    void appRestartTaken();

public slots:
    void submit(km::StageCommand command);
    void noteAppCue(int index);
    void noteAfter(int fromBackstop);
    void noteStageTrigger(int cueIndex);
    void noteSongPhase(int phase, int songIndex, double clockMs);
    void notePageReady(QStringList pages, int apiVersion);
    void noteHelperPhase(QString phase, QString detail);
    void resendToHelper();
    void resendStateToHelper();
    void noteWallSlots(int slot, int level, int slotCount);
    void noteHelperStats(qlonglong pid, QString engine, double fps, int lastFrameMs, int restarts);
    void noteRemote(bool listening, int port, int devices, int clients, QStringList addresses);
    void noteMidiControl(bool open, int controlChannel, int learnedCount);
    void noteRelay(bool connected, QString session, int rttMs);
    void noteVote(km::StageJson vote);
    void noteTally(QString roundId, km::StageJson tally);
    void requestSnapshot(qulonglong token);
    void requestHealth(qulonglong token);
    void printStatus();
    void printLog();
    void printPages();

private:
    qint64 rateNow() const;
    void emitEvent(const QString &kind, const StageJson &body);
    void logActivity(int source, const QString &device, const QString &text, const QString &level,
                     const QString &verdict);

    // The pipeline.
    bool admit(const StageCommand &command, QString *error);
    static QString senderKey(const StageCommand &command);
    bool isRepeat(const StageCommand &command) const;
    void rememberId(const StageCommand &command);
    void answer(const StageCommand &command, bool ok, const QString &code = QString());
    void logCommand(const StageCommand &command, const QString &verdict, const QString &level);
    void persistChange(const StageCommand &command);
    // Runs the verb; false with *code on a refusal. *answerOnly for log, ping and hello.
    bool dispatch(const StageCommand &command, QString *code, bool *answerOnly);
    // A document change that moved the revision is published as a patch; one the document
    // refused for its limits is a refusal with the document's code.
    bool publishDocumentChange(int revBefore, const QString &error, QString *code);

    // The helper's phase as the snapshot and the console name it, whether the engine counts as
    // up, and whether the page counts as ready.
    static QString helperPhaseName(HelperPhase phase);
    static bool helperIsUp(HelperPhase phase);
    static bool pageIsReady(HelperPhase phase);

    // Messages to the web engine.
    void queueForHelper(const QString &kind, const StageJson &body);
    void publishPatch(const StageJson &patch);
    void publishState();
    void queueShow();
    StageJson songList() const;
    StageJson playedList() const;

    // Pages, wall and controls.
    bool setPage(const QString &name, const StageJson &args, bool hasFade, double fadeMs, int source,
                 const QString &device);
    bool control(const StageCommand &command);

    // Sessions and rounds; false with *code when the document refused the change.
    void newSession();
    bool openRound(const StageCommand &command, QString *code);
    bool closeRound(const QString &roundId, bool clear, QString *code);
    void countRoundsFrom(const StageJson &state);

    void announceSong(int phase, int songIndex);
    StageCommand pageCommandFrom(int source, int cueIndex, bool after) const;

    const Show *m_show = nullptr;
    StageBusSetup m_setup;
    bool m_open = false;
    StageDocument m_document;
    StageActivityLog m_activity;
    StageOutbox m_outbox {256};
    StagePersistence m_persistence;
    TokenBucket m_rateLimiter {200.0, 400.0};
    SenderLimits m_senders;
    int m_commandCounter = 0;
    int m_roundCounter = 0;
    double m_wallOpacity = 1.0;
    bool m_wallVisible = true;
    // The wall's page slot, its drawing order and the slot count, as the wall gives them. A
    // player without a wall never gives them: no slot, none counted.
    int m_wallSlot = -1;
    int m_wallLevel = 0;
    int m_wallSlotCount = 0;
    QString m_page;
    StageJson m_pageArgs = StageJson::makeObject();
    HelperPhase m_helperPhase = HelperPhase::Loading;
    QString m_helperDetail;
    QStringList m_helperPages;
    int m_pageErrors = 0;
    qint64 m_enginePid = 0;
    QString m_engine;
    double m_engineFps = 0;
    int m_lastFrameMs = -1;
    int m_restarts = 0;
    WallStatsReader m_wallStats;
    qint64 m_lastStateResend = 0;
    bool m_remoteListening = false;
    int m_remotePort = 0;
    int m_remoteDevices = 0;
    int m_remoteClients = 0;
    QStringList m_remoteAddresses;
    bool m_midiOpen = false;
    int m_midiChannel = 0;
    int m_midiLearned = 0;
    bool m_relayConnected = false;
    QString m_relaySession;
    int m_relayRttMs = 0;
    int m_armedSong = -1;
    bool m_running = false;
    double m_clockMs = 0;
    struct HandledCue {
        qint64 handledMs = 0;
        QString page;
        QByteArray argsText;
    };
    QHash<int, HandledCue> m_handledCues;
    std::function<qint64()> m_rateClock;
};

} // namespace km
