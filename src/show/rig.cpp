/*
 * Turns the parsed JSON of a rig into plain Rig, Fixture and FixtureGroup values, without ever
 * reporting an error. parseRig walks the "fixtures" and "groups" arrays and hands each element to
 * parseFixture or parseFixtureGroup. Most values are kept as read, even out of range, so later
 * code must test them before use. Heights, stage sizes and focus points are different: they are
 * range-checked here and dropped when they fail. fixtureStagePercent works afterwards on a
 * finished fixture and does its own clamping.
 */
#include "rig.h"

#include "json.h"
#include "jsonlists.h"

#include <algorithm>
#include <cmath>

namespace km {

namespace {

// Points [[5, 0.4], [2, 0.7], [9, 0.1]] leave (2, 0.7) and (5, 0.4). A malformed point is skipped
// alone, and the others still count.
void readFocusCalibration(const JsonValue &points, Fixture &fixture)
{
    if (!points.isArray())
        return;
    QList<std::pair<double, double>> taken;
    for (const JsonValue &point : points.elements) {
        if (!point.isArray() || point.elements.size() != 2)
            continue;
        const JsonValue &distance = point.elements.at(0);
        const JsonValue &focus = point.elements.at(1);
        if (!distance.isNumber() || !focus.isNumber())
            continue;
        // NaN fails these comparisons, so it never reaches the sort, which needs a consistent
        // order.
        if (distance.number > 0 && focus.number >= 0 && focus.number <= 1)
            taken.append({distance.number, focus.number});
    }
    // Only the two nearest stay: a partial sort keeps long lists linear.
    const qsizetype kept = std::min<qsizetype>(taken.size(), 2);
    // Pairs compare by distance, then focus. Equal distances are not merged, so the two kept
    // points may share one.
    std::partial_sort(taken.begin(), taken.begin() + kept, taken.end());
    taken.resize(kept);
    fixture.focusCalibration = std::move(taken);
}

int stagePercent(double value)
{
    // NaN must go first: it fails both tests below, and converting it to int is undefined.
    if (std::isnan(value))
        return 50;
    if (value <= 0)
        return 0;
    // The clamps also keep infinities and huge values away from the int conversion.
    if (value >= 1)
        return 100;
    // Under the default rounding mode 0.125 gives 12.5 and then 12, while 0.375 gives 37.5 and
    // then 38.
    return int(std::nearbyint(value * 100));
}

} // namespace

// The fallbacks below repeat the initialisers in Fixture, which a non-Object gets instead; change
// both together.
Fixture parseFixture(const JsonValue &value)
{
    Fixture fixture;
    if (!value.isObject())
        return fixture;
    fixture.fixtureId = value.value(QStringLiteral("fixture_id")).toString();
    fixture.profileId = value.value(QStringLiteral("profile_id")).toString();
    fixture.label = value.value(QStringLiteral("label")).toString();
    fixture.universe = value.value(QStringLiteral("universe")).toInt(1);
    fixture.address = value.value(QStringLiteral("address")).toInt(1);
    fixture.x = value.value(QStringLiteral("x")).toDouble(0.5);
    fixture.y = value.value(QStringLiteral("y")).toDouble(0);
    // The field's own initial value is the fallback, so the default zone is written only in the
    // struct.
    fixture.zone = value.value(QStringLiteral("zone")).toString(fixture.zone);
    fixture.groups = jsonStringList(value.value(QStringLiteral("groups")));
    fixture.panHome = value.value(QStringLiteral("pan_home")).toDouble(0.5);
    fixture.tiltHome = value.value(QStringLiteral("tilt_home")).toDouble(0.35);
    fixture.panTiltSpeed = value.value(QStringLiteral("pan_tilt_speed")).toDouble(0);
    fixture.levelTrim = value.value(QStringLiteral("level_trim")).toDouble(1);
    // hasHeight tells a given 0 from no height: 0 is accepted, while 31 leaves the flag unset and
    // the height at 0.
    const JsonValue &height = value.value(QStringLiteral("height_m"));
    if (height.isNumber() && height.number >= 0 && height.number <= 30) {
        fixture.height = height.number;
        fixture.hasHeight = true;
    }
    fixture.hung = value.value(QStringLiteral("hung")).toBool(false);
    fixture.facing = value.value(QStringLiteral("facing_deg")).toDouble(0);
    fixture.panReverse = value.value(QStringLiteral("pan_reverse")).toBool(false);
    fixture.tiltReverse = value.value(QStringLiteral("tilt_reverse")).toBool(false);
    fixture.panTrim = value.value(QStringLiteral("pan_trim_deg")).toDouble(0);
    fixture.tiltTrim = value.value(QStringLiteral("tilt_trim_deg")).toDouble(0);
    readFocusCalibration(value.value(QStringLiteral("focus_calibration")), fixture);
    return fixture;
}

FixtureGroup parseFixtureGroup(const JsonValue &value)
{
    FixtureGroup group;
    if (!value.isObject())
        return group;
    group.groupId = value.value(QStringLiteral("group_id")).toString();
    group.name = value.value(QStringLiteral("name")).toString();
    group.autoGroup = value.value(QStringLiteral("auto")).toBool(false);
    return group;
}

Rig parseRig(const JsonValue &value)
{
    Rig rig;
    if (!value.isObject())
        return rig;
    rig.rigId = value.value(QStringLiteral("rig_id")).toString();
    rig.name = value.value(QStringLiteral("name")).toString();
    const JsonValue &fixtures = value.value(QStringLiteral("fixtures"));
    if (fixtures.isArray()) {
        rig.fixtures.reserve(fixtures.elements.size());
        // Elements that are not Objects still add a default fixture, so list positions match those
        // in the array.
        for (const JsonValue &element : fixtures.elements)
            rig.fixtures.append(parseFixture(element));
    }
    const JsonValue &groups = value.value(QStringLiteral("groups"));
    if (groups.isArray()) {
        rig.groups.reserve(groups.elements.size());
        for (const JsonValue &element : groups.elements)
            rig.groups.append(parseFixtureGroup(element));
    }
    const JsonValue &stage = value.value(QStringLiteral("stage"));
    if (stage.isObject()) {
        const double width = stage.value(QStringLiteral("width_m")).toDouble(0);
        const double depth = stage.value(QStringLiteral("depth_m")).toDouble(0);
        // Both sides must pass or neither is stored: 12 by 80 leaves 0 by 0. A missing side reads
        // as 0 and fails too.
        if (width >= 1 && width <= 60 && depth >= 1 && depth <= 60) {
            rig.stageWidth = width;
            rig.stageDepth = depth;
        }
    }
    return rig;
}

// The fixture's own x and y stay unclamped: x 0.5 and y 1.2 give (50, 100).
std::pair<int, int> fixtureStagePercent(const Fixture &fixture)
{
    return {stagePercent(fixture.x), stagePercent(fixture.y)};
}

} // namespace km
