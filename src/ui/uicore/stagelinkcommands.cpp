// The sending half of the stage link: the App panel's slots, the envelopes they build, and the
// pending table that keeps each press drawn as waiting until the player answers.

#include "ui/uicore/stagelink.h"

#include "ui/stagevalues.h"

#include <algorithm>
#include <cmath>

namespace km::ui {

namespace {

// Pending key for page presses. It is also the sign, wherever an entry is added or removed, that
// m_pendingPage must change with it.
const QString kPageKey = QStringLiteral("page");
const QString kScorePrefix = QStringLiteral("score:");

} // namespace

// The id carries the command number padded to six digits, so number 7 becomes "p-000007".
// settleAck finds a waiting press by this id, so two waiting commands must not share one.
km::StageJson StageLink::makeCommand(const QString &verb)
{
    km::StageJson envelope = km::StageJson::makeObject();
    envelope.insert(QStringLiteral("v"), 1);
    envelope.insert(QStringLiteral("t"), QStringLiteral("cmd"));
    envelope.insert(QStringLiteral("id"), QStringLiteral("p-%1").arg(nextCommandNumber(), 6, 10, QLatin1Char('0')));
    envelope.insert(QStringLiteral("cmd"), verb);
    return envelope;
}

// The press goes into m_pending before submit runs, so an answer that comes back during submit
// already finds its entry. If submit fails, the entry is taken out again and the error becomes the
// refusal text, with a general sentence standing in when the error is empty.
void StageLink::sendCommand(const km::StageJson &envelope, const QString &key, bool awaitsEvent)
{
    PendingCommand command;
    command.id = envelope.value(QStringLiteral("id")).toString();
    command.deadlineMs = m_now() + kPendingMs;
    command.awaitsEvent = awaitsEvent;
    // The older press was still sent, but its id is gone from the table, so a late ack for it
    // matches nothing.
    m_pending.insert(key, command); // a newer press under the key replaces the older one
    if (key == kPageKey)
        m_pendingPage = envelope.value(QStringLiteral("page")).toString();
    // sweepPending stops this timer once the table is empty, so a new press has to start it again.
    if (!m_sweep.isActive())
        m_sweep.start();
    emit pendingChanged();

    QString error;
    if (submit(envelope, &error))
        return;
    clearPending(key);
    setRefusal(error.isEmpty() ? QStringLiteral("there is nothing on the other end of this link") : error);
}

// Emits pendingChanged itself, which is why settleAck and sweepPending do not emit it again after
// calling here.
void StageLink::setRefusal(const QString &text)
{
    m_lastRefusal = text;
    emit pendingChanged();
    emit said(text);
}

void StageLink::forgetRefusal()
{
    if (m_lastRefusal.isEmpty())
        return;
    m_lastRefusal.clear();
    emit pendingChanged();
}

// An empty or unknown key changes nothing and emits nothing, so settling the same press twice is
// harmless.
void StageLink::clearPending(const QString &key)
{
    if (key.isEmpty() || !m_pending.remove(key))
        return;
    if (key == kPageKey)
        m_pendingPage.clear();
    emit pendingChanged();
}

// An empty key settles the score presses of all teams at once, for example both "score:red" and
// "score:blue". Page, round and control entries stay, so m_pendingPage needs no clearing on that
// path.
void StageLink::settlePending(const QString &key)
{
    if (!key.isEmpty()) {
        clearPending(key);
        return;
    }
    const auto removed = m_pending.removeIf([](const QHash<QString, PendingCommand>::iterator &entry) {
        return entry.value().awaitsEvent && entry.key().startsWith(kScorePrefix);
    });
    if (removed > 0)
        emit pendingChanged();
}

// Forgets the waiting presses without setting a refusal. Acks that arrive later for them find no
// entry and are ignored.
void StageLink::dropPending()
{
    if (m_pending.isEmpty())
        return;
    m_pending.clear();
    m_pendingPage.clear();
    emit pendingChanged();
}

// Matches on id and not on key, so an answer to a replaced press cannot settle the newer one. A
// missing "ok" counts as true.
void StageLink::settleAck(const km::StageJson &event)
{
    const QString id = event.value(QStringLiteral("id")).toString();
    auto entry = std::find_if(m_pending.begin(), m_pending.end(),
                              [&id](const PendingCommand &command) { return command.id == id; });
    if (entry == m_pending.end())
        return;
    const bool ok = event.value(QStringLiteral("ok")).toBool(true);
    if (ok) {
        // The player has accepted the command, but the press stays pending until its event reaches
        // settlePending or the deadline passes. The deadline is not extended, and no signal is
        // needed because the key is still waiting.
        if (entry->awaitsEvent) {
            entry->acknowledged = true;
            return;
        }
        const QString key = entry.key(); // a copy: the entry goes
        clearPending(key);
        return;
    }
    const QString key = entry.key();
    // Erased directly and not through clearPending, so that pendingChanged goes out once, from
    // setRefusal, when the table and the refusal text are both up to date.
    m_pending.erase(entry);
    if (key == kPageKey)
        m_pendingPage.clear();
    const QString code = event.value(QStringLiteral("err")).toString();
    setRefusal(code.isEmpty() ? QStringLiteral("the player refused that") : code);
}

// Removes entries whose deadline has been reached; a deadline equal to now counts as expired. One
// expired entry without an ack is enough to set the refusal, while a batch of acknowledged ones
// just emits pendingChanged.
void StageLink::sweepPending()
{
    if (m_pending.isEmpty()) {
        m_sweep.stop();
        return;
    }
    const qint64 now = m_now();
    bool unanswered = false;
    const auto removed = m_pending.removeIf([&](const QHash<QString, PendingCommand>::iterator &entry) {
        if (entry.value().deadlineMs > now)
            return false;
        // The player said "ok" and sent no event: there is nothing it failed to answer.
        unanswered = unanswered || !entry.value().acknowledged;
        if (entry.key() == kPageKey)
            m_pendingPage.clear();
        return true;
    });
    if (removed == 0)
        return;
    if (!unanswered) {
        emit pendingChanged();
        return;
    }
    setRefusal(QStringLiteral("no answer from the player"));
}

void StageLink::setPage(const QString &name, const QVariantMap &args, int fadeInMs)
{
    if (name.isEmpty())
        return;
    km::StageJson envelope = makeCommand(QStringLiteral("page"));
    envelope.insert(QStringLiteral("page"), name);
    if (!args.isEmpty())
        envelope.insert(QStringLiteral("args"), variantToJson(args));
    // A negative fade leaves the field out of the envelope, while 0 is sent as a real value.
    if (fadeInMs >= 0)
        envelope.insert(QStringLiteral("fade_in_ms"), fadeInMs);
    sendCommand(envelope, kPageKey, true);
}

void StageLink::setVisible(bool on)
{
    km::StageJson envelope = makeCommand(QStringLiteral("app.visible"));
    envelope.insert(QStringLiteral("value"), on);
    sendCommand(envelope, QStringLiteral("wall"), false);
}

void StageLink::setOpacity(double value)
{
    km::StageJson envelope = makeCommand(QStringLiteral("app.opacity"));
    // std::clamp hands NaN back unchanged because its comparisons are false, so NaN is turned into
    // 0 first. A value of 1.7 is sent as 1.0.
    envelope.insert(QStringLiteral("value"), std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0));
    // Shares the "wall" key with setVisible, so whichever was pressed last is the one tracked.
    sendCommand(envelope, QStringLiteral("wall"), false);
}

void StageLink::openRound(const QString &kind, const QVariantMap &spec)
{
    km::StageJson envelope = makeCommand(QStringLiteral("round.open"));
    envelope.insert(QStringLiteral("kind"), kind);
    envelope.insert(QStringLiteral("spec"), variantToJson(spec));
    sendCommand(envelope, QStringLiteral("round"), true);
}

void StageLink::closeRound()
{
    km::StageJson envelope = makeCommand(QStringLiteral("round.close"));
    // Without a known round id the field is left out, not sent empty. Opening, closing and
    // clearing share the "round" key.
    if (!m_roundId.isEmpty())
        envelope.insert(QStringLiteral("round_id"), m_roundId);
    sendCommand(envelope, QStringLiteral("round"), true);
}

void StageLink::clearRound()
{
    km::StageJson envelope = makeCommand(QStringLiteral("round.clear"));
    if (!m_roundId.isEmpty())
        envelope.insert(QStringLiteral("round_id"), m_roundId);
    sendCommand(envelope, QStringLiteral("round"), true);
}

void StageLink::setScore(const QString &team, double value)
{
    km::StageJson envelope = makeCommand(QStringLiteral("score.set"));
    envelope.insert(QStringLiteral("team"), team);
    envelope.insert(QStringLiteral("value"), value);
    sendCommand(envelope, kScorePrefix + team, true);
}

// Two quick presses for one team are both sent, but only the second is tracked. Different teams
// have different keys and wait side by side.
void StageLink::addScore(const QString &team, double delta)
{
    km::StageJson envelope = makeCommand(QStringLiteral("score.add"));
    envelope.insert(QStringLiteral("team"), team);
    envelope.insert(QStringLiteral("delta"), delta);
    sendCommand(envelope, kScorePrefix + team, true);
}

void StageLink::fireControl(const QString &id, double value)
{
    km::StageJson envelope = makeCommand(QStringLiteral("control"));
    envelope.insert(QStringLiteral("control_id"), id);
    envelope.insert(QStringLiteral("value"), value);
    sendCommand(envelope, QStringLiteral("control:") + id, true);
}

// These pass false for awaitsEvent, so a plain ok ack settles them. The show commands share one
// key, so a stop pressed after a start takes over its wait.
void StageLink::reload() { sendCommand(makeCommand(QStringLiteral("app.reload")), QStringLiteral("reload"), false); }
void StageLink::restart() { sendCommand(makeCommand(QStringLiteral("app.restart")), QStringLiteral("restart"), false); }
void StageLink::showStart() { sendCommand(makeCommand(QStringLiteral("show.start")), QStringLiteral("show"), false); }
void StageLink::showStop() { sendCommand(makeCommand(QStringLiteral("show.stop")), QStringLiteral("show"), false); }

void StageLink::showArm(int songSelect)
{
    km::StageJson envelope = makeCommand(QStringLiteral("show.arm"));
    envelope.insert(QStringLiteral("song_select"), songSelect);
    sendCommand(envelope, QStringLiteral("show"), false);
}

void StageLink::showCue(int index)
{
    km::StageJson envelope = makeCommand(QStringLiteral("show.cue"));
    envelope.insert(QStringLiteral("index"), index);
    sendCommand(envelope, QStringLiteral("show"), false);
}

} // namespace km::ui
