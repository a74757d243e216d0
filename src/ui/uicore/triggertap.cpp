/*
 * Passes each song, cue, play and stop trigger to the inner sink first, then records it with its
 * source and time and emits `fired`. The four sink overrides run through the same methods as
 * callers that name their own source, so there is one path for both. Seeks are forwarded without a
 * record, and console notes are recorded without being forwarded.
 */
#include "triggertap.h"

#include <QDateTime>

#include <utility>

namespace km::ui {

TriggerTap::TriggerTap(km::TriggerSink *inner, QObject *parent, std::function<std::int64_t()> wallMs)
    : QObject(parent), m_inner(inner), m_wallMs(std::move(wallMs))
{
}

void TriggerTap::selectSong(int selectNumber) { selectSongByHand(Source::Stage, selectNumber); }
void TriggerTap::cue(int index) { cueByHand(Source::Stage, index); }
void TriggerTap::play() { playByHand(Source::Stage); }
void TriggerTap::stop() { stopByHand(Source::Stage); }

void TriggerTap::selectSongByHand(Source source, int selectNumber)
{
    if (m_inner)
        m_inner->selectSong(selectNumber);
    record(Kind::ArmedSong, selectNumber, source);
}

void TriggerTap::cueByHand(Source source, int index)
{
    if (m_inner)
        m_inner->cue(index);
    record(Kind::Cue, index, source);
}

void TriggerTap::playByHand(Source source)
{
    if (m_inner)
        m_inner->play();
    record(Kind::Started, -1, source);
}

void TriggerTap::stopByHand(Source source)
{
    if (m_inner)
        m_inner->stop();
    record(Kind::BlackedOut, -1, source);
}

void TriggerTap::playFrom(Source, double ms)
{
    if (m_inner)
        m_inner->playFrom(ms);
}

void TriggerTap::noteConsole(Kind kind, int value) { record(kind, value, Source::Console); }

QString TriggerTap::activityText(const Trigger &trigger)
{
    switch (trigger.kind) {
    case Kind::ArmedSong: return QStringLiteral("armed song %1").arg(trigger.value);
    // The index counts from 0 and the text from 1, so index 2 reads "cue 3". Widening before the
    // addition keeps the largest int from overflowing.
    case Kind::Cue: return QStringLiteral("cue %1").arg(qint64(trigger.value) + 1);
    case Kind::Started: return QStringLiteral("started");
    case Kind::BlackedOut: return QStringLiteral("blacked out");
    case Kind::None: break;
    }
    return QString();
}

QString TriggerTap::sourceWords(Source source)
{
    switch (source) {
    case Source::Stage: return QStringLiteral("from Stage Nerro");
    case Source::Hand: return QStringLiteral("by hand");
    case Source::Console: break;
    }
    return QStringLiteral("from the console");
}

void TriggerTap::record(Kind kind, int value, Source source)
{
    const std::int64_t now = m_wallMs ? m_wallMs() : QDateTime::currentMSecsSinceEpoch();
    // Stored before the signal goes out, so a slot that calls last() gets this trigger. A hand or
    // console trigger leaves m_lastFromStage as it was.
    m_last = {kind, value, source, now};
    if (source == Source::Stage)
        m_lastFromStage = m_last;
    emit fired();
}

} // namespace km::ui
