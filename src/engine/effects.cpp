/*
 * Resolves a cue's effect request against a fixed preset table and supplies the phase, step order,
 * hash and colour arithmetic that generators build on. normaliseEffect comes first and replaces
 * unknown words and unusable numbers; effectCodes then turns the remaining words into codes, so
 * later calls compare no text. Overloads that take the direction as text translate it and call the
 * coded ones. Apart from constant tables nothing is kept between calls, so equal arguments give
 * equal results.
 */
#include "effects.h"

#include "effectcodes.h"
#include "encoder.h"
#include "enginemath.h"
#include "show/look.h"

#include <QByteArray>

#include <cmath>

namespace km {

namespace {

constexpr double kBasePeriodMs = 500;

// The request's value clamped to 0..1, or the fallback when it is not finite.
double unitOr(double x, double fallback)
{
    return std::isfinite(x) ? clamp01(x) : fallback;
}

// One FNV-1a step: XOR first, then multiply, wrapping at 32 bits. The unsigned parameter keeps
// bytes above 0x7F from being sign-extended into the upper bits.
void hashByte(std::uint32_t &h, unsigned char byte)
{
    h = (h ^ byte) * 16777619u;
}

} // namespace

const QHash<QString, EffectPreset> &effectPresets()
{
    // A local static is initialised once even when several threads make the first call, and the
    // returned reference stays good afterwards.
    static const QHash<QString, EffectPreset> table = [] {
        QHash<QString, EffectPreset> t;
        const auto add = [&t](const char *name, EffectKind kind, double scale = 1.0,
                              QStringList palette = {}) {
            t.insert(QString::fromLatin1(name), EffectPreset{kind, scale, palette});
        };
        for (const char *name : {"pulse", "breathe", "strobe_burst", "build_up", "chase", "alternate", "sparkle"})
            add(name, EffectKind::Dimmer);
        for (const char *name : {"rainbow", "color_chase", "two_color_flip", "color_cycle"})
            add(name, EffectKind::Colour);
        // The scale halves the default period to 250 ms.
        add("police", EffectKind::Colour, 0.5, {QStringLiteral("#FF0000"), QStringLiteral("#0000FF")});
        add("fire_flicker", EffectKind::Colour, 1.0, {QStringLiteral("#FF4000"), QStringLiteral("#FFA500")});
        for (const char *name : {"ballyhoo", "circle", "figure_eight", "sweep", "wave", "fan_out", "searchlights", "spotlight"})
            add(name, EffectKind::Move);
        return t;
    }();
    return table;
}

EffectKind findEffectPreset(const QString &name)
{
    const auto &table = effectPresets();
    const auto it = table.constFind(name);
    return it == table.constEnd() ? EffectKind::None : it->kind;
}

// A request that is absent or names an unknown preset comes back as the default Effect with active
// false. Bad values in the other fields never reject it; each falls back on its own.
Effect normaliseEffect(const EffectSpec &spec)
{
    Effect effect;
    if (!spec.present)
        return effect;
    const auto &table = effectPresets();
    const auto row = table.constFind(spec.preset);
    if (row == table.constEnd())
        return effect;

    effect.active = true;
    effect.preset = spec.preset;
    effect.kind = row->kind;
    effect.palette = spec.palette;
    // The request's own colours win; the preset's are used only when it gives none, and for most
    // presets those are empty too.
    if (effect.palette.isEmpty())
        effect.palette = row->defaultPalette;
    // Any other word leaves the "forward" the Effect starts with.
    if (spec.direction == QLatin1StringView("reverse") || spec.direction == QLatin1StringView("bounce"))
        effect.direction = spec.direction;
    effect.amplitude = unitOr(spec.amplitude, 1.0);
    effect.spread = unitOr(spec.spread, 0.5);
    effect.smooth = unitOr(spec.smooth, 0);
    effect.mirror = spec.mirror;
    if (spec.paletteSpan == QLatin1StringView("cycle"))
        effect.paletteSpan = spec.paletteSpan;
    // The period is a divisor later, so zero, negative, infinite and NaN values are replaced here.
    // The preset's scale touches only the default: "police" asked for at 400 ms stays at 400.
    effect.periodMs = std::isfinite(spec.periodMs) && spec.periodMs > 0 ? spec.periodMs
                                                                          : kBasePeriodMs * row->periodScale;
    return effect;
}




EffectDirection directionOf(QStringView direction)
{
    if (direction == u"reverse")
        return EffectDirection::Reverse;
    return direction == u"bounce" ? EffectDirection::Bounce : EffectDirection::Forward;
}

// A name not in this list stays Unknown, for which dimmerEffectAt returns false. The spellings
// must match those in effectPresets: a preset added only there would be active yet have no code.
EffectCodes effectCodes(const Effect &effect)
{
    static const struct {
        const char16_t *name;
        PresetCode code;
    } names[] = {
        {u"pulse", PresetCode::Pulse},
        {u"breathe", PresetCode::Breathe},
        {u"strobe_burst", PresetCode::StrobeBurst},
        {u"build_up", PresetCode::BuildUp},
        {u"chase", PresetCode::Chase},
        {u"alternate", PresetCode::Alternate},
        {u"sparkle", PresetCode::Sparkle},
        {u"rainbow", PresetCode::Rainbow},
        {u"color_chase", PresetCode::ColourChase},
        {u"two_color_flip", PresetCode::TwoColourFlip},
        {u"police", PresetCode::Police},
        {u"color_cycle", PresetCode::ColourCycle},
        {u"fire_flicker", PresetCode::FireFlicker},
        {u"ballyhoo", PresetCode::Ballyhoo},
        {u"circle", PresetCode::Circle},
        {u"figure_eight", PresetCode::FigureEight},
        {u"sweep", PresetCode::Sweep},
        {u"wave", PresetCode::Wave},
        {u"fan_out", PresetCode::FanOut},
        {u"searchlights", PresetCode::Searchlights},
        {u"spotlight", PresetCode::Spotlight},
    };
    EffectCodes codes;
    for (const auto &entry : names) {
        if (effect.preset == QStringView(entry.name)) {
            codes.preset = entry.code;
            break;
        }
    }
    codes.direction = directionOf(effect.direction);
    codes.cycleSpan = effect.paletteSpan == u"cycle";
    return codes;
}

// A preset that starts to read the name must be added here, since callers may leave the name out
// for the others.
bool presetReadsName(PresetCode preset)
{
    return preset == PresetCode::Sparkle || preset == PresetCode::FireFlicker || preset == PresetCode::Searchlights;
}

double effectPhase(const Effect &effect, int index, int count, double tMs)
{
    return effectPhase(effect, directionOf(effect.direction), index, count, tMs);
}

double effectPhase(const Effect &effect, EffectDirection direction, int index, int count, double tMs)
{
    const double s = clamp01(effect.spread);
    const int n = count < 1 ? 1 : count;
    // Each place lags the one before it: with spread 0.5 and four heads, head 1 runs 0.125 of a
    // cycle behind head 0. n is at least 1, so the division holds for an empty row.
    double offset = (double(index) / double(n)) * s;
    const bool reverse = direction == EffectDirection::Reverse;
    if (reverse)
        offset = -offset;
    double p = effectFraction(effectCycles(tMs, effect.periodMs) - offset);
    // Turning the phase round would also turn the lag into a lead, hence the negated offset above.
    // At 0.25 cycles with a lag of 0.125, forward gives 0.125 and reverse 1 - 0.375 = 0.625. The
    // second effectFraction brings 1 - 0 back to 0, keeping the phase below 1.
    if (reverse)
        p = effectFraction(1 - p);
    // Folds the cycle into up and down: 0.25 and 0.75 both give 0.5, and 0.5 gives exactly 1.
    if (direction == EffectDirection::Bounce)
        p = p < 0.5 ? 2 * p : 2 - 2 * p;
    return p;
}

std::int64_t effectOrder(std::int64_t step, std::int64_t count, const QString &direction)
{
    return effectOrder(step, count, directionOf(direction));
}

std::int64_t effectOrder(std::int64_t step, std::int64_t count, EffectDirection direction)
{
    // Also keeps the bounce span below from being 0, which would be a modulo by zero.
    if (count <= 1)
        return 0;
    // With four places, steps 0, 1, 2, 3 give 0, 3, 2, 1.
    if (direction == EffectDirection::Reverse)
        return floorMod(-step, count);
    if (direction == EffectDirection::Bounce) {
        // The end places are not repeated at the turn: four places give a span of 6 and the order
        // 0, 1, 2, 3, 2, 1.
        const std::int64_t span = 2 * count - 2;
        const std::int64_t r = floorMod(step, span);
        return r < count ? r : span - r;
    }
    return floorMod(step, count);
}

// Hashes the index in decimal, a colon and the name, in that order. Changing the order or any
// constant changes the pattern of every effect that draws from it.
double stableRandom(QStringView name, std::int64_t index)
{
    std::uint32_t h = 2166136261u;
    // The index in decimal, as printf writes it, without printf: this runs per head per tick.
    char digits[24];
    int length = 0;
    // Negated as unsigned, because the lowest 64-bit value has no positive counterpart in the
    // signed type. The magnitude has at most 20 digits, which fit the buffer.
    std::uint64_t magnitude = index < 0 ? 0 - std::uint64_t(index) : std::uint64_t(index);
    do {
        digits[length++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (index < 0)
        hashByte(h, '-');
    // The digits were stored lowest first, so they are hashed from the back.
    while (length > 0)
        hashByte(h, static_cast<unsigned char>(digits[--length]));
    hashByte(h, ':');
    bool ascii = true;
    for (QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    // ASCII characters are their own UTF-8 bytes, so this path gives the same hash as the one
    // below without allocating a byte array.
    if (ascii) {
        for (QChar c : name)
            hashByte(h, static_cast<unsigned char>(c.unicode()));
    } else {
        const QByteArray utf8 = name.toUtf8();
        for (char c : utf8)
            hashByte(h, static_cast<unsigned char>(c));
    }
    // The MurmurHash3 finaliser: it spreads each input bit over the whole word, so that
    // neighbouring steps give unlike numbers.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    // Divides by the largest 32-bit value, so both 0 and 1 can occur.
    return double(h) / 4294967295.0;
}

// Moves each channel linearly on its own: from 200 to 100 at x = 0.25 gives 175. An x beyond
// either end gives that end's colour.
Rgb mixRgb(const Rgb &from, const Rgb &to, double x)
{
    const double f = clamp01(x);
    return {dmx8(from.r + (to.r - from.r) * f), dmx8(from.g + (to.g - from.g) * f),
            dmx8(from.b + (to.b - from.b) * f)};
}

} // namespace km
