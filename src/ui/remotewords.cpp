/*
 * Turns plain values and string-keyed maps into display sentences and one link. pairedDeviceLine
 * ends with what lastSeenText returns; the other functions do not call one another. A key missing
 * from a map reads as empty text, zero or false, so a sparse row still gives a line.
 */
#include "ui/remotewords.h"

#include "stage/remote/lanprotocol.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace km::ui {

namespace {

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
// Past any clock this side of the year 275000; beyond it QDateTime has no time of day to give.
constexpr double kLatestStampMs = 8.64e15;

} // namespace

QString servingLine(bool serving, int port)
{
    if (!serving)
        return QStringLiteral("No remote is being served tonight.");
    return QStringLiteral("Listening on port ") + QString::number(port) + QStringLiteral(".");
}

QString oscLine(bool listening, int port, const QString &error)
{
    // While listening, any text in error is ignored.
    if (listening)
        return QStringLiteral("Listening on port ") + QString::number(port)
            + QStringLiteral(". OSC is unsigned and unauthenticated, so the sender list is the whole of its security.");
    return error.isEmpty() ? QStringLiteral("Off.") : error;
}

QString lastSeenText(double stampMs, std::int64_t nowMs)
{
    // Written as a negated test because NaN fails every ordering comparison; stampMs <= 0 would
    // let it through to the integer cast.
    if (!(stampMs > 0))
        return QStringLiteral("never");
    // The cap comes before the cast, since converting a double too large for 64 bits is undefined.
    const std::int64_t stamp = std::int64_t(std::min(stampMs, kLatestStampMs));
    const std::int64_t age = nowMs - stamp;
    if (age < kMinuteMs)
        return QStringLiteral("just now");
    // Division drops the remainder: an age of 119999 ms reads "1 min ago", and 3599999 ms reads
    // "59 min ago".
    if (age < kHourMs)
        return QString::number(age / kMinuteMs) + QStringLiteral(" min ago");
    return QDateTime::fromMSecsSinceEpoch(stamp).toString(QStringLiteral("HH:mm"));
}

QString pairedDeviceLine(const QVariantMap &device, std::int64_t nowMs)
{
    // A missing or unknown role therefore reads as "drives the show".
    const bool band = device.value(QStringLiteral("role")).toString() == QLatin1String("band");
    return (band ? QStringLiteral("watches only") : QStringLiteral("drives the show")) + QStringLiteral(", paired by ")
        + device.value(QStringLiteral("pairedBy")).toString() + QStringLiteral(", seen ")
        + lastSeenText(device.value(QStringLiteral("lastSeenMs")).toDouble(), nowMs);
}

QString playerDetails(const QVariantMap &player)
{
    QString words;
    const QString show = player.value(QStringLiteral("show")).toString();
    if (!show.isEmpty())
        words = show + QStringLiteral("  ");
    // The address goes in as it came, without the lanUrlHost step that remoteAppLink applies.
    words += player.value(QStringLiteral("address")).toString() + QLatin1Char(':')
        + player.value(QStringLiteral("port")).toString();
    if (player.value(QStringLiteral("paired")).toBool())
        return words + QStringLiteral("  paired as ") + player.value(QStringLiteral("role")).toString();
    return words + QStringLiteral("  not paired");
}

QString remoteAppLink(const QString &address, int port)
{
    return QStringLiteral("http://") + km::lanUrlHost(address) + QLatin1Char(':') + QString::number(port)
        + QStringLiteral("/r");
}

} // namespace km::ui
