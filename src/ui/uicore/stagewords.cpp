/*
 * Joins counts, names and fault sentences from the back end into finished lines for the show's
 * pages. Each function depends on its arguments alone, and handles an empty name or an
 * out-of-range number by choosing another wording or leaving a part out.
 */
#include "stagewords.h"

#include <cmath>

namespace km::ui {

QString channelLine(int channel, bool live)
{
    // Tested before live, so an open port makes no difference when the show has no channel.
    if (channel <= 0)
        return QStringLiteral("This show declares no control channel.");
    return QStringLiteral("Channel ") + QString::number(channel)
        + (live ? QStringLiteral(", listening.") : QStringLiteral(", no port open."));
}

QString unknownActionLine(const QString &action) { return action + QStringLiteral(": this player does not know that one"); }

QString votesTag(bool connected, const QString &session)
{
    if (!connected)
        return QStringLiteral("Votes offline");
    return session.isEmpty() ? QStringLiteral("Votes on") : QStringLiteral("Votes ") + session;
}

QString wallNote(double opacity)
{
    // Must precede the integer conversion, which is undefined for NaN and infinity.
    if (!std::isfinite(opacity))
        return {};
    // Half up, as the screens have always rounded it: 0.125 reads 13%.
    return QString::number(qint64(std::floor(opacity * 100 + 0.5))) + QStringLiteral("% on the wall now");
}

QString lookCount(qint64 heads, qint64 songs)
{
    // Each noun takes its number separately: 1 and 3 give "1 head, in 3 songs".
    return QString::number(heads) + (heads == 1 ? QStringLiteral(" head") : QStringLiteral(" heads"))
        + QStringLiteral(", in ") + QString::number(songs) + (songs == 1 ? QStringLiteral(" song") : QStringLiteral(" songs"));
}

QString songCues(qint64 cues) { return QString::number(cues) + QStringLiteral(" cues"); }

QString faultCount(qint64 faults)
{
    // Any other count takes the plural, 0 included, which would read "0 things will not work
    // tonight."
    if (faults == 1)
        return QStringLiteral("One thing will not work tonight.");
    return QString::number(faults) + QStringLiteral(" things will not work tonight.");
}

QString loadQuestion(const QString &name)
{
    return QStringLiteral("Load ") + (name.isEmpty() ? QStringLiteral("this show") : name) + QStringLiteral("?");
}

QString lightsFaultReason(const QString &fault)
{
    // The fault should already end with its full stop, as only a blank and the next sentence are
    // added.
    return fault + QStringLiteral(" Pick another way below, then press Start again now at the bottom.");
}

QString midiFaultReason(const QString &fault)
{
    return fault + QStringLiteral(" Pick another one below, or fire the cues by hand from the On stage screen.");
}

QString lightTitle(const QString &label, const QString &rigName, bool showRigName)
{
    if (!showRigName || rigName.isEmpty())
        return label;
    return label + QStringLiteral("  -  ") + rigName;
}

QString swapEntryLine(const QString &words, bool mover)
{
    return mover ? words + QStringLiteral("  (moving head)") : words;
}

QString calibratingHeading(const QString &label) { return QStringLiteral("CALIBRATING ") + label.toUpper(); }

QString tabLabel(const QString &label, qint64 count)
{
    // A count of 0 or below leaves the bare label, with no trailing blanks.
    return count > 0 ? label + QStringLiteral("  ") + QString::number(count) : label;
}

QString versionLine(const QString &version) { return QStringLiteral("Kelmarra ") + version; }

} // namespace km::ui
