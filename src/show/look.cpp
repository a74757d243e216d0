/*
 * Turns parsed JSON into looks and effect requests, falling back to defaults instead of reporting
 * errors. parseLook walks the states and aims of a look, passing states to parseLookState and aim
 * objects to readAim, while parseEffectSpec stands on its own. Aim values are clamped to their
 * ranges as they are read; a state's colour and levels and an effect's numbers pass through
 * unclamped.
 */
#include "look.h"

#include "json.h"
#include "jsonlists.h"

#include <algorithm>

namespace km {

namespace {

double clampUnit(double value, double top = 1)
{
    return value <= 0 ? 0 : (value >= top ? top : value);
}

// False when the aim holds nothing usable and is to be dropped.
bool readAim(const JsonValue &object, LookAim &aim)
{
    // The has flags record which members were really given, since a default such as pan 0.5 is
    // also a valid reading.
    const JsonValue &pan = object.value(QStringLiteral("pan"));
    if (pan.isNumber()) {
        aim.pan = clampUnit(pan.number);
        aim.hasPan = true;
    }
    const JsonValue &tilt = object.value(QStringLiteral("tilt"));
    if (tilt.isNumber()) {
        aim.tilt = clampUnit(tilt.number);
        aim.hasTilt = true;
    }
    const JsonValue &x = object.value(QStringLiteral("x"));
    const JsonValue &y = object.value(QStringLiteral("y"));
    // A point needs both coordinates: x alone sets nothing, and z is looked at only once the point
    // exists. A z of 42 is held at 30.
    if (x.isNumber() && y.isNumber()) {
        aim.x = clampUnit(x.number);
        aim.y = clampUnit(y.number);
        aim.hasPoint = true;
        const JsonValue &z = object.value(QStringLiteral("z"));
        if (z.isNumber()) {
            aim.z = clampUnit(z.number, 30);
            aim.hasZ = true;
        }
    }
    const JsonValue &zoom = object.value(QStringLiteral("zoom"));
    if (zoom.isNumber()) {
        aim.zoom = clampUnit(zoom.number);
        aim.hasZoom = true;
    }
    const JsonValue &focus = object.value(QStringLiteral("focus"));
    if (focus.isNumber()) {
        aim.focus = clampUnit(focus.number);
        aim.hasFocus = true;
        return true;
    }
    return aim.hasPan || aim.hasTilt || aim.hasPoint || aim.hasZoom;
}

} // namespace

LookState parseLookState(const JsonValue &value)
{
    LookState state;
    state.color = value.value(QStringLiteral("color")).toString(state.color);
    state.white = value.value(QStringLiteral("white")).toDouble(0);
    state.amber = value.value(QStringLiteral("amber")).toDouble(0);
    state.intensity = value.value(QStringLiteral("intensity")).toDouble(1);
    state.temperature = value.value(QStringLiteral("temperature")).toDouble(0.5);
    const JsonValue &program = value.value(QStringLiteral("program"));
    if (!program.isArray())
        return state;
    QList<ProgramEntry> entries;
    entries.reserve(program.elements.size());
    for (const JsonValue &element : program.elements) {
        if (!element.isObject())
            continue;
        const JsonValue &offset = element.value(QStringLiteral("offset"));
        const JsonValue &level = element.value(QStringLiteral("value"));
        if (!offset.isNumber() || !level.isNumber())
            continue;
        // toInt truncates toward zero, so an offset of 2.9 becomes channel 2 and -0.5 becomes
        // channel 0, which passes the test below.
        const int channel = offset.toInt();
        if (channel < 0)
            continue;
        entries.append({channel, std::clamp(level.toInt(), 0, 255)});
    }
    // Stable by offset, then the last entry of each offset wins.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProgramEntry &a, const ProgramEntry &b) { return a.offset < b.offset; });
    // Compacts in place: kept is the length of the finished part and never passes i, so no unread
    // entry is overwritten. Offset and value pairs (3,10), (1,20), (3,30) sort to (1,20), (3,10),
    // (3,30); the last overwrites the second, leaving (1,20), (3,30) and kept at 2.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].offset == entries[i].offset)
            entries[kept - 1] = entries[i];
        else
            entries[kept++] = entries[i];
    }
    // Cuts off the leftovers behind the finished part, which keeps the list at one entry per
    // offset.
    entries.resize(kept);
    state.program = std::move(entries);
    return state;
}

Look parseLook(const JsonValue &value)
{
    Look look;
    look.lookId = value.value(QStringLiteral("look_id")).toString();
    look.name = value.value(QStringLiteral("name")).toString();
    const JsonValue &states = value.value(QStringLiteral("states"));
    if (states.isObject()) {
        look.states.reserve(states.members.size());
        for (const JsonMember &member : states.members)
            look.states.append({member.key, parseLookState(member.value)});
    }
    const JsonValue &aims = value.value(QStringLiteral("aims"));
    if (aims.isObject()) {
        for (const JsonMember &member : aims.members) {
            // An aim without a fixture id is skipped, whereas a state above is kept even under an
            // empty key.
            if (member.key.isEmpty() || !member.value.isObject())
                continue;
            // A fresh aim for each member, so flags and values from one fixture cannot carry over
            // to the next.
            LookAim aim;
            if (readAim(member.value, aim))
                look.aims.insert(member.key, aim);
        }
    }
    return look;
}

EffectSpec parseEffectSpec(const JsonValue &value)
{
    EffectSpec spec;
    if (!value.isObject())
        return spec;
    QString preset = value.value(QStringLiteral("preset")).toString();
    // Without a preset the other members are not read, and the caller gets plain defaults with
    // present false.
    if (preset.isEmpty())
        return spec;
    spec.present = true;
    spec.preset = std::move(preset);
    spec.periodMs = value.value(QStringLiteral("period_ms")).toDouble(0);
    // Entries that are not text stay in the palette as empty strings, so the colours after them
    // keep their positions.
    spec.palette = jsonStringList(value.value(QStringLiteral("palette")));
    spec.amplitude = value.value(QStringLiteral("amplitude")).toDouble(1);
    spec.spread = value.value(QStringLiteral("spread")).toDouble(0.5);
    spec.direction = value.value(QStringLiteral("direction")).toString(spec.direction);
    spec.paletteSpan = value.value(QStringLiteral("palette_span")).toString();
    spec.smooth = value.value(QStringLiteral("smooth")).toDouble(0);
    spec.mirror = value.value(QStringLiteral("mirror")).toBool(false);
    return spec;
}

} // namespace km
