// The stage bus's verbs beyond the state document itself: pages, controls, sessions, rounds,
// and the cloud relay's votes and tallies.

#include "stage/stagebus.h"

#include <QDateTime>
#include <QRegularExpression>

namespace km {

namespace {

// Milliseconds of the system clock, used for the times kept in the document. Setting that clock
// can make a later time smaller than an earlier one.
qint64 wallNow() { return QDateTime::currentMSecsSinceEpoch(); }

// UTC to the second, so ids sort by start time as plain text and a daylight-saving change cannot
// put them out of order.
QString sessionIdNow()
{
    return QStringLiteral("s-%1").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

// Pads to six digits, so 7 becomes r-000007. Counters above 999999 simply grow longer, and
// countRoundsFrom reads them back up to nine digits.
QString roundId(int counter) { return QStringLiteral("r-%1").arg(counter, 6, 10, QLatin1Char('0')); }

// The one message shape for all round news. The phase "tally" exists only in these messages:
// noteTally leaves the phase stored in the round's record as it was.
StageJson roundBody(const QString &phase, const QString &id, const StageJson &kind, const StageJson &spec,
                    const StageJson &tally)
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("phase"), StageJson(phase));
    body.insert(QStringLiteral("round_id"), StageJson(id));
    body.insert(QStringLiteral("kind"), kind);
    body.insert(QStringLiteral("spec"), spec);
    body.insert(QStringLiteral("tally"), tally);
    return body;
}

StageJson zeroTally()
{
    StageJson tally = StageJson::makeObject();
    tally.insert(QStringLiteral("total"), StageJson(qint64(0)));
    return tally;
}

} // namespace

// Returns false only for a page outside the manifest's list, and then nothing has changed yet.
// Otherwise the helper and the event listeners are told even when page and arguments are the same
// as before.
bool StageBus::setPage(const QString &name, const StageJson &args, bool hasFade, double fadeMs, int source,
                       const QString &device)
{
    if (!m_setup.pageNames.isEmpty() && !m_setup.pageNames.contains(name))
        return false;
    const StageJson a = args.isObject() ? args : StageJson::makeObject();
    // Must be worked out before the members are overwritten below; it decides only whether the
    // wall fade is sent.
    const bool same = name == m_page && a == m_pageArgs;
    m_page = name;
    m_pageArgs = a;
    // A page the document refuses for its size is still shown.
    m_document.setPage(name, a, wallNow());

    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("page"), StageJson(name));
    body.insert(QStringLiteral("args"), a);
    if (hasFade)
        body.insert(QStringLiteral("fade_in_ms"), StageJson(fadeMs));
    queueForHelper(QStringLiteral("page"), body);
    // The event is a separate copy, so source and device reach the listeners but not the helper.
    StageJson event = body;
    event.insert(QStringLiteral("source"), StageJson(stageSourceName(source)));
    if (!device.isEmpty())
        event.insert(QStringLiteral("device"), StageJson(device));
    emitEvent(QStringLiteral("page"), event);
    // Only a real change starts a fade. A hidden wall is sent opacity 0, so changing the page does
    // not reveal it; without a given fade time it takes 250 ms.
    if (!same)
        emit wallOpacity(m_wallVisible ? m_wallOpacity : 0.0, hasFade ? int(fadeMs) : 250);
    return true;
}

// Passes the control on without writing it to the state document. The value keeps its JSON type: a
// command made from true is sent as true, not as the 1.0 also held in command.value.
bool StageBus::control(const StageCommand &command)
{
    if (!m_setup.controlIds.isEmpty() && !m_setup.controlIds.contains(command.controlId))
        return false;
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("id"), StageJson(command.controlId));
    body.insert(QStringLiteral("value"), command.valueIsBool ? StageJson(command.on) : StageJson(command.value));
    queueForHelper(QStringLiteral("control"), body);
    StageJson event = body;
    event.insert(QStringLiteral("source"), StageJson(stageSourceName(command.source)));
    emitEvent(QStringLiteral("control"), event);
    return true;
}

// The state is published last, after the document and the bus's own memory of cues, rounds and
// page have been reset. With the counter at 0, the first round is r-000001 again.
void StageBus::newSession()
{
    m_document.startSession(sessionIdNow(), m_setup.app.id, m_setup.app.version);
    m_handledCues.clear();
    m_roundCounter = 0;
    m_page.clear();
    m_pageArgs = StageJson::makeObject();
    publishState();
}

// Takes the highest number among the round keys, whatever their order: with r-000004 and r-000012
// the counter becomes 12 and the next round is r-000013. Keys of another form are skipped.
void StageBus::countRoundsFrom(const StageJson &state)
{
    // Resumed rounds keep their ids; new ones count on after the highest.
    static const QRegularExpression pattern(QStringLiteral("^r-(\\d{6,9})$"));
    m_roundCounter = 0;
    for (const StageJsonMember &member : state.value(QStringLiteral("rounds")).members) {
        const QRegularExpressionMatch match = pattern.match(member.key);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const int number = match.captured(1).toInt(&ok);
        // The upper bound leaves room for one more id of nine digits, the longest the pattern
        // reads.
        if (ok && number > m_roundCounter && number < 999999999)
            m_roundCounter = number;
    }
}

// Asking again for the open round with the same kind and spec succeeds without a new id, patch or
// event, so a repeated command does not reset the votes. Anything else gets the next id and
// becomes open_round.
bool StageBus::openRound(const StageCommand &command, QString *code)
{
    const StageJson &roundsValue = m_document.state.value(QStringLiteral("rounds"));
    const StageJson rounds = roundsValue.isObject() ? roundsValue : StageJson::makeObject();
    const QString open = m_document.state.value(QStringLiteral("open_round")).toString(QString());
    const StageJson spec = command.roundSpec.isObject() ? command.roundSpec : StageJson::makeObject();
    if (!open.isEmpty() && rounds.contains(open)) {
        const StageJson &record = rounds.value(open);
        if (record.value(QStringLiteral("kind")).toString(QString()) == command.roundKind
            && record.value(QStringLiteral("spec")) == spec)
            return true;
    }
    const QString id = roundId(m_roundCounter + 1);
    StageJson record = StageJson::makeObject();
    record.insert(QStringLiteral("kind"), StageJson(command.roundKind));
    record.insert(QStringLiteral("phase"), StageJson(QStringLiteral("open")));
    record.insert(QStringLiteral("opened_ms"), StageJson(wallNow()));
    record.insert(QStringLiteral("spec"), spec);
    record.insert(QStringLiteral("tally"), zeroTally());
    StageJson byId = StageJson::makeObject();
    byId.insert(id, record);
    StageJson patch = StageJson::makeObject();
    patch.insert(QStringLiteral("rounds"), byId);
    patch.insert(QStringLiteral("open_round"), StageJson(id));
    QString error;
    if (!m_document.patchState(patch, true, &error)) {
        *code = error;
        return false;
    }
    // Counted only once the document has taken the patch, so a refused round does not use up its
    // number.
    ++m_roundCounter;
    publishPatch(patch);
    const StageJson body = roundBody(QStringLiteral("open"), id, StageJson(command.roundKind), spec, zeroTally());
    emitEvent(QStringLiteral("round"), body);
    queueForHelper(QStringLiteral("round"), body);
    return true;
}

// An empty id means the open round. With none open, or an id that has no record, there is nothing
// to do and that counts as success. The phase is not checked, so a closed round can still be
// cleared by its id; its closed_ms is then set anew.
bool StageBus::closeRound(const QString &givenId, bool clear, QString *code)
{
    const QString openId = m_document.state.value(QStringLiteral("open_round")).toString(QString());
    const QString id = givenId.isEmpty() ? openId : givenId;
    if (id.isEmpty())
        return true;
    // A copy, because kind, spec and tally are read again after patchState has changed the state
    // they came from.
    const StageJson record = m_document.state.value(QStringLiteral("rounds")).value(id);
    if (!record.isObject())
        return true;
    StageJson change = StageJson::makeObject();
    change.insert(QStringLiteral("phase"), StageJson(QStringLiteral("closed")));
    change.insert(QStringLiteral("closed_ms"), StageJson(wallNow()));
    // Null marks a key for removal in the patch: a tally of total 5, a 3, b 2 is patched with
    // total 0, a null, b null.
    if (clear) {
        StageJson tally = zeroTally();
        for (const StageJsonMember &member : record.value(QStringLiteral("tally")).members) {
            if (member.key != QLatin1String("total"))
                tally.insert(member.key, StageJson::makeNull());
        }
        change.insert(QStringLiteral("tally"), tally);
    }
    StageJson byId = StageJson::makeObject();
    byId.insert(id, change);
    StageJson patch = StageJson::makeObject();
    patch.insert(QStringLiteral("rounds"), byId);
    // Closing an older round by its id must leave the current one open.
    if (openId == id)
        patch.insert(QStringLiteral("open_round"), StageJson::makeNull());
    QString error;
    if (!m_document.patchState(patch, true, &error)) {
        *code = error;
        return false;
    }
    publishPatch(patch);
    // Carries the final counts from before the patch, or a plain zero tally when cleared, so
    // receivers do not see the patch's nulls.
    StageJson body = roundBody(QStringLiteral("closed"), id, record.value(QStringLiteral("kind")),
                               record.value(QStringLiteral("spec")),
                               clear ? zeroTally() : record.value(QStringLiteral("tally")));
    body.insert(QStringLiteral("cleared"), StageJson(clear));
    emitEvent(QStringLiteral("round"), body);
    queueForHelper(QStringLiteral("round"), body);
    return true;
}

void StageBus::noteVote(km::StageJson vote)
{
    if (!m_open)
        return;
    // A missing vote is turned into null first, so it is compared and stored in one form.
    const StageJson v = vote.kind == StageJson::Undefined ? StageJson::makeNull() : vote;
    if (v == m_document.state.value(QStringLiteral("vote")))
        return;
    // An unchanged revision shows that the document did not take the vote; there is then no change
    // to publish or save.
    const int revBefore = m_document.rev;
    m_document.setVote(v);
    if (m_document.rev == revBefore)
        return;
    publishPatch(m_document.lastChange);
    StageCommand command;
    command.source = SourcePlayer;
    persistChange(command);
}

// The given tally replaces the stored one, it is not added to it. Unknown rounds and unchanged
// tallies are dropped silently; the phase is not checked, so late counts still reach a closed
// round.
void StageBus::noteTally(QString id, km::StageJson tally)
{
    if (!m_open || id.isEmpty())
        return;
    const StageJson record = m_document.state.value(QStringLiteral("rounds")).value(id);
    if (!record.isObject())
        return;
    const StageJson t = tally.isObject() ? tally : StageJson::makeObject();
    const StageJson &before = record.value(QStringLiteral("tally"));
    if (before == t)
        return;
    // Keys missing from the new tally need a null, or the old counts would stay. Stored total 3, a
    // 3 and new total 2, b 2 give the patch total 2, b 2, a null. The message below carries the
    // new tally without the nulls.
    StageJson fresh = t;
    for (const StageJsonMember &member : before.members) {
        if (!t.contains(member.key))
            fresh.insert(member.key, StageJson::makeNull());
    }
    StageJson change = StageJson::makeObject();
    change.insert(QStringLiteral("tally"), fresh);
    StageJson byId = StageJson::makeObject();
    byId.insert(id, change);
    StageJson patch = StageJson::makeObject();
    patch.insert(QStringLiteral("rounds"), byId);
    if (!m_document.patchState(patch, true))
        return;
    publishPatch(patch);
    const StageJson body = roundBody(QStringLiteral("tally"), id, record.value(QStringLiteral("kind")),
                                     record.value(QStringLiteral("spec")), t);
    emitEvent(QStringLiteral("round"), body);
    queueForHelper(QStringLiteral("round"), body);

    // Text for the activity log only. as_of_ms is left out, a value that is not a number shows as
    // 0, and %g keeps six significant digits, so 1234567 reads 1.23457e+06.
    QStringList counts;
    for (const StageJsonMember &member : t.members) {
        if (member.key == QLatin1String("as_of_ms"))
            continue;
        const double n = member.value.kind == StageJson::Number ? member.value.number : 0.0;
        counts << QStringLiteral("%1=%2").arg(member.key, QString::asprintf("%g", n));
    }
    logActivity(SourceVote, QString(), QStringLiteral("round %1 tally %2").arg(id, counts.join(QLatin1Char(' '))),
                QStringLiteral("info"), QString());
    StageCommand command;
    command.source = SourceVote;
    persistChange(command);
}

} // namespace km
