/*
 * Turns one JSON object describing a light model into a FixtureProfile and answers per-channel
 * questions about it. The parser reads the channel roles first; separate readers then fill
 * capabilities, heads, open values, travel and inverted channels. Bad input never raises an error:
 * an unusable member or element is skipped, clamped or left at its default, so callers get a
 * profile in every case. The lookup methods rely on the order and limits the readers set up, and
 * keep no state of their own.
 */
#include "fixtureprofile.h"

#include "json.h"
#include "jsonlists.h"

#include <algorithm>
#include <vector>

namespace km {

namespace {

// Accepts ASCII digits only, whereas QChar's own digit test would also let other scripts' digits
// through.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// A member name as a channel index; false for names that are not a base-10 number that fits
// 32 bits, and for negative ones.
bool channelIndexOf(const QString &name, int *index)
{
    // Different spellings can give one index: "7" and "07" both yield 7, so callers may see the
    // same channel twice.
    bool ok = false;
    const int n = name.toInt(&ok, 10);
    if (!ok || n < 0)
        return false;
    *index = n;
    return true;
}

// Keeps "pan_fine" / "tilt_fine" only beside their coarse channel, and only the first of each.
void settleFineChannels(QStringList &channels)
{
    const QString pan = QStringLiteral("pan");
    const QString tilt = QStringLiteral("tilt");
    const QString panFine = QStringLiteral("pan_fine");
    const QString tiltFine = QStringLiteral("tilt_fine");
    // Looked up over the whole list before the loop, so a fine channel may stand ahead of its
    // coarse one.
    const bool hasPan = channels.contains(pan);
    const bool hasTilt = channels.contains(tilt);
    bool panFineKept = false;
    bool tiltFineKept = false;
    // A rejected role is renamed, not removed, because every other table refers to channels by
    // position. For example "pan", "pan_fine", "pan_fine" becomes "pan", "pan_fine", "unused".
    for (QString &role : channels) {
        if (role == panFine) {
            if (hasPan && !panFineKept)
                panFineKept = true;
            else
                role = QStringLiteral("unused");
        } else if (role == tiltFine) {
            if (hasTilt && !tiltFineKept)
                tiltFineKept = true;
            else
                role = QStringLiteral("unused");
        }
    }
}

CapabilityRange readRange(const JsonValue &object, bool *keep)
{
    CapabilityRange range;
    // Both ends are clamped before they are compared, and a missing one counts as 0. So 300..400
    // is kept as 255..255, while 20..10 is dropped.
    range.min = std::clamp(object.value(QStringLiteral("min")).toInt(0), 0, 255);
    range.max = std::clamp(object.value(QStringLiteral("max")).toInt(0), 0, 255);
    *keep = range.max >= range.min;
    if (!*keep)
        return range;
    range.label = object.value(QStringLiteral("label")).toString();
    range.preset = object.value(QStringLiteral("preset")).toString();
    range.color = normaliseColour(object.value(QStringLiteral("color")).toString());
    // A second colour counts only beside a valid first one, and a repeat of the first is left out.
    if (!range.color.isEmpty()) {
        QString second = normaliseColour(object.value(QStringLiteral("color2")).toString());
        if (second != range.color)
            range.color2 = std::move(second);
    }
    return range;
}

void readCapabilities(const JsonValue &capabilities, FixtureProfile &profile)
{
    if (!capabilities.isObject())
        return;
    // Indexes are not checked against the channel list here, unlike in the readers below.
    for (const JsonMember &member : capabilities.members) {
        int index = 0;
        if (!channelIndexOf(member.key, &index))
            continue;
        QList<CapabilityRange> ranges;
        if (member.value.isArray()) {
            ranges.reserve(member.value.elements.size());
            for (const JsonValue &element : member.value.elements) {
                if (!element.isObject())
                    continue;
                bool keep = false;
                CapabilityRange range = readRange(element, &keep);
                if (keep)
                    ranges.append(std::move(range));
            }
        }
        // Skipping keeps the rule that a stored list is never empty.
        if (ranges.isEmpty())
            continue;
        // The order decides what rangeAt finds where ranges overlap: 0..10 sorts before 0..255, so
        // value 5 gives the narrower one.
        std::stable_sort(ranges.begin(), ranges.end(), [](const CapabilityRange &a, const CapabilityRange &b) {
            return a.min != b.min ? a.min < b.min : a.max < b.max;
        });
        profile.capabilities.insert(index, std::move(ranges));
    }
}

// Needs profile.channels filled in already. With four channels, [[0, 1, 1], [0, 9], []] gives the
// heads [0, 1] and [0].
void readHeads(const JsonValue &heads, FixtureProfile &profile)
{
    if (!heads.isArray())
        return;
    const int channelCount = int(profile.channels.size());
    // One mark per channel, cleared after each head, keeps the repeat test linear.
    std::vector<unsigned char> taken(std::size_t(channelCount), 0);
    QList<QList<int>> out;
    for (const JsonValue &inner : heads.elements) {
        if (!inner.isArray())
            continue;
        QList<int> head;
        for (const JsonValue &element : inner.elements) {
            if (!element.isNumber())
                continue;
            const int index = element.toInt();
            if (index < 0 || index >= channelCount || taken[std::size_t(index)])
                continue;
            taken[std::size_t(index)] = 1;
            head.append(index);
        }
        // Two heads may share a channel, so the marks must not outlast their head; undoing just
        // those set avoids sweeping all channels each time.
        for (int index : head)
            taken[std::size_t(index)] = 0;
        if (!head.isEmpty())
            out.append(std::move(head));
    }
    // A single head says nothing beyond the channel list, so heads then stays empty.
    if (out.size() >= 2)
        profile.heads = std::move(out);
}

void readOpenValues(const JsonValue &values, FixtureProfile &profile)
{
    if (!values.isObject())
        return;
    const int channelCount = int(profile.channels.size());
    for (const JsonMember &member : values.members) {
        int index = 0;
        if (!channelIndexOf(member.key, &index) || index >= channelCount || !member.value.isNumber())
            continue;
        // Fractions are cut off first, so 0.5 becomes 0 and is skipped; openValue returns 0 for a
        // channel without an entry anyway. 300 is stored as 255.
        const int value = member.value.toInt();
        if (value <= 0)
            continue;
        profile.openValues.insert(index, std::min(value, 255));
    }
}

// An implausible figure is discarded, not clamped: 1500 gives 0, which means not given, and so
// does the text "540".
double travelDegrees(const JsonValue &value)
{
    if (!value.isNumber())
        return 0;
    const double degrees = value.number;
    return degrees >= 10 && degrees <= 1440 ? degrees : 0;
}

void readInverted(const JsonValue &inverted, FixtureProfile &profile)
{
    if (!inverted.isArray())
        return;
    const int channelCount = int(profile.channels.size());
    QList<int> out;
    for (const JsonValue &element : inverted.elements) {
        if (!element.isNumber())
            continue;
        const int index = element.toInt();
        if (index >= 0 && index < channelCount)
            out.append(index);
    }
    // std::unique drops only neighbouring repeats, so the sort must come first: 3, 1, 3 ends as 1,
    // 3.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    profile.inverted = std::move(out);
}

} // namespace

QString normaliseColour(const QString &text)
{
    QStringView rest = QStringView(text).trimmed();
    if (rest.startsWith(u'#'))
        rest = rest.mid(1);
    // Short forms and a second "#" fail the length test: "#fff" gives an empty text, " #FF8000 "
    // gives "#ff8000".
    if (rest.size() != 6 || !std::all_of(rest.begin(), rest.end(), isHexDigit))
        return QString();
    return QLatin1Char('#') + rest.toString().toLower();
}

FixtureProfile parseFixtureProfile(const JsonValue &value)
{
    FixtureProfile profile;
    if (!value.isObject())
        return profile;
    profile.profileId = value.value(QStringLiteral("profile_id")).toString();
    profile.name = value.value(QStringLiteral("name")).toString();
    profile.manufacturer = value.value(QStringLiteral("manufacturer")).toString();
    // Must precede the heads, open values and inverted readers, which check their indexes against
    // the size of this list.
    profile.channels = jsonStringList(value.value(QStringLiteral("channels")));
    settleFineChannels(profile.channels);
    readCapabilities(value.value(QStringLiteral("capabilities")), profile);
    readHeads(value.value(QStringLiteral("heads")), profile);
    readOpenValues(value.value(QStringLiteral("open_values")), profile);
    profile.panRangeDeg = travelDegrees(value.value(QStringLiteral("pan_range_deg")));
    profile.tiltRangeDeg = travelDegrees(value.value(QStringLiteral("tilt_range_deg")));
    readInverted(value.value(QStringLiteral("inverted")), profile);
    return profile;
}

int FixtureProfile::openValue(int channel) const
{
    return openValues.value(channel, 0);
}

const QList<CapabilityRange> &FixtureProfile::rangesOf(int channel) const
{
    // Static so that a reference to it can be returned and outlives the call.
    static const QList<CapabilityRange> none;
    const auto it = capabilities.constFind(channel);
    return it == capabilities.constEnd() ? none : it.value();
}

QList<const CapabilityRange *> FixtureProfile::colourRangesOf(int channel) const
{
    // rangesOf returns a reference, so these pointers lead into the profile's own list and not
    // into a temporary copy.
    QList<const CapabilityRange *> out;
    for (const CapabilityRange &range : rangesOf(channel)) {
        if (!range.color.isEmpty())
            out.append(&range);
    }
    return out;
}

const CapabilityRange *FixtureProfile::rangeAt(int channel, int value) const
{
    // Ranges may leave gaps, and a value in a gap gives null.
    for (const CapabilityRange &range : rangesOf(channel)) {
        if (range.min <= value && value <= range.max)
            return &range;
    }
    return nullptr;
}

bool FixtureProfile::isInverted(int channel) const
{
    return inverted.contains(channel);
}

} // namespace km
