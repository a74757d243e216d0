/*
 * Turns clock times, counts, flags and names into the short phrases and the health, headline and
 * detail triples shown for a running show. Functions with several cases test them in turn and
 * return at the first that fits, so the order of the tests decides which wins when more than one
 * holds. The tile functions trim the names and titles they are given, and the MIDI tile takes its
 * age phrase from timeAgo, as the song length takes its figures from clockText. Nothing is kept
 * between calls, so they can be called in any order.
 */
#include "stagestatus.h"

#include <cmath>
#include <limits>

namespace km::ui {

QString healthWord(Health health)
{
    switch (health) {
    case Health::Good: return QStringLiteral("good");
    case Health::Waiting: return QStringLiteral("waiting");
    case Health::Trouble: return QStringLiteral("trouble");
    }
    // Reached only by a value outside the three enumerators, such as a cast integer. With no
    // default label in the switch, compilers can warn when a new enumerator is left unhandled.
    return QStringLiteral("waiting");
}

QString clockText(double ms)
{
    // Checked before any conversion: a double beyond the 64-bit range (or infinite) would be
    // undefined behaviour to convert, so it saturates instead.
    std::int64_t seconds = 0;
    if (std::isnan(ms) || ms <= 0) {
        seconds = 0;
    } else {
        // Part seconds are dropped, not rounded: 59,999 ms reads 0:59.
        const double whole = std::trunc(ms / 1000.0);
        constexpr double limit = 9223372036854775808.0; // 2^63, the first double out of range
        // The largest 64-bit integer has no exact double and would round up to 2^63, so the test
        // is "at or above 2^63". Infinity passes it too and saturates.
        seconds = whole >= limit ? std::numeric_limits<std::int64_t>::max() : std::int64_t(whole);
    }
    const std::int64_t secs = seconds % 60;
    const std::int64_t minutes = seconds / 60;
    // Minutes run unpadded up to 59:59 (3,599 seconds); 3,600 seconds takes the longer form,
    // 1:00:00.
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

QString songLengthText(bool perCue, double lengthMs)
{
    if (perCue)
        return QStringLiteral("by cue");
    // A NaN length fails the comparison and reads "open".
    return lengthMs > 0 ? clockText(lengthMs) : QStringLiteral("open");
}

QString timeAgo(std::int64_t ms)
{
    if (ms < 0)
        return QStringLiteral("not yet");
    if (ms < 1500)
        return QStringLiteral("just now");
    if (ms < 60000)
        return QStringLiteral("%1 seconds ago").arg(ms / 1000);
    if (ms >= 3600000)
        return QStringLiteral("a long time ago");
    if (ms < 120000)
        return QStringLiteral("a minute ago");
    // Only 120,000 to 3,599,999 ms gets this far, so the division gives 2 to 59 and the plural
    // fits.
    return QStringLiteral("%1 minutes ago").arg(ms / 60000);
}

QString armedLineText(const QString &title, int position, int count)
{
    QString text = title.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Untitled");
    // Positions count from 1, so a 0 on either side means there is no place to show and the title
    // stands alone.
    if (position < 1 || count < 1)
        return text;
    return QStringLiteral("%1  (%2 of %3)").arg(text).arg(position).arg(count);
}

QString cueLineText(int index, int count)
{
    if (count <= 0)
        return QStringLiteral("no cues in this song");
    if (index < 0)
        return QStringLiteral("waiting for the first cue");
    // Widened to 64 bits before adding 1, so the largest int cannot overflow. Index 0 of 5 reads
    // "Cue 1 of 5".
    return QStringLiteral("Cue %1 of %2").arg(qint64(index) + 1).arg(count);
}

QString iPadShowsText(int count)
{
    if (count < 1)
        return QStringLiteral("No shows on this iPad yet.");
    if (count == 1)
        return QStringLiteral("One show on this iPad.");
    return QString::number(count) + QStringLiteral(" shows on this iPad.");
}

QString showsCountText(int count)
{
    if (count < 1)
        return QStringLiteral("Nothing here yet.");
    if (count == 1)
        return QStringLiteral("1 show.");
    return QStringLiteral("%1 shows.").arg(count);
}

TileWords showTileWords(bool loaded, bool running, const QString &title)
{
    // Tested ahead of running, so a running flag without a loaded show still reads as trouble.
    if (!loaded)
        return {Health::Trouble, QStringLiteral("No show loaded"), QStringLiteral("Pick one on the Shows screen.")};
    if (running)
        return {Health::Good, QStringLiteral("Running"), title.trimmed()};
    return {Health::Waiting, QStringLiteral("Standing by"), title.trimmed()};
}

TileWords midiTileWords(bool open, const QString &lineName, std::int64_t heardMs, const QString &triggerWords)
{
    if (!open)
        return {Health::Waiting, QStringLiteral("By hand"),
                QStringLiteral("No MIDI socket picked. Fire cues from this screen, or choose one on Tonight.")};
    QString socket = lineName.trimmed();
    if (socket.isEmpty())
        socket = QStringLiteral("the MIDI socket");
    if (heardMs < 0)
        return {Health::Waiting, QStringLiteral("Listening"),
                QStringLiteral("%1 is open. Nothing has come down it yet.").arg(socket)};
    const QString words = triggerWords.trimmed();
    // One arg call fills every place in a single pass, so a "%2" inside a socket name stays as
    // text.
    const QString detail = words.isEmpty() ? QStringLiteral("%1, last heard %2").arg(socket, timeAgo(heardMs))
                                           : QStringLiteral("%1, %2 %3").arg(socket, words, timeAgo(heardMs));
    // The same limit at which timeAgo moves from "a minute ago" to "2 minutes ago", so the
    // headline goes quiet as the detail changes.
    if (heardMs < 120000)
        return {Health::Good, QStringLiteral("Arriving"), detail};
    return {Health::Waiting, QStringLiteral("Gone quiet"), detail};
}

TileWords lightsTileWords(const QString &kind, bool opened, int universes, bool nothingLeaving)
{
    const bool isNull = kind == QLatin1String("null");
    // Every kind but "artnet" gets the cable words; "null" returns below without using them.
    const QString way = kind == QLatin1String("artnet") ? QStringLiteral("over the network")
                                                        : QStringLiteral("down the USB cable");
    // Must come before the "Going out" cases, which look only at opened and would report good
    // health. The null output is left out because nothing leaving is normal there, and an unopened
    // one falls through to "Not reaching".
    if (nothingLeaving && opened && !isNull)
        return {Health::Trouble, QStringLiteral("Not leaving"),
                QStringLiteral("This machine is not letting the light out. Check the network is connected and "
                               "that a firewall allows Kelmarra.")};
    if (isNull)
        return {Health::Waiting, QStringLiteral("Not plugged in"),
                QStringLiteral("Nothing is going to the lights. Pick where they are on Tonight.")};
    if (opened && universes == 1)
        return {Health::Good, QStringLiteral("Going out"), QStringLiteral("1 universe %1").arg(way)};
    if (opened)
        return {Health::Good, QStringLiteral("Going out"), QStringLiteral("%1 universes %2").arg(universes).arg(way)};
    return {Health::Trouble, QStringLiteral("Not reaching"), QStringLiteral("The lights were not found %1.").arg(way)};
}

TileWords wallTileWords(bool up, const QString &playing, const QString &fault)
{
    // While the wall is up any fault text is ignored; it is read only once the wall is down.
    if (up) {
        const QString text = playing.trimmed();
        if (!text.isEmpty())
            return {Health::Good, QStringLiteral("Playing"), text};
        return {Health::Good, QStringLiteral("On the logo"), QStringLiteral("The wall is up and holding the splash.")};
    }
    const QString text = fault.trimmed();
    if (!text.isEmpty())
        return {Health::Waiting, QStringLiteral("Not up"), text};
    return {Health::Waiting, QStringLiteral("Off"), QStringLiteral("No screen tonight. Turn the wall on from Tonight.")};
}

} // namespace km::ui
