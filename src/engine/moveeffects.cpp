/*
 * Works out a move preset as a pan swing h and a tilt swing g, then scales both by the amplitude
 * and adds them to the base position. No state is kept here between calls.
 */
#include "moveeffects.h"

#include "effectcodes.h"
#include "effects.h"
#include "encoder.h"

#include <cmath>
#include <numbers>

namespace km {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

double restOf(double base, double fallback)
{
    // NaN or infinity would spoil the sums below, so the fallback stands in.
    return std::isfinite(base) ? clamp01(base) : fallback;
}

} // namespace

bool moveEffectAt(const Effect &effect, double basePan, double baseTilt, int index, int count, double tMs,
                  QStringView name, double *pan, double *tilt)
{
    return moveEffectAt(effect, effectCodes(effect), basePan, baseTilt, index, count, tMs, name, pan, tilt);
}

// The codes must come from this same effect: preset and direction are read from them, the rest
// from the effect.
bool moveEffectAt(const Effect &effect, const EffectCodes &codes, double basePan, double baseTilt, int index,
                  int count, double tMs, QStringView name, double *pan, double *tilt)
{
    if (!effect.active || effect.kind != EffectKind::Move)
        return false;
    const double pan0 = restOf(basePan, 0.5);
    const double tilt0 = restOf(baseTilt, 0.35);
    const PresetCode preset = codes.preset;

    if (preset == PresetCode::Spotlight) {
        *pan = pan0;
        *tilt = tilt0;
        return true;
    }

    double h = 0;
    double g = 0;
    bool mirrored = true; // presets that follow the phase swing the other way on odd heads
    if (preset == PresetCode::FanOut) {
        mirrored = false;
        // Five heads get -1, -0.5, 0, 0.5 and 1; a lone head stays at its base, which also avoids
        // dividing by zero.
        if (count > 1)
            h = 2.0 * index / double(count - 1) - 1;
        if (codes.direction == EffectDirection::Reverse)
            h = -h;
    } else if (preset == PresetCode::Searchlights) {
        mirrored = false;
        const double r0 = stableRandom(name, 0);
        const double r1 = stableRandom(name, 1);
        // Tilt runs 1.5 times as fast as pan, so the path closes when s has moved by 2, which is
        // eight effect cycles.
        double s = 0.25 * effectCycles(tMs, effect.periodMs);
        if (codes.direction == EffectDirection::Reverse)
            s = -s;
        h = std::sin(kTwoPi * (r0 + s));
        g = std::sin(kTwoPi * (1.5 * s + r1));
    } else {
        const double ph = effectPhase(effect, codes.direction, index, count, tMs);
        const double e = kTwoPi * ph;
        if (preset == PresetCode::FigureEight) {
            h = std::sin(e);
            g = std::sin(2 * e);
        } else if (preset == PresetCode::Circle) {
            h = std::sin(e);
            g = std::cos(e);
        } else if (preset == PresetCode::Ballyhoo) {
            h = std::sin(e);
            g = std::sin(std::numbers::pi / 3 + 2 * e);
        } else if (preset == PresetCode::Sweep) {
            // A triangle wave: phase 0 gives -1, 0.25 gives 0, 0.5 gives 1, 0.75 gives 0 again.
            h = ph < 0.5 ? 4 * ph - 1 : 3 - 4 * ph;
        } else if (preset == PresetCode::Wave) {
            g = std::sin(e);
        } else {
            return false; // a move kind with a name this generator does not know: none exists
        }
    }
    if (mirrored && effect.mirror && index % 2 == 1)
        h = -h;

    // With amplitude 1, a base pan of 0.5 swings over 0..1 and a base tilt of 0.35 over 0..0.7; a
    // base nearer an end is held at the limit for part of the swing.
    const double a = effect.amplitude;
    *pan = clamp01(pan0 + 0.5 * a * h);
    *tilt = clamp01(tilt0 + 0.35 * a * g);
    return true;
}

} // namespace km
