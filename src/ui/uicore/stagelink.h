#pragma once
// The App panel's link to one stage app, on this player or on another one. It holds the app's
// *confirmed* state (what the player last reported: page, wall, round, state document, show,
// health, activity and the live control values) and the commands still waiting for their
// answer, and tells QML of every change through the notify signal of what changed. The panel
// draws only what is here: a press shows as waiting under its pending key until the player
// answers, and nothing only asked for is ever drawn as done.
//
// Answers settle the pending table: a positive "ack" settles a command that needs nothing more,
// the confirming event settles one that does ("page", "round", "state" for scores, "control"),
// a refusal settles it with a sentence, a snapshot settles everything silently. A command left
// unanswered for kPendingMs is dropped with "no answer from the player" at the next sweep; one
// the player acknowledged but whose event never came (the bus says "ok" to closing a round
// that is not open) leaves silently, since the player did answer. Deadlines run on a
// monotonic clock, so a step of the wall clock neither holds presses nor expires them early.
//
// A subclass supplies the far end (`submit`) and feeds the link with setOnline, setLinkState,
// setPlayerName, setManifest, applySnapshot, applyEvent and clear. Sentences for the person at
// the screen leave only through `said` (lower case, no full stop).
//
// The App panel's lists are models the link owns (applinkmodels.h, appactivitymodel.h): each is
// told of a change by the part of the link that made it, row by row and role by role, so the
// panel's cells are kept and only what changed is drawn again. A link with nothing in it hands
// out empty models, never none.
//
// Main thread only; no lock. A map or list QML reads is built at its first read after a change
// and kept until the next one, so a document converts once per change however many bindings
// read it (a "state" patch on a large document costs several player ticks to convert).

#include "stage/stagejson.h"
#include "ui/appactivitymodel.h"
#include "ui/applinkmodels.h"
#include "ui/stageappmanifest.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace km::ui {

class StageLink : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool online READ online NOTIFY linkChanged)
    Q_PROPERTY(QString linkState READ linkState NOTIFY linkChanged)
    Q_PROPERTY(int roundTripMs READ roundTripMs NOTIFY linkChanged)
    Q_PROPERTY(QString linkNote READ linkNote NOTIFY linkChanged)
    Q_PROPERTY(QString playerName READ playerName NOTIFY appChanged)
    Q_PROPERTY(bool hasApp READ hasApp NOTIFY appChanged)
    Q_PROPERTY(QString appName READ appName NOTIFY appChanged)
    Q_PROPERTY(QString appId READ appId NOTIFY appChanged)
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY appChanged)
    Q_PROPERTY(QString appPhase READ appPhase NOTIFY healthChanged)
    Q_PROPERTY(QString appDetail READ appDetail NOTIFY healthChanged)
    Q_PROPERTY(QVariantList pages READ pages NOTIFY appChanged)
    Q_PROPERTY(QStringList pageNames READ pageNames NOTIFY appChanged)
    Q_PROPERTY(QVariantList controls READ controls NOTIFY appChanged)
    Q_PROPERTY(QVariantList rounds READ rounds NOTIFY appChanged)
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY pageChanged)
    Q_PROPERTY(QVariantMap currentArgs READ currentArgs NOTIFY pageChanged)
    Q_PROPERTY(bool visible READ visible NOTIFY wallChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY wallChanged)
    Q_PROPERTY(QString roundId READ roundId NOTIFY roundChanged)
    Q_PROPERTY(QString roundKind READ roundKind NOTIFY roundChanged)
    Q_PROPERTY(QString roundPhase READ roundPhase NOTIFY roundChanged)
    Q_PROPERTY(QVariantMap roundSpec READ roundSpec NOTIFY roundChanged)
    Q_PROPERTY(QVariantMap roundTally READ roundTally NOTIFY roundChanged)
    Q_PROPERTY(QVariantMap scores READ scores NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap state READ state NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap vote READ vote NOTIFY stateChanged)
    Q_PROPERTY(int rev READ rev NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap show READ show NOTIFY showChanged)
    Q_PROPERTY(QVariantMap health READ health NOTIFY healthChanged)
    Q_PROPERTY(QStringList activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(QString lastRefusal READ lastRefusal NOTIFY pendingChanged)
    Q_PROPERTY(QStringList pendingKeys READ pendingKeys NOTIFY pendingChanged)
    Q_PROPERTY(QString pendingPage READ pendingPage NOTIFY pendingChanged)
    Q_PROPERTY(km::ui::AppPagesModel *pagesModel READ pagesModel CONSTANT)
    Q_PROPERTY(km::ui::AppControlsModel *controlsModel READ controlsModel CONSTANT)
    Q_PROPERTY(km::ui::AppScoresModel *scoresModel READ scoresModel CONSTANT)
    Q_PROPERTY(km::ui::AppTallyModel *tallyModel READ tallyModel CONSTANT)
    Q_PROPERTY(km::ui::AppActivityModel *activityModel READ activityModel CONSTANT)

public:
    // How long a command waits for its answer, and how often the waiting ones are looked at.
    static constexpr int kPendingMs = 3000;
    static constexpr int kSweepMs = 250;
    static constexpr int kMaxActivityLines = 60;

    explicit StageLink(QObject *parent = nullptr);
    // Sends nothing and emits nothing; pending commands are simply forgotten.
    ~StageLink() override;

    // Confirmed state, as QML reads it.
    bool online() const { return m_online; }
    QString linkState() const { return m_linkState; }
    int roundTripMs() const { return m_roundTripMs; }
    QString linkNote() const { return m_linkNote; }
    QString playerName() const { return m_playerName; }
    bool hasApp() const { return !m_manifest.pages.isEmpty(); }
    QString appName() const { return m_manifest.name; }
    QString appId() const { return m_manifest.id; }
    QString appVersion() const { return m_manifest.version; }
    QString appPhase() const { return m_appPhase; }
    QString appDetail() const { return m_appDetail; }
    QVariantList pages() const { return m_manifest.pagesList(); }
    QStringList pageNames() const;
    // The manifest's controls with each "value" replaced by the player's last word for it.
    QVariantList controls() const;
    QVariantList rounds() const { return m_manifest.roundsList(); }
    QString currentPage() const { return m_currentPage; }
    QVariantMap currentArgs() const;
    bool visible() const { return m_visible; }
    double opacity() const { return m_opacity; }
    QString roundId() const { return m_roundId; }
    QString roundKind() const { return m_roundKind; }
    QString roundPhase() const { return m_roundPhase; }
    QVariantMap roundSpec() const;
    QVariantMap roundTally() const;
    QVariantMap scores() const;
    QVariantMap state() const;
    QVariantMap vote() const;
    int rev() const { return m_rev; }
    QVariantMap show() const;
    QVariantMap health() const;
    QStringList activity() const { return m_activityModel.lines(); }
    QString lastRefusal() const { return m_lastRefusal; }
    QStringList pendingKeys() const { return m_pending.keys(); }
    QString pendingPage() const { return m_pendingPage; }
    const StageAppManifest &manifest() const { return m_manifest; }
    AppPagesModel *pagesModel() { return &m_pagesModel; }
    AppControlsModel *controlsModel() { return &m_controlsModel; }
    AppScoresModel *scoresModel() { return &m_scoresModel; }
    AppTallyModel *tallyModel() { return &m_tallyModel; }
    AppActivityModel *activityModel() { return &m_activityModel; }

    // Whether the key waits for an answer. QML binds to pendingKeys instead, which notifies.
    Q_INVOKABLE bool pending(const QString &key) const { return m_pending.contains(key); }

    // What the subclasses feed in (main thread).
    void setOnline(bool online);
    // Emits linkChanged once when any of the three changed.
    void setLinkState(const QString &state, int roundTripMs, const QString &note);
    void setPlayerName(const QString &name);
    // Takes the manifest whole; a control with no live value yet shows its default.
    void setManifest(const StageAppManifest &manifest);
    // Replaces the confirmed state and drops every pending command without a word.
    void applySnapshot(const km::StageJson &snapshot);
    // One event document of the player's ({"evt": kind, ...}); unknown kinds change nothing.
    void applyEvent(const km::StageJson &event);
    // Forgets the app and its confirmed state; keeps the link words, the wall, the app phase,
    // the last refusal and the command counter.
    void clear();
    // Forgets the last refusal: a link that ends takes its refusal with it, so the next link's
    // panel does not open on a sentence about another player.
    void forgetRefusal();

    // Hands one command envelope to the far end: true when it left (not that the player took
    // it), false with a sentence in *error (never null) when it did not. Must not wait for the
    // player's answer.
    virtual bool submit(const km::StageJson &envelope, QString *error) = 0;
    // The number the next command id carries ("p-" and at least six digits). Counts from one
    // for each link object; a far end that remembers ids across runs of this machine needs a
    // numbering that never goes back, and overrides this.
    virtual qint64 nextCommandNumber() { return ++m_commandCounter; }

    // The clock deadlines are timed on, in milliseconds; monotonic unless a test gives another.
    void setClockForTesting(std::function<qint64()> clock) { m_now = std::move(clock); }
    // One tick of the sweep timer: drops the commands whose deadline has come.
    void sweepPending();
    bool isSweeping() const { return m_sweep.isActive(); }

public slots:
    // An empty name sends nothing. args only when not empty; fadeInMs only when 0 or more.
    void setPage(const QString &name, const QVariantMap &args = QVariantMap(), int fadeInMs = -1);
    void setVisible(bool on);
    // Bounded to 0..1; a value that is not a number sends 0.
    void setOpacity(double value);
    void openRound(const QString &kind, const QVariantMap &spec);
    // Both name the confirmed round, when there is one.
    void closeRound();
    void clearRound();
    void setScore(const QString &team, double value);
    void addScore(const QString &team, double delta);
    void fireControl(const QString &id, double value = 1.0);
    void reload();
    void restart();
    void showStart();
    void showStop();
    void showArm(int songSelect);
    void showCue(int index);

signals:
    void linkChanged();
    void appChanged();
    void pageChanged();
    void wallChanged();
    void roundChanged();
    void stateChanged();
    void showChanged();
    void healthChanged();
    void activityChanged();
    void pendingChanged();
    void said(const QString &words);

private:
    struct PendingCommand {
        QString id;
        qint64 deadlineMs = 0;
        // Only the confirming event (or a refusal, a snapshot, the deadline) settles it.
        bool awaitsEvent = false;
        // The player said "ok": at the deadline it leaves without a sentence.
        bool acknowledged = false;
    };

    // The converted maps, each kept until what it was made from changes. Dropped where the
    // document changes, not from the notify signal: QML re-reads a property before any
    // connected slot runs.
    struct Converted {
        std::optional<QVariantList> controls;
        std::optional<QVariantMap> currentArgs;
        std::optional<QVariantMap> roundSpec;
        std::optional<QVariantMap> roundTally;
        std::optional<QVariantMap> scores;
        std::optional<QVariantMap> state;
        std::optional<QVariantMap> vote;
        std::optional<QVariantMap> show;
        std::optional<QVariantMap> health;
    };

    QVariantList mergedControls() const;
    // Each model follows the parts of the link its rows are made from.
    void showPages();
    void showControls();
    void showScores();
    void showTally();
    void applyHealth(const km::StageJson &health);
    void readWall(const km::StageJson &wall);
    bool roundEventApplies(const QString &phase, const QString &id) const;
    // The activity line of a log entry; empty for an entry without text.
    static QString activityLine(const km::StageJson &entry);
    void settleAck(const km::StageJson &event);

    km::StageJson makeCommand(const QString &verb);
    void sendCommand(const km::StageJson &envelope, const QString &key, bool awaitsEvent);
    void clearPending(const QString &key);
    // An empty key settles every score that waits for its "state" event.
    void settlePending(const QString &key);
    // Drops every entry without a word (a snapshot or clear).
    void dropPending();
    void emitEveryPart();
    void setRefusal(const QString &text);

    QString m_playerName;
    StageAppManifest m_manifest;
    bool m_online = false;
    QString m_linkState = QStringLiteral("off");
    int m_roundTripMs = 0;
    QString m_linkNote;
    QString m_appPhase = QStringLiteral("loading");
    QString m_appDetail;
    QString m_currentPage;
    km::StageJson m_currentArgs;
    bool m_visible = true;
    double m_opacity = 1.0;
    QString m_roundId;
    QString m_roundKind;
    QString m_roundPhase;
    km::StageJson m_roundSpec;
    km::StageJson m_roundTally;
    km::StageJson m_state;
    int m_rev = 0;
    km::StageJson m_show;
    km::StageJson m_health;
    QString m_lastRefusal;
    QHash<QString, double> m_controlValues;
    QHash<QString, PendingCommand> m_pending;
    QString m_pendingPage;
    QTimer m_sweep;
    qint64 m_commandCounter = 0;
    mutable Converted m_converted;
    std::function<qint64()> m_now;
    AppPagesModel m_pagesModel;
    AppControlsModel m_controlsModel;
    AppScoresModel m_scoresModel;
    AppTallyModel m_tallyModel;
    AppActivityModel m_activityModel {kMaxActivityLines};
};

} // namespace km::ui
