/*
 * Computes the intensity factor a dimmer preset gives one fixture or head at one moment. The text
 * entry point reads the effect's words into codes and hands over to the coded one, which holds the
 * arithmetic, so both give the same level. Smooth presets work from a phase, stepped ones from a
 * whole step number, and the build-up from a ramp over the span. Nothing is kept between calls.
 */
#include "dimmereffects.h"

#include "effectcodes.h"
#include "effects.h"
#include "encoder.h"
#include "enginemath.h"

#include <cmath>
#include <numbers>

namespace km {

namespace {

// A span that is not usable counts as already risen, a time that is not finite as the start. The
// direction is applied last, so it turns those cases round too. At 250 of 1000 ms the result is
// 0.25 forward, 0.75 in reverse and 0.5 under bounce, which peaks halfway and falls back to 0.
double buildUpRamp(EffectDirection direction, double tMs, double spanMs)
{
    double r;
    if (!std::isfinite(spanMs) || !(spanMs > 0))
        r = 1;
    else if (!std::isfinite(tMs))
        r = 0;
    else
        r = clamp01(std::max(tMs, 0.0) / spanMs);
    if (direction == EffectDirection::Reverse)
        r = 1 - r;
    else if (direction == EffectDirection::Bounce)
        r = r < 0.5 ? 2 * r : 2 - 2 * r;
    return r;
}

} // namespace

bool dimmerEffectAt(const Effect &effect, int index, int count, double tMs, QStringView name, double spanMs,
                    double *level)
{
    return dimmerEffectAt(effect, effectCodes(effect), index, count, tMs, name, spanMs, level);
}

bool dimmerEffectAt(const Effect &effect, const EffectCodes &codes, int index, int count, double tMs,
                    QStringView name, double spanMs, double *level)
{
    if (!effect.active || effect.kind != EffectKind::Dimmer)
        return false;
    const double a = effect.amplitude;
    // The amplitude is the depth of the dip below full: 0.6 leaves a floor of 0.4, and 0 leaves
    // the light at full.
    const double low = 1 - a;
    const EffectDirection direction = codes.direction;
    constexpr double twoPi = 2 * std::numbers::pi;

    double out = 1;
    switch (codes.preset) {
    case PresetCode::Pulse: {
        const double ph = effectPhase(effect, direction, index, count, tMs);
        // Cosine, so phase 0 is the peak: with amplitude 0.6 the level is 1 at phase 0 and 0.4 at
        // phase 0.5.
        out = clamp01(low + a * (1 + std::cos(twoPi * ph)) / 2);
        break;
    }
    case PresetCode::Breathe: {
        const double ph = effectPhase(effect, direction, index, count, tMs);
        // Sine, so phase 0 is the middle of the swing: 0.7 with amplitude 0.6, and the peak comes
        // at phase 0.25.
        out = clamp01(low + a * (1 + std::sin(twoPi * ph)) / 2);
        break;
    }
    case PresetCode::StrobeBurst:
        // Here the amplitude sets how long the flash lasts, not how deep it dips: 1 lights the
        // lower half of the phase range, 0.5 the lower quarter, and the rest is fully dark.
        out = effectPhase(effect, direction, index, count, tMs) < a / 2 ? 1 : 0;
        break;
    case PresetCode::Chase: {
        const std::int64_t step = effectStep(effectCycles(tMs, effect.periodMs));
        out = index == effectOrder(step, count, direction) ? 1 : clamp01(low);
        break;
    }
    case PresetCode::Alternate: {
        // Two steps per period, so a period of 500 ms swaps odd and even places every 250 ms.
        // Reverse swaps which of them begins; bounce runs as forward.
        std::int64_t v = floorMod(effectStep(2 * effectCycles(tMs, effect.periodMs)), 2);
        if (direction == EffectDirection::Reverse)
            v ^= 1;
        out = floorMod(index, 2) == v ? 1 : clamp01(low);
        break;
    }
    case PresetCode::Sparkle: {
        const std::int64_t step = effectStep(effectCycles(tMs, effect.periodMs));
        // One draw per name and period, lit about three times in ten. Heads passed the same name
        // light together.
        out = stableRandom(name, step) < 0.3 ? 1 : clamp01(low);
        break;
    }
    case PresetCode::BuildUp:
        out = clamp01(low + a * buildUpRamp(direction, tMs, spanMs));
        break;
    default:
        return false; // a dimmer kind with a name this generator does not know: none exists
    }
    *level = out;
    return true;
}

} // namespace km
