/*
 * Runs stage commands through one pipeline and reports the outcome as events. submit() admits a
 * command, filters repeats and hands it to dispatch(), which changes the document, updates wall or
 * helper state, or emits a signal for others to act on. The document's revision number ties the
 * steps together: comparing it before and after tells whether there is a change to publish and to
 * persist. Refusals and successes alike end in an "ack" event that carries the command's id. The
 * note functions at the end take in what the surfaces report about themselves.
 */
#include "stage/stagebus.h"

#include "platform/epochclock.h"
#include "stage/stagemetatypes.h"

#include <QDateTime>

#include <algorithm>

namespace km {

namespace {

qint64 wallNow() { return QDateTime::currentMSecsSinceEpoch(); }

// Pads to six digits, so 7 gives "c-000007"; larger counters simply get longer.
QString commandId(int counter) { return QStringLiteral("c-%1").arg(counter, 6, 10, QLatin1Char('0')); }

} // namespace

StageBus::StageBus()
{
    registerStageMetaTypes();
}

StageBus::~StageBus()
{
    m_persistence.close(true);
}

qint64 StageBus::rateNow() const
{
    // A clock that was set replaces the monotonic one. Rate limits use this time, while event and
    // journal timestamps use wallNow().
    return m_rateClock ? m_rateClock() : monotonicEpochMs();
}

void StageBus::emitEvent(const QString &kind, const StageJson &body)
{
    StageJson event = StageJson::makeObject();
    event.insert(QStringLiteral("v"), StageJson(qint64(1)));
    event.insert(QStringLiteral("t"), StageJson(QStringLiteral("evt")));
    event.insert(QStringLiteral("evt"), StageJson(kind));
    event.insert(QStringLiteral("ts"), StageJson(wallNow()));
    // A body that is not an object adds nothing, and the event goes out with its header members
    // alone.
    if (body.isObject()) {
        for (const StageJsonMember &member : body.members)
            event.insert(member.key, member.value);
    }
    emit stageEvent(event);
}

void StageBus::logActivity(int source, const QString &device, const QString &text, const QString &level,
                           const QString &verdict)
{
    // Read once, so the stored entry and the body sent to the surfaces carry the same time.
    const qint64 now = wallNow();
    m_activity.add(now, level, source, device, text, verdict);
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("text"), StageJson(text));
    body.insert(QStringLiteral("level"), StageJson(level));
    body.insert(QStringLiteral("source"), StageJson(stageSourceName(source)));
    if (!device.isEmpty())
        body.insert(QStringLiteral("device"), StageJson(device));
    body.insert(QStringLiteral("ts"), StageJson(now));
    emitEvent(QStringLiteral("log"), body);
}

// --- the pipeline ---------------------------------------------------------------------------

void StageBus::submit(km::StageCommand command)
{
    // While the bus is not open a command is dropped without a log entry or an ack.
    if (!m_open)
        return;
    // Done before anything can refuse the command, so that even a refusal's ack has an id to refer
    // to.
    if (command.id.isEmpty())
        command.id = commandId(++m_commandCounter);

    QString refusal;
    if (!admit(command, &refusal)) {
        if (refusal == QLatin1String(StageError::Rate)) {
            // Only the log line is throttled, per source, so a flood of refused commands does not
            // push everything else out of the activity log. The ack below is still sent for each
            // one.
            if (m_activity.allow(unsigned(command.source), rateNow()))
                logCommand(command, refusal, QStringLiteral("warn"));
        } else {
            logCommand(command, refusal, QStringLiteral("warn"));
        }
        answer(command, false, refusal);
        return;
    }
    // Checked after admit(), so commands with no known verb also use up the sender's tokens.
    if (command.verb == StageCommand::NoVerb) {
        logCommand(command, QLatin1String(StageError::Unknown), QStringLiteral("warn"));
        answer(command, false, QLatin1String(StageError::Unknown));
        return;
    }
    // A repeat is acknowledged as a success without being run again, which lets a sender that
    // missed the first ack resend safely. Ids are remembered only after dispatch() succeeds, so a
    // command that failed can be retried under the same id.
    if (isRepeat(command)) {
        answer(command, true);
        return;
    }
    const int revBefore = m_document.rev;
    QString code;
    bool answerOnly = false;
    if (!dispatch(command, &code, &answerOnly)) {
        logCommand(command, code, QStringLiteral("warn"));
        answer(command, false, code);
        return;
    }
    // Log, Ping and Hello leave here: nothing to persist, no id to remember and no "ok" line in
    // the activity log.
    if (answerOnly) {
        answer(command, true);
        return;
    }
    // The journal line is queued before any surface learns of the change.
    if (m_document.rev != revBefore)
        persistChange(command);
    rememberId(command);
    logCommand(command, QStringLiteral("ok"), QStringLiteral("info"));
    answer(command, true);
}

// Checks run from the widest to the narrowest: persistence, the limiter shared by all senders,
// then the sender's own bucket. A busy refusal costs no tokens, but one from the sender's bucket
// has already spent a shared token.
bool StageBus::admit(const StageCommand &command, QString *error)
{
    if (m_persistence.busy()) {
        *error = QLatin1String(StageError::Busy);
        return false;
    }
    // A command handed over before now is counted when it was handed over: a sender that kept
    // to its rate is not refused for the time this thread took to get to its commands. A
    // stamp ahead of the bus's clock counts as now, so it never lends a sender tokens.
    const qint64 arrived = rateNow();
    // With the clock at 5200, a command handed over at 5000 counts at 5000, and one stamped 5300
    // counts at 5200.
    const qint64 now = command.handedMs > 0 ? std::min(command.handedMs, arrived) : arrived;
    if (!m_rateLimiter.take(now)) {
        *error = QLatin1String(StageError::Rate);
        return false;
    }
    if (!m_senders.take(senderKey(command), command.source == SourceApp, now)) {
        *error = QLatin1String(StageError::Rate);
        return false;
    }
    return true;
}

// The device id wins over the name, and the source is put in front, so the same name arriving
// through two sources gets two buckets and two id lists. With neither, all such senders of a
// source share one key.
QString StageBus::senderKey(const StageCommand &command)
{
    const QString source = stageSourceName(command.source);
    const QString &sender = command.deviceId.isEmpty() ? command.name : command.deviceId;
    return sender.isEmpty() ? source : source + QLatin1Char('/') + sender;
}

bool StageBus::isRepeat(const StageCommand &command) const
{
    return StageCommand::isOnceOnly(command.verb) && m_senders.isRepeat(senderKey(command), command.id);
}

void StageBus::rememberId(const StageCommand &command)
{
    if (StageCommand::isOnceOnly(command.verb) && !command.id.isEmpty())
        m_senders.remember(senderKey(command), command.id);
}

// The revision is read after the command has run, so a successful change is acknowledged with its
// new number and a refusal with the current one.
void StageBus::answer(const StageCommand &command, bool ok, const QString &code)
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("id"), StageJson(command.id));
    body.insert(QStringLiteral("ok"), StageJson(ok));
    if (!ok)
        body.insert(QStringLiteral("err"), StageJson(code));
    body.insert(QStringLiteral("rev"), StageJson(qint64(m_document.rev)));
    emitEvent(QStringLiteral("ack"), body);
}

void StageBus::logCommand(const StageCommand &command, const QString &verdict, const QString &level)
{
    logActivity(command.source, command.name, StageCommand::describe(command), level, verdict);
}

void StageBus::persistChange(const StageCommand &command)
{
    m_persistence.enqueue(m_document.rev, wallNow(), stageSourceName(command.source), m_document.lastChange,
                          m_document.lastChangeReplaces, m_document.state);
}

// Judges an edit by its effect: a moved revision means success and the change is published. An
// unmoved one is a failure only if there is an error text. Neither means the edit changed nothing,
// which succeeds without a patch, and submit() then persists nothing.
bool StageBus::publishDocumentChange(int revBefore, const QString &error, QString *code)
{
    if (m_document.rev != revBefore) {
        publishPatch(m_document.lastChange);
        return true;
    }
    if (!error.isEmpty()) {
        *code = error;
        return false;
    }
    return true;
}

// Returns false with the code filled in when the command fails. answerOnly is set for verbs that
// need nothing beyond an ack. Publishing to the surfaces happens in here, but persisting and
// logging the command are left to submit().
bool StageBus::dispatch(const StageCommand &command, QString *code, bool *answerOnly)
{
    const int revBefore = m_document.rev;
    QString error;
    switch (command.verb) {
    case StageCommand::NoVerb:
        *code = QLatin1String(StageError::Unknown);
        return false;
    case StageCommand::Page:
        if (!setPage(command.page, command.args, command.hasFade, command.fadeInMs, command.source, command.name)) {
            *code = QLatin1String(StageError::NoPage);
            return false;
        }
        return true;
    case StageCommand::AppVisible: {
        // Must be worked out before m_wallVisible is overwritten. It is true only on the step from
        // hidden to visible.
        const bool turnedOn = command.on && !m_wallVisible;
        m_wallVisible = command.on;
        emit wallVisible(command.on);
        // The opacity set while hidden reaches the wall now, not at the next page change.
        if (turnedOn)
            emit wallOpacity(m_wallOpacity, 0);
        return true;
    }
    case StageCommand::AppOpacity:
        m_wallOpacity = command.value;
        // While the wall is hidden the value is kept but 0.0 is sent, so setting an opacity does
        // not reveal it.
        emit wallOpacity(m_wallVisible ? m_wallOpacity : 0.0, 0);
        return true;
    case StageCommand::AppReload:
        queueForHelper(QStringLiteral("reload"), StageJson::makeObject());
        // The next phase depends on the current one: a page that was ready is reloading, anything
        // else counts as restarting.
        m_helperPhase = pageIsReady(m_helperPhase) ? HelperPhase::Reloading : HelperPhase::Restarting;
        return true;
    case StageCommand::AppRestart:
        // Unlike AppReload, this begins a new session, and does so before the reload is queued.
        newSession();
        queueForHelper(QStringLiteral("reload"), StageJson::makeObject());
        m_helperPhase = pageIsReady(m_helperPhase) ? HelperPhase::Reloading : HelperPhase::Restarting;
        emit appRestartTaken();
        return true;
    case StageCommand::StateSet:
        if (!m_document.patchState(command.patch, false, &error)) {
            *code = error;
            return false;
        }
        // Sends just the patch, whereas StateReplace publishes the state, as no patch describes a
        // full replacement.
        publishPatch(command.patch);
        return true;
    case StageCommand::StateReplace:
        if (!m_document.replaceAppState(command.state, &error)) {
            *code = error;
            return false;
        }
        publishState();
        return true;
    case StageCommand::Control:
        if (!control(command)) {
            *code = QLatin1String(StageError::Control);
            return false;
        }
        return true;
    case StageCommand::RoundOpen:
        return openRound(command, code);
    case StageCommand::RoundClose:
        return closeRound(command.roundId, false, code);
    case StageCommand::RoundClear:
        return closeRound(command.roundId, true, code);
    case StageCommand::ScoreSet:
        // The outcome is read from the revision and the error text, so revBefore has to be taken
        // before this call.
        m_document.setScore(command.team, command.value, &error);
        return publishDocumentChange(revBefore, error, code);
    case StageCommand::ScoreAdd:
        m_document.addScore(command.team, command.value, &error);
        return publishDocumentChange(revBefore, error, code);
    case StageCommand::SongMark:
        m_document.markPlayed(command.songId, command.played, &error);
        return publishDocumentChange(revBefore, error, code);
    case StageCommand::ShowStart:
        // The show verbs only emit a signal. Their "ok" means the request was passed on, not that
        // the show has acted on it.
        emit showStart();
        return true;
    case StageCommand::ShowStop:
        emit showStop();
        return true;
    case StageCommand::ShowArm:
        emit showArm(command.songSelect);
        return true;
    case StageCommand::ShowCue:
        emit showCue(command.cueIndex);
        return true;
    case StageCommand::Log:
        // The sender's text is itself the entry, with no verdict; answerOnly keeps submit() from
        // adding a second one for the same command.
        logActivity(command.source, command.name, command.text, command.level, QString());
        *answerOnly = true;
        return true;
    case StageCommand::Ping: {
        StageJson body = StageJson::makeObject();
        body.insert(QStringLiteral("nonce"), StageJson(command.nonce));
        body.insert(QStringLiteral("ts"), StageJson(wallNow()));
        emitEvent(QStringLiteral("pong"), body);
        *answerOnly = true;
        return true;
    }
    case StageCommand::Hello:
        // Goes out through stageEvent like other events, not to the asking sender alone.
        emitEvent(QStringLiteral("snapshot"), buildSnapshot());
        *answerOnly = true;
        return true;
    }
    *code = QLatin1String(StageError::Unknown);
    return false;
}

// --- what the surfaces report -----------------------------------------------------------------

void StageBus::noteWallSlots(int slot, int level, int slotCount)
{
    m_wallSlot = slot;
    m_wallLevel = level;
    m_wallSlotCount = slotCount;
    // Repeats the current visibility for a wall that has just reported its slots, since earlier
    // signals may have gone out before it listened.
    emit wallVisible(m_wallVisible);
    // The start page's opacity went out before the wall listened: say it again.
    if (!m_page.isEmpty())
        emit wallOpacity(m_wallVisible ? m_wallOpacity : 0.0, 0);
}

void StageBus::noteRemote(bool listening, int port, int devices, int clients, QStringList addresses)
{
    m_remoteListening = listening;
    m_remotePort = port;
    m_remoteDevices = devices;
    m_remoteClients = clients;
    m_remoteAddresses = addresses;
}

void StageBus::noteMidiControl(bool open, int controlChannel, int learnedCount)
{
    m_midiOpen = open;
    m_midiChannel = controlChannel;
    m_midiLearned = learnedCount;
}

void StageBus::noteRelay(bool connected, QString session, int rttMs)
{
    m_relayConnected = connected;
    m_relaySession = session;
    m_relayRttMs = rttMs;
}

void StageBus::requestSnapshot(qulonglong token)
{
    // The token is handed back unchanged so that the asker can match the reply to its request.
    emit snapshotReady(token, buildSnapshot());
}

void StageBus::requestHealth(qulonglong token)
{
    emit healthReady(token, buildHealth());
}

} // namespace km
