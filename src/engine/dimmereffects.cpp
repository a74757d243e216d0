#include "dimmereffects.h"

#include "effects.h"
#include "encoder.h"
#include "enginemath.h"

#include <cmath>
#include <numbers>

namespace km {

namespace {

double buildUpRamp(const Effect &effect, double tMs, double spanMs)
{
    double r;
    if (!std::isfinite(spanMs) || !(spanMs > 0))
        r = 1;
    else if (!std::isfinite(tMs))
        r = 0;
    else
        r = clamp01(std::max(tMs, 0.0) / spanMs);
    if (effect.direction == QLatin1StringView("reverse"))
        r = 1 - r;
    else if (effect.direction == QLatin1StringView("bounce"))
        r = r < 0.5 ? 2 * r : 2 - 2 * r;
    return r;
}

} // namespace

bool dimmerEffectAt(const Effect &effect, int index, int count, double tMs, QStringView name, double spanMs,
                    double *level)
{
    if (!effect.active || effect.kind != EffectKind::Dimmer)
        return false;
    const double a = effect.amplitude;
    const double low = 1 - a;
    const QString &preset = effect.preset;
    constexpr double twoPi = 2 * std::numbers::pi;

    double out = 1;
    if (preset == QLatin1StringView("pulse")) {
        const double ph = effectPhase(effect, index, count, tMs);
        out = clamp01(low + a * (1 + std::cos(twoPi * ph)) / 2);
    } else if (preset == QLatin1StringView("breathe")) {
        const double ph = effectPhase(effect, index, count, tMs);
        out = clamp01(low + a * (1 + std::sin(twoPi * ph)) / 2);
    } else if (preset == QLatin1StringView("strobe_burst")) {
        out = effectPhase(effect, index, count, tMs) < a / 2 ? 1 : 0;
    } else if (preset == QLatin1StringView("chase")) {
        const std::int64_t step = effectStep(effectCycles(tMs, effect.periodMs));
        out = index == effectOrder(step, count, effect.direction) ? 1 : clamp01(low);
    } else if (preset == QLatin1StringView("alternate")) {
        std::int64_t v = floorMod(effectStep(2 * effectCycles(tMs, effect.periodMs)), 2);
        if (effect.direction == QLatin1StringView("reverse"))
            v ^= 1;
        out = floorMod(index, 2) == v ? 1 : clamp01(low);
    } else if (preset == QLatin1StringView("sparkle")) {
        const std::int64_t step = effectStep(effectCycles(tMs, effect.periodMs));
        out = stableRandom(name, step) < 0.3 ? 1 : clamp01(low);
    } else if (preset == QLatin1StringView("build_up")) {
        out = clamp01(low + a * buildUpRamp(effect, tMs, spanMs));
    } else {
        return false; // a dimmer kind with a name this generator does not know: none exists
    }
    *level = out;
    return true;
}

} // namespace km
