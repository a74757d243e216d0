// The stage bus's side of the web engine: what it queues for the app's page, and what the web
// engine helper tells it back.

#include "stage/stagebus.h"

#include "show/show.h"

namespace km {

namespace {

// The whole document under "state", where publishPatch puts only the change under "patch". Both
// travel as messages of kind "state", so the key tells the reader which of the two it got.
StageJson stateBody(const StageDocument &document)
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("rev"), StageJson(qint64(document.rev)));
    body.insert(QStringLiteral("state"), document.state);
    return body;
}

using HelperPhase = StageBus::HelperPhase;

// Every phase with its name, in the order of the enum. Reloading shares "restarting" with
// Restarting, and a helper that says "restarting" means the latter, which comes first.
constexpr struct {
    HelperPhase phase;
    const char *name;
} kHelperPhaseNames[] = {
    {HelperPhase::Loading, "loading"},       {HelperPhase::Absent, "absent"},
    {HelperPhase::Starting, "starting"},     {HelperPhase::Warm, "warm"},
    {HelperPhase::Ready, "ready"},           {HelperPhase::Live, "live"},
    {HelperPhase::Stalled, "stalled"},       {HelperPhase::Restarting, "restarting"},
    {HelperPhase::Reloading, "restarting"},  {HelperPhase::Dead, "dead"},
};
// Stops the build unless row i of the table holds phase i. helperPhaseName indexes the table by
// phase and relies on this.
static_assert([] {
    int index = 0;
    for (const auto &entry : kHelperPhaseNames) {
        if (int(entry.phase) != index++)
            return false;
    }
    // Catches a table that is too short: Dead is 9, so ten matching rows are needed. The count is
    // taken from Dead, so Dead has to stay the last phase of the enum.
    return index == int(HelperPhase::Dead) + 1;
}(), "the names are indexed by phase");

// A name the helper never says counts as a helper that is not there.
HelperPhase helperPhaseNamed(const QString &name)
{
    for (const auto &entry : kHelperPhaseNames) {
        if (name == QLatin1String(entry.name))
            return entry.phase;
    }
    return HelperPhase::Absent;
}

} // namespace

QString StageBus::helperPhaseName(HelperPhase phase)
{
    return QString::fromLatin1(kHelperPhaseNames[int(phase)].name);
}

// Ready belongs here because notePageReady overwrites the helper's own word with it. Without it
// the engine would read as down from the moment its page was ready.
bool StageBus::helperIsUp(HelperPhase phase)
{
    return phase == HelperPhase::Warm || phase == HelperPhase::Ready || phase == HelperPhase::Live;
}

// Not a subset of helperIsUp: Reloading counts as ready but not as up, and Warm counts as up but
// not as ready.
bool StageBus::pageIsReady(HelperPhase phase)
{
    return phase == HelperPhase::Ready || phase == HelperPhase::Live || phase == HelperPhase::Reloading;
}

void StageBus::queueForHelper(const QString &kind, const StageJson &body)
{
    const StageOutboxPush pushed = m_outbox.push(StageOutboxMessage {kind, body});
    if (pushed.dropped) {
        // A dropped patch would leave the page with a hole; the whole state mends any.
        m_outbox.push(StageOutboxMessage {QStringLiteral("state"), stateBody(m_document)});
        // Throttled on the rate clock, so a page that stays behind does not flood the activity log
        // with this line.
        if (m_activity.allow(10, rateNow()))
            logActivity(SourcePlayer, QString(),
                        QStringLiteral("the page is not keeping up; a message was dropped and the whole state resent"),
                        QStringLiteral("warn"), QString());
    }
    // Raised after the pushes, so whoever it wakes finds the mending state in the outbox too. One
    // signal covers both messages.
    emit helperWork();
}

// The revision is read from the document here, so the change must already be applied when this is
// called. The page and the event's listeners get the same body.
void StageBus::publishPatch(const StageJson &patch)
{
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("rev"), StageJson(qint64(m_document.rev)));
    body.insert(QStringLiteral("patch"), patch);
    queueForHelper(QStringLiteral("state"), body);
    emitEvent(QStringLiteral("state"), body);
}

// Unlike resendStateToHelper, this also reaches the listeners of the "state" event and is not
// throttled.
void StageBus::publishState()
{
    const StageJson body = stateBody(m_document);
    queueForHelper(QStringLiteral("state"), body);
    emitEvent(QStringLiteral("state"), body);
}

// A document without "played", or with something else under that key, gives an empty array, so
// readers can count on an array.
StageJson StageBus::playedList() const
{
    const StageJson &played = m_document.state.value(QStringLiteral("played"));
    return played.isArray() ? played : StageJson::makeArray();
}

StageJson StageBus::songList() const
{
    StageJson songs = StageJson::makeArray();
    if (!m_show)
        return songs;
    for (int i = 0; i < m_show->songs.size(); ++i) {
        // Built as if armed, phase 0, and then stripped of the phase, which says nothing about a
        // song that is merely listed.
        StageJson entry = songInfo(0, i);
        entry.remove(QStringLiteral("phase"));
        songs.append(entry);
    }
    return songs;
}

void StageBus::queueShow()
{
    // noteSongPhase does not check whether the app is open and can lead here through announceSong,
    // so the check is made here.
    if (!m_open)
        return;
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("title"), StageJson(m_setup.showName));
    body.insert(QStringLiteral("songs"), songList());
    body.insert(QStringLiteral("played"), playedList());
    queueForHelper(QStringLiteral("show"), body);
}

// Gives a page that has lost everything what it needs, in the order show, page, state. Each
// message is complete in itself, so none relies on a patch sent earlier.
void StageBus::resendToHelper()
{
    if (!m_open)
        return;
    queueShow();
    if (!m_page.isEmpty()) {
        StageJson body = StageJson::makeObject();
        body.insert(QStringLiteral("page"), StageJson(m_page));
        body.insert(QStringLiteral("args"), m_pageArgs.isObject() ? m_pageArgs : StageJson::makeObject());
        queueForHelper(QStringLiteral("page"), body);
    }
    queueForHelper(QStringLiteral("state"), stateBody(m_document));
}

void StageBus::resendStateToHelper()
{
    if (!m_open)
        return;
    const qint64 now = rateNow();
    // At most one resend in 250 ms, and 0 means none was sent yet. After a resend at 1000, a
    // request at 1249 is dropped and one at 1250 goes out. A dropped request is not made up for
    // later.
    if (m_lastStateResend != 0 && now - m_lastStateResend <= 249)
        return;
    m_lastStateResend = now;
    queueForHelper(QStringLiteral("state"), stateBody(m_document));
}

void StageBus::notePageReady(QStringList pages, int apiVersion)
{
    Q_UNUSED(apiVersion);
    m_helperPages = pages;
    m_helperPhase = HelperPhase::Ready;
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("phase"), StageJson(QStringLiteral("ready")));
    body.insert(QStringLiteral("detail"), StageJson(QString()));
    emitEvent(QStringLiteral("app"), body);
}

// Replaces Ready as well: a helper that says "warm" after the page was ready makes the page count
// as not ready. The event carries the helper's own word, while the stored phase is the mapped one,
// so an unknown word is announced as it came but kept as Absent.
void StageBus::noteHelperPhase(QString phase, QString detail)
{
    m_helperPhase = helperPhaseNamed(phase);
    m_helperDetail = detail;
    StageJson body = StageJson::makeObject();
    body.insert(QStringLiteral("phase"), StageJson(phase));
    body.insert(QStringLiteral("detail"), StageJson(detail));
    emitEvent(QStringLiteral("app"), body);
}

void StageBus::noteHelperStats(qlonglong pid, QString engine, double fps, int lastFrameMs, int restarts)
{
    m_enginePid = pid;
    // A report without an engine name keeps the last one known; the other figures are overwritten
    // by each report.
    if (!engine.isEmpty())
        m_engine = engine;
    m_engineFps = fps;
    m_lastFrameMs = lastFrameMs;
    m_restarts = restarts;
}

} // namespace km
