/*
 * Works in two steps: refreshLit() only copies frames from the tap and marks two caches stale, and
 * the getters turn those frames into values when something reads them. states() does the real
 * work, and both lit() and litCount() go through it, so a sample is worked out at most once
 * however many readers ask. The rig, its rows and its profiles are replaced together by either
 * refresh(), which then drops the last change count so that the next sample is taken even from an
 * unchanged tap.
 */
#include "stagepreview.h"

#include "show/fixtureprofile.h"
#include "show/rig.h"
#include "show/show.h"
#include "uicore/stagetap.h"

#include <QColor>

namespace km::ui {

StagePreview::StagePreview(const StageTap *tap, const km::Show *show, QObject *parent)
    : QObject(parent), m_tap(tap), m_show(show)
{
    if (m_show)
        m_profiles = km::profileIndex(*m_show);
    // Needs m_profiles to be filled first, because rigRows() looks each fixture's profile up
    // there.
    rebuildRig();
    m_timer.setInterval(33);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &StagePreview::refreshLit);
}

void StagePreview::setWatching(bool watching)
{
    if (watching) {
        m_onThisTurn = true;
        // With the timer already running, another switch-on takes no extra sample; it only records
        // the wish, so that a switch-off in the same turn loses.
        if (!m_timer.isActive()) {
            refreshLit();
            m_timer.start();
        }
    } else {
        m_offThisTurn = true;
    }
    settleAtTurnEnd();
}

// Queues one closing call per turn, however often the switch is thrown. If an old page says off
// and a new one says on, both flags are set by the time the call runs, and the timer keeps
// running; off alone stops it.
void StagePreview::settleAtTurnEnd()
{
    if (m_turnEndPending)
        return;
    m_turnEndPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_turnEndPending = false;
            if (m_offThisTurn && !m_onThisTurn)
                m_timer.stop();
            m_onThisTurn = false;
            m_offThisTurn = false;
        },
        Qt::QueuedConnection);
}

void StagePreview::refresh()
{
    if (m_show)
        m_profiles = km::profileIndex(*m_show);
    rebuildRig();
    m_litOnce = false;
    refreshLit();
}

void StagePreview::setMarks(bool markOn, double markX, double markY, bool hitOn, double hitX, double hitY)
{
    const QVariantMap mark {{QStringLiteral("on"), markOn}, {QStringLiteral("x"), markX}, {QStringLiteral("y"), markY}};
    const QVariantMap hit {{QStringLiteral("on"), hitOn}, {QStringLiteral("x"), hitX}, {QStringLiteral("y"), hitY}};
    // Setting the same marks again raises no signal, so callers may repeat themselves freely.
    if (mark == m_mark && hit == m_hit)
        return;
    m_mark = mark;
    m_hit = hit;
    emit marksChanged();
}

// The rows must come from this same mainRig and these profiles, because the states are read
// against m_rig while the screens show the rows, and the two are matched by order.
void StagePreview::refresh(const km::ProfileIndex &profiles, const km::Rig &mainRig, const QVariantList &rows)
{
    if (!m_show)
        return;
    m_profiles = profiles;
    m_rig = mainRig;
    m_fixtures = rows;
    // Set before rigChanged(), so that a listener reading the lights at once gets them worked out
    // against the new rig instead of the cached ones.
    m_statesStale = m_litOnce;
    m_litStale = m_litOnce;
    emit rigChanged();
    m_litOnce = false;
    refreshLit();
}

void StagePreview::rebuildRig()
{
    m_fixtures.clear();
    m_rig = km::Rig();
    if (!m_show)
        return;
    m_rig = m_show->mainRig;
    m_fixtures = rigRows(m_rig, m_profiles);
    // The last sample's frames, read again against the new rig; before one, nothing is read.
    m_statesStale = m_litOnce;
    m_litStale = m_litOnce;
    emit rigChanged();
}

QVariantList StagePreview::rigRows(const km::Rig &mainRig, const km::ProfileIndex &profiles)
{
    QVariantList rows;
    rows.reserve(mainRig.fixtures.size());
    for (const km::Fixture &fixture : mainRig.fixtures) {
        const auto profile = profiles.constFind(fixture.profileId);
        const bool known = profile != profiles.cend();
        // An unknown profile, or one that lists no heads, still counts as one head, so every row
        // has something to draw.
        const int heads = known && !profile->heads.isEmpty() ? int(profile->heads.size()) : 1;
        const bool aimed = known && profile->channels.contains(QStringLiteral("pan"))
            && profile->channels.contains(QStringLiteral("tilt"));
        rows.append(QVariantMap {
            {QStringLiteral("id"), fixture.fixtureId},
            {QStringLiteral("label"), fixture.label.isEmpty() ? fixture.fixtureId : fixture.label},
            {QStringLiteral("x"), fixture.x},
            {QStringLiteral("y"), fixture.y},
            {QStringLiteral("zone"), fixture.zone},
            {QStringLiteral("heads"), heads},
            {QStringLiteral("aimed"), aimed},
            {QStringLiteral("universe"), fixture.universe},
            {QStringLiteral("address"), fixture.address},
        });
    }
    return rows;
}

void StagePreview::refreshLit()
{
    if (!m_tap || !m_show || m_fixtures.isEmpty())
        return;
    if (m_litOnce && m_tap->changeCount() == m_lastTapChanges)
        return;
    // The count is taken before the frames: should the tap change between the two calls, the next
    // sample sees a different count and reads again.
    m_lastTapChanges = m_tap->changeCount();
    m_litOnce = true;
    m_frames = m_tap->frames();
    m_statesStale = true;
    m_litStale = true;
    emit litChanged();
}

const QList<StageTap::FixtureState> &StagePreview::states() const
{
    if (!m_statesStale)
        return m_states;
    m_statesStale = false;
    m_states = m_show ? StageTap::fixtureStates(m_rig, m_profiles, m_frames) : QList<StageTap::FixtureState>();
    int count = 0;
    for (const StageTap::FixtureState &state : std::as_const(m_states))
        count += state.lit ? 1 : 0;
    m_litCount = count;
    return m_states;
}

int StagePreview::litCount() const
{
    // Called for its side effect: m_litCount is only brought up to date while the states are
    // worked out.
    states();
    return m_litCount;
}

QVariantList StagePreview::lit() const
{
    // Has a flag of its own, since states() may already have been read for this sample while the
    // list has not been made.
    if (!m_litStale)
        return m_lit;
    m_litStale = false;
    const QList<StageTap::FixtureState> &readings = states();
    QVariantList lit;
    lit.reserve(readings.size());
    for (const StageTap::FixtureState &state : readings) {
        QVariantList heads;
        heads.reserve(state.heads.size());
        for (const QColor &head : state.heads)
            heads.append(head);
        lit.append(QVariantMap {
            {QStringLiteral("lit"), state.lit},
            {QStringLiteral("colour"), state.colour},
            {QStringLiteral("heads"), heads},
            {QStringLiteral("pan"), state.pan},
            {QStringLiteral("tilt"), state.tilt},
        });
    }
    m_lit = lit;
    return m_lit;
}

} // namespace km::ui
