#include "ui/uicore/stagelink.h"

#include <QDeadlineTimer>

namespace km::ui {

namespace {

qint64 monotonicMs() { return QDeadlineTimer::current().deadline(); }

} // namespace

StageLink::StageLink(QObject *parent)
    : QObject(parent)
{
}

StageLink::~StageLink() = default;

void StageLink::setPlayerName(const QString &name)
{
    if (name == m_playerName)
        return;
    m_playerName = name;
    emit appChanged();
}

void StageLink::setOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    emit linkChanged();
}

void StageLink::setLinkState(const QString &state, int roundTripMs, const QString &note)
{
    if (state == m_linkState && roundTripMs == m_roundTripMs && note == m_linkNote)
        return;
    m_linkState = state;
    m_roundTripMs = roundTripMs;
    m_linkNote = note;
    emit linkChanged();
}

void StageLink::clear()
{
    m_page.clear();
    m_snapshot = km::StageJson();
    m_pending.clear();
    m_phase = QStringLiteral("loading");
    emit appChanged();
    emit pageChanged();
    emit stateChanged();
    emit pendingChanged();
}

void StageLink::applyEvent(const km::StageJson &event)
{
    if (!event.isObject())
        return;
    const QString kind = event.value(QStringLiteral("evt")).toString();
    if (kind == QLatin1String("snapshot")) {
        m_snapshot = event;
        m_page = event.value(QStringLiteral("app")).value(QStringLiteral("page")).toString();
        emit appChanged();
        emit pageChanged();
        emit stateChanged();
    } else if (kind == QLatin1String("page")) {
        m_page = event.value(QStringLiteral("page")).toString(m_page);
        emit pageChanged();
    } else if (kind == QLatin1String("ack") || kind == QLatin1String("err")) {
        const QString id = event.value(QStringLiteral("id")).toString();
        if (m_pending.remove(id)) {
            if (kind == QLatin1String("err"))
                m_lastRefusal = QStringLiteral("the player refused that");
            emit pendingChanged();
        }
    } else if (!kind.isEmpty()) {
        emit stateChanged();
    }
}

void StageLink::send(const QString &verb, const km::StageJson &fields)
{
    km::StageJson envelope = km::StageJson::makeObject();
    const QString id = QStringLiteral("p-%1").arg(m_nextId++);
    envelope.insert(QStringLiteral("cmd"), verb);
    envelope.insert(QStringLiteral("id"), id);
    for (const km::StageJsonMember &member : std::as_const(fields.members))
        envelope.insert(member.key, member.value);
    m_pending.insert(id, monotonicMs() + kPendingMs);
    QString error;
    if (submit(envelope, &error)) {
        emit pendingChanged();
        return;
    }
    m_pending.remove(id);
    m_lastRefusal = error.isEmpty() ? QStringLiteral("there is nothing on the other end of this link") : error;
    emit pendingChanged();
    emit said(m_lastRefusal);
}

namespace {

km::StageJson fields(std::initializer_list<std::pair<const char *, km::StageJson>> list)
{
    km::StageJson object = km::StageJson::makeObject();
    for (const auto &[key, value] : list)
        object.insert(QString::fromLatin1(key), value);
    return object;
}

} // namespace

void StageLink::setPage(const QString &page) { send(QStringLiteral("page"), fields({{"page", page}})); }
void StageLink::setVisible(bool visible) { send(QStringLiteral("app.visible"), fields({{"value", visible}})); }
void StageLink::setOpacity(double opacity) { send(QStringLiteral("app.opacity"), fields({{"value", opacity}})); }

void StageLink::openRound(const QString &kind, const QString &specJson)
{
    km::StageJson spec = km::StageJson::parse(specJson.toUtf8());
    km::StageJson extra = fields({{"kind", kind}});
    if (spec.isObject())
        extra.insert(QStringLiteral("spec"), spec);
    send(QStringLiteral("round.open"), extra);
}

void StageLink::closeRound(const QString &roundId) { send(QStringLiteral("round.close"), fields({{"round_id", roundId}})); }
void StageLink::clearRound(const QString &roundId) { send(QStringLiteral("round.clear"), fields({{"round_id", roundId}})); }
void StageLink::setScore(const QString &team, double value)
{
    send(QStringLiteral("score.set"), fields({{"team", team}, {"value", value}}));
}
void StageLink::addScore(const QString &team, double value)
{
    send(QStringLiteral("score.add"), fields({{"team", team}, {"value", value}}));
}
void StageLink::fireControl(const QString &controlId, double value)
{
    send(QStringLiteral("control"), fields({{"control_id", controlId}, {"value", value}}));
}
void StageLink::reload() { send(QStringLiteral("app.reload"), fields({})); }
void StageLink::restart() { send(QStringLiteral("app.restart"), fields({})); }
void StageLink::showStart() { send(QStringLiteral("show.start"), fields({})); }
void StageLink::showStop() { send(QStringLiteral("show.stop"), fields({})); }
void StageLink::showArm(int songSelect) { send(QStringLiteral("show.arm"), fields({{"song_select", songSelect}})); }
void StageLink::showCue(int index) { send(QStringLiteral("show.cue"), fields({{"index", index}})); }

} // namespace km::ui
