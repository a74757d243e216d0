/*
 * Keeps recent stage activity in a bounded queue and shapes it for reading. add() joins source and
 * device into one label when the entry is stored, so line() and activityEntryJson() use that label
 * as it is. activityLogEvent() is built from the separate parts instead and does not read the
 * queue.
 */
#include "stageactivitylog.h"

#include "platform/console.h"
#include "stage/stagecommand.h"
#include "stage/stagejson.h"

#include <QDateTime>

namespace km {

namespace {

constexpr int LabelWidth = 22;

} // namespace

void StageActivityLog::add(qint64 ts, const QString &level, int source, const QString &device,
                           const QString &text, const QString &verdict)
{
    const QString name = stageSourceName(source);
    StageActivityEntry entry;
    entry.ts = ts;
    entry.level = level;
    entry.source = device.isEmpty() ? name : name + QLatin1Char('/') + device;
    entry.text = text;
    entry.verdict = verdict;
    entries.push_back(std::move(entry));
    // Drops from the front, so the entry just added survives and the oldest goes.
    while (entries.size() > static_cast<size_t>(Capacity))
        entries.pop_front();
}

QList<StageActivityEntry> StageActivityLog::recent(int n) const
{
    QList<StageActivityEntry> out;
    // A negative n cast to size_t would become huge and return the whole log.
    if (n <= 0)
        return out;
    // With 3 entries and n = 10 this is 3, which keeps the start iterator inside the queue.
    const size_t count = std::min(static_cast<size_t>(n), entries.size());
    out.reserve(static_cast<qsizetype>(count));
    for (auto it = entries.end() - static_cast<std::ptrdiff_t>(count); it != entries.end(); ++it)
        out.append(*it);
    return out;
}

QString StageActivityLog::line(const StageActivityEntry &entry)
{
    // Milliseconds since the epoch are shown as local time of day.
    QString out = QDateTime::fromMSecsSinceEpoch(entry.ts).toString(QStringLiteral("HH:mm:ss.zzz"));
    out += QLatin1String("  ");
    // Pads but does not cut: a label longer than the width stays whole and pushes the text to the
    // right.
    out += visibleText(entry.source).leftJustified(LabelWidth, QLatin1Char(' '));
    out += visibleText(entry.text);
    if (!entry.verdict.isEmpty()) {
        out += QLatin1String("  ");
        out += visibleText(entry.verdict);
    }
    return out;
}

StageJson activityEntryJson(const StageActivityEntry &entry)
{
    StageJson json;
    json.insert(QStringLiteral("ts"), StageJson(entry.ts));
    json.insert(QStringLiteral("level"), StageJson(entry.level));
    json.insert(QStringLiteral("source"), StageJson(entry.source));
    json.insert(QStringLiteral("text"), StageJson(entry.text));
    if (!entry.verdict.isEmpty())
        json.insert(QStringLiteral("verdict"), StageJson(entry.verdict));
    return json;
}

// The device member is present even when empty, unlike the verdict in activityEntryJson().
StageJson activityLogEvent(qint64 ts, const QString &level, int source, const QString &device,
                           const QString &text)
{
    StageJson event;
    event.insert(QStringLiteral("v"), StageJson(qint64(1)));
    event.insert(QStringLiteral("t"), StageJson(QStringLiteral("evt")));
    event.insert(QStringLiteral("evt"), StageJson(QStringLiteral("log")));
    event.insert(QStringLiteral("ts"), StageJson(ts));
    event.insert(QStringLiteral("text"), StageJson(text));
    event.insert(QStringLiteral("level"), StageJson(level));
    event.insert(QStringLiteral("source"), StageJson(stageSourceName(source)));
    event.insert(QStringLiteral("device"), StageJson(device));
    return event;
}

} // namespace km
