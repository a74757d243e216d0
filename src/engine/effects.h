#pragma once
// Effect presets, the normalisation of a cue's effect request, and the routines every
// effect generator shares: phase, step order, stable random numbers and colour mixing.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cmath>
#include <cstdint>

namespace km {

struct EffectSpec;

enum class EffectKind : std::int32_t { None = 0, Dimmer = 1, Colour = 2, Move = 3 };

struct EffectPreset {
    EffectKind kind = EffectKind::None;
    double periodScale = 1.0;   // default period = 500 ms times this
    QStringList defaultPalette; // empty, or two "#RRGGBB" texts
};

// A request resolved against the preset table. Words hold only the known values and
// numbers lie in range once normaliseEffect made it.
struct Effect {
    bool active = false;
    QString preset;
    EffectKind kind = EffectKind::None;
    double periodMs = 500; // finite, above 0
    QStringList palette;
    double amplitude = 1.0; // 0..1
    double spread = 0.5;    // 0..1
    QString direction = QStringLiteral("forward"); // "forward", "reverse" or "bounce"
    QString paletteSpan = QStringLiteral("step");  // "step" or "cycle"
    double smooth = 0; // 0..1
    bool mirror = false;
};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// The fixed table of presets by exact name; built once, read-only afterwards.
const QHash<QString, EffectPreset> &effectPresets();
// The named preset's kind, or None.
EffectKind findEffectPreset(const QString &name);

Effect normaliseEffect(const EffectSpec &spec);

// index and count: the fixture's (or head's) place in the row the effect runs over;
// tMs: time since the cue began; name: the fixture's (or head's) identity.
// 0 <= phase < 1, and 0..1 under "bounce".
double effectPhase(const Effect &effect, int index, int count, double tMs);
// A position in 0..count-1 for a step; 0 when count is 1 or less.
std::int64_t effectOrder(std::int64_t step, std::int64_t count, const QString &direction);
// 0..1, the same on every run for the same name and index.
double stableRandom(QStringView name, std::int64_t index);
Rgb mixRgb(const Rgb &from, const Rgb &to, double x);

// Shared by the generators, inline as they run per head per tick: the step number of a
// position, in 64 bits so that a tiny period over a long song does not wrap, and held within
// +-2^62, where index +- step and 2 * count never overflow 64 bits.
inline std::int64_t effectStep(double position)
{
    constexpr double kStepLimit = 4611686018427387904.0;
    const double k = std::floor(position);
    if (!(k > -kStepLimit))
        return k != k ? 0 : -std::int64_t(kStepLimit);
    if (k >= kStepLimit)
        return std::int64_t(kStepLimit);
    return std::int64_t(k);
}
// position - floor(position); 0 for a position that is not finite.
inline double effectFraction(double position)
{
    return std::isfinite(position) ? position - std::floor(position) : 0;
}
// t / period for the generators: t below 0 or not finite counts as 0, and a quotient that
// overflows counts as 0 rather than reaching the channels as infinity or NaN.
inline double effectCycles(double tMs, double periodMs)
{
    const double t = std::isfinite(tMs) && tMs > 0 ? tMs : 0;
    const double cycles = t / periodMs;
    return std::isfinite(cycles) ? cycles : 0;
}

} // namespace km
