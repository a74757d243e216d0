/*
 * Computes the colour that a colour effect gives one fixture at a given time. The palette's hex
 * strings are parsed once into plain colours, the time becomes a count of cycles, and the preset
 * picks the generator that turns cycles and fixture index into a colour. The colourEffectAt
 * overloads feed into one another, each supplying what its caller has not prepared, and the last
 * blends the result over the fixture's base colour. No state is kept here between calls.
 */
#include "coloureffects.h"

#include "effectcodes.h"
#include "effects.h"
#include "encoder.h"
#include "enginemath.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace km {

namespace {

// The palette as read colours; entry j wraps both ways.
struct Palette {
    const Rgb *colours = nullptr;
    std::int64_t size = 0;
};

// The palette must not be empty, since its size is the divisor. effectColourAt turns empty
// palettes away, except for the rainbow, which reads none.
Rgb paletteAt(const Palette &palette, std::int64_t j)
{
    return palette.colours[floorMod(j, palette.size)];
}

// The crossfade of the stepping presets: the step's colour, fading into the next colour over
// the last `smooth` share of the step.
template<typename ColourOfStep>
Rgb crossfade(double smooth, double y, ColourOfStep colourOf)
{
    const std::int64_t k = effectStep(y);
    const double f = effectFraction(y);
    // With smooth 0.25 the fade begins at fraction 0.75, and at 0.9 it is (0.9 - 0.75) / 0.25 =
    // 0.6 of the way to the next colour. Testing smooth first also avoids dividing by zero.
    if (smooth > 0 && f > 1 - smooth)
        return mixRgb(colourOf(k), colourOf(k + 1), std::min(1.0, (f - (1 - smooth)) / smooth));
    return colourOf(k);
}

// Splits the phase into six sectors, in each of which one channel ramps while the others hold at 0
// or 255. Phase 0.25 gives h = 1.5, so sector 1 at its midpoint: red half way down, green full.
Rgb rainbow(double ph)
{
    const double h = 6 * (ph - std::floor(ph));
    const double f = h - std::floor(h);
    const int c = dmx8(255 * f);
    const int d = dmx8(255 * (1 - f));
    // For a tiny negative phase the subtraction can round to exactly 1, making h 6. The fmod
    // brings that back to sector 0.
    switch (int(std::fmod(std::floor(h), 6.0))) {
    case 0: return {255, c, 0};
    case 1: return {d, 255, 0};
    case 2: return {0, 255, c};
    case 3: return {0, d, 255};
    case 4: return {c, 0, 255};
    default: return {255, 0, d};
    }
}

Rgb colourChase(const Effect &effect, const EffectCodes &codes, const Palette &palette, int index, double x)
{
    const std::int64_t n = palette.size;
    const bool reverse = codes.direction == EffectDirection::Reverse;
    const bool bounce = codes.direction == EffectDirection::Bounce;
    std::int64_t m = 1;
    if (codes.cycleSpan)
        m = bounce ? std::max<std::int64_t>(2 * n - 2, 1) : n;
    return crossfade(effect.smooth, x * double(m), [&](std::int64_t k) {
        const std::int64_t d = bounce ? effectOrder(k, n, codes.direction) : (reverse ? -k : k);
        // Subtracting the shift moves colours towards higher indexes: after one forward step
        // fixture 1 shows what fixture 0 showed before. Reverse negates the shift.
        return paletteAt(palette, index - d);
    });
}

// Takes two steps per cycle and uses only palette entries 0 and 1. Neighbouring fixtures show
// opposite entries and swap at each step; reverse starts from the swapped state, and bounce runs
// like forward.
Rgb flip(const Effect &effect, const EffectCodes &codes, const Palette &palette, int index, double x)
{
    const bool reverse = codes.direction == EffectDirection::Reverse;
    return crossfade(effect.smooth, 2 * x, [&](std::int64_t k) {
        const std::int64_t v = floorMod(k, 2) ^ (reverse ? 1 : 0);
        return paletteAt(palette, floorMod(index + v, 2));
    });
}

// The fixture index plays no part, so all fixtures show the same colour at a given moment.
// effectColourKey relies on this.
Rgb colourCycle(const Effect &effect, const EffectCodes &codes, const Palette &palette, double x)
{
    const std::int64_t n = palette.size;
    if (!codes.cycleSpan) {
        return crossfade(effect.smooth, x, [&](std::int64_t k) {
            return paletteAt(palette, effectOrder(k, n, codes.direction));
        });
    }
    const double f = effectFraction(x);
    if (codes.direction == EffectDirection::Bounce) {
        // Rises from 0 to 1 and falls back within the cycle. With 3 colours, fraction 0.375 gives
        // g = 0.75 and y = 1.5, half way between entries 1 and 2. This path blends continuously
        // and ignores smooth.
        const double g = f < 0.5 ? 2 * f : 2 - 2 * f;
        const double y = double(n - 1) * g;
        const std::int64_t k = std::int64_t(std::floor(y));
        // At the turning point k is already the last entry; the min stops the neighbour from
        // wrapping round to entry 0.
        return mixRgb(paletteAt(palette, k), paletteAt(palette, std::min(k + 1, n - 1)), y - double(k));
    }
    const bool reverse = codes.direction == EffectDirection::Reverse;
    const double y = double(n) * f;
    const std::int64_t k = std::int64_t(std::floor(y));
    // Guards against the product rounding up to n.
    std::int64_t j = std::min(k, n - 1);
    if (reverse)
        j = n - 1 - j;
    const double fraction = y - double(k);
    const Rgb here = paletteAt(palette, j);
    if (effect.smooth > 0 && fraction > 1 - effect.smooth)
        return mixRgb(here, paletteAt(palette, reverse ? j - 1 : j + 1),
                      std::min(1.0, (fraction - (1 - effect.smooth)) / effect.smooth));
    return here;
}

} // namespace

void readPalette(const Effect &effect, std::vector<Rgb> &out)
{
    // Resizing keeps the vector's capacity, so a caller that reuses it avoids a fresh allocation.
    out.resize(std::size_t(effect.palette.size()));
    for (qsizetype i = 0; i < effect.palette.size(); ++i) {
        Rgb &c = out[std::size_t(i)];
        parseHexColour(effect.palette.at(i), c.r, c.g, c.b);
    }
}

bool colourEffectAt(const Effect &effect, int baseR, int baseG, int baseB, int index, int count, double tMs,
                    QStringView name, int *r, int *g, int *b)
{
    // Up to 8 colours fit inside the array itself without using the heap.
    QVarLengthArray<Rgb, 8> colours(effect.palette.size());
    for (qsizetype i = 0; i < effect.palette.size(); ++i)
        parseHexColour(effect.palette.at(i), colours[i].r, colours[i].g, colours[i].b);
    return colourEffectAt(effect, colours.constData(), int(colours.size()), baseR, baseG, baseB, index, count, tMs,
                          name, r, g, b);
}

bool colourEffectAt(const Effect &effect, const Rgb *colours, int paletteSize, int baseR, int baseG, int baseB,
                    int index, int count, double tMs, QStringView name, int *r, int *g, int *b)
{
    return colourEffectAt(effect, effectCodes(effect), colours, paletteSize, baseR, baseG, baseB, index, count, tMs,
                          name, r, g, b);
}

bool colourEffectAt(const Effect &effect, const EffectCodes &codes, const Rgb *colours, int paletteSize, int baseR,
                    int baseG, int baseB, int index, int count, double tMs, QStringView name, int *r, int *g, int *b)
{
    Rgb e;
    // On false the caller's r, g and b are left untouched.
    if (!effectColourAt(effect, codes, colours, paletteSize, index, count, tMs, name, &e))
        return false;
    // At full amplitude the base colour has no influence, so the blend is skipped.
    if (effect.amplitude < 1) {
        const Rgb base{std::clamp(baseR, 0, 255), std::clamp(baseG, 0, 255), std::clamp(baseB, 0, 255)};
        e = mixRgb(base, e, effect.amplitude);
    }
    *r = e.r;
    *g = e.g;
    *b = e.b;
    return true;
}

bool effectColourAt(const Effect &effect, const EffectCodes &codes, const Rgb *colours, int paletteSize, int index,
                    int count, double tMs, QStringView name, Rgb *out)
{
    if (!effect.active || effect.kind != EffectKind::Colour)
        return false;
    const Palette palette{colours, paletteSize};
    const bool isRainbow = codes.preset == PresetCode::Rainbow;
    // The rainbow computes its colours from the phase alone, so it works with an empty palette.
    if (!isRainbow && paletteSize <= 0)
        return false;
    const double x = effectCycles(tMs, effect.periodMs);

    switch (codes.preset) {
    case PresetCode::Rainbow: *out = rainbow(effectPhase(effect, codes.direction, index, count, tMs)); break;
    case PresetCode::ColourChase: *out = colourChase(effect, codes, palette, index, x); break;
    case PresetCode::TwoColourFlip:
    case PresetCode::Police: *out = flip(effect, codes, palette, index, x); break;
    case PresetCode::ColourCycle: *out = colourCycle(effect, codes, palette, x); break;
    case PresetCode::FireFlicker:
        *out = mixRgb(paletteAt(palette, 0), paletteAt(palette, 1), stableRandom(name, effectStep(x)));
        break;
    default: return false; // a colour kind with a name this generator does not know: none exists
    }
    return true;
}

// Fixtures with equal non-negative keys get the same colour from effectColourAt at the same time,
// so it can be computed once for them. In a chase over 3 colours, indexes 1 and 4 share key 1. A
// key of -1 means the colour must be worked out per fixture. Blending with a base colour is not
// covered, as bases may differ.
std::int64_t effectColourKey(const EffectCodes &codes, int paletteSize, int index)
{
    switch (codes.preset) {
    case PresetCode::ColourCycle: return 0;
    case PresetCode::ColourChase: return paletteSize > 0 ? floorMod(index, paletteSize) : -1;
    case PresetCode::TwoColourFlip:
    case PresetCode::Police: return floorMod(index, 2);
    default: return -1;
    }
}

} // namespace km
