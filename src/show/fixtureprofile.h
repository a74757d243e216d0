#pragma once
// One model of light: its channels' roles, value ranges, heads, open values, travel and
// inverted channels. Channel indexes count from 0 (index n is the fixture's channel n + 1).

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace km {

class JsonValue;

struct CapabilityRange {
    int min = 0;    // 0..255
    int max = 0;    // min..255
    QString label;
    QString preset;
    QString color;  // "#" and six lower-case hex digits, or empty
    QString color2; // same form; empty when color is empty, never equal to color
};

// After parsing: every capability list is non-empty and sorted by (min, max), ties in file
// order; every index in heads, openValues and inverted is below channels.size(); open values
// are 1..255; heads is empty or holds at least two non-empty heads without repeats; the
// ranges are 0 or 10..1440 degrees; inverted is ascending without repeats.
struct FixtureProfile {
    QString profileId;
    QString name;
    QString manufacturer;
    QStringList channels;                         // role word per channel index
    QMap<int, QList<CapabilityRange>> capabilities;
    QList<QList<int>> heads;
    QMap<int, int> openValues;
    double panRangeDeg = 0;  // 0: not given
    double tiltRangeDeg = 0; // 0: not given
    QList<int> inverted;

    int openValue(int channel) const;
    // The channel's ranges; a shared empty list for a channel without any.
    const QList<CapabilityRange> &rangesOf(int channel) const;
    // The ranges that carry a colour (the slots of a wheel), in range order. The pointers
    // are valid while this profile lives unchanged.
    QList<const CapabilityRange *> colourRangesOf(int channel) const;
    // The first range in range order that holds the value, or null.
    const CapabilityRange *rangeAt(int channel, int value) const;
    bool isInverted(int channel) const;
};

// Total: a value that is not an Object gives the all-default profile.
FixtureProfile parseFixtureProfile(const JsonValue &value);

// "#rrggbb" in lower case for a text of six hex digits with at most one leading "#" (blanks
// around it allowed); anything else gives an empty text.
QString normaliseColour(const QString &text);

} // namespace km
