/*
 * Classifies a profile by its channel roles, falling back to the slots of its colour wheel.
 */
#include "colourmodel.h"

#include "fixtureprofile.h"

namespace km {

QString colourModelOf(const FixtureProfile &profile)
{
    bool cmy = false;
    for (const QString &role : profile.channels) {
        if (role == u"red" || role == u"green" || role == u"blue")
            return QStringLiteral("rgb");
        // Only remembered, not returned, because a red, green or blue channel further on still
        // outranks it: cyan followed by red gives "rgb".
        cmy = cmy || role == u"cyan" || role == u"magenta" || role == u"yellow";
    }
    if (cmy)
        return QStringLiteral("cmy");
    for (qsizetype i = 0; i < profile.channels.size(); ++i) {
        if (profile.channels.at(i) != u"color_wheel")
            continue;
        for (const CapabilityRange &range : profile.rangesOf(int(i))) {
            if (!range.color.isEmpty())
                return QStringLiteral("wheel");
        }
    }
    return QString();
}

} // namespace km
