#include "effects.h"

#include "encoder.h"
#include "enginemath.h"
#include "show/look.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>

namespace km {

namespace {

constexpr double kBasePeriodMs = 500;
// Steps are held within +-2^62 so that index +- step and 2 * count never overflow 64 bits.
constexpr double kStepLimit = 4611686018427387904.0;

// The request's value clamped to 0..1, or the fallback when it is not finite.
double unitOr(double x, double fallback)
{
    return std::isfinite(x) ? clamp01(x) : fallback;
}

void hashByte(std::uint32_t &h, unsigned char byte)
{
    h = (h ^ byte) * 16777619u;
}

} // namespace

const QHash<QString, EffectPreset> &effectPresets()
{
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
    if (effect.palette.isEmpty())
        effect.palette = row->defaultPalette;
    if (spec.direction == QLatin1StringView("reverse") || spec.direction == QLatin1StringView("bounce"))
        effect.direction = spec.direction;
    effect.amplitude = unitOr(spec.amplitude, 1.0);
    effect.spread = unitOr(spec.spread, 0.5);
    effect.smooth = unitOr(spec.smooth, 0);
    effect.mirror = spec.mirror;
    if (spec.paletteSpan == QLatin1StringView("cycle"))
        effect.paletteSpan = spec.paletteSpan;
    effect.periodMs = std::isfinite(spec.periodMs) && spec.periodMs > 0 ? spec.periodMs
                                                                          : kBasePeriodMs * row->periodScale;
    return effect;
}

double effectCycles(double tMs, double periodMs)
{
    const double t = std::isfinite(tMs) && tMs > 0 ? tMs : 0;
    const double cycles = t / periodMs;
    return std::isfinite(cycles) ? cycles : 0;
}

std::int64_t effectStep(double position)
{
    const double k = std::floor(position);
    if (!(k > -kStepLimit))
        return k != k ? 0 : -std::int64_t(kStepLimit);
    if (k >= kStepLimit)
        return std::int64_t(kStepLimit);
    return std::int64_t(k);
}

double effectFraction(double position)
{
    return std::isfinite(position) ? position - std::floor(position) : 0;
}

double effectPhase(const Effect &effect, int index, int count, double tMs)
{
    const double s = clamp01(effect.spread);
    const int n = count < 1 ? 1 : count;
    double offset = (double(index) / double(n)) * s;
    const bool reverse = effect.direction == QLatin1StringView("reverse");
    if (reverse)
        offset = -offset;
    double p = effectFraction(effectCycles(tMs, effect.periodMs) - offset);
    if (reverse)
        p = effectFraction(1 - p);
    if (effect.direction == QLatin1StringView("bounce"))
        p = p < 0.5 ? 2 * p : 2 - 2 * p;
    return p;
}

std::int64_t effectOrder(std::int64_t step, std::int64_t count, const QString &direction)
{
    if (count <= 1)
        return 0;
    if (direction == QLatin1StringView("reverse"))
        return floorMod(-step, count);
    if (direction == QLatin1StringView("bounce")) {
        const std::int64_t span = 2 * count - 2;
        const std::int64_t r = floorMod(step, span);
        return r < count ? r : span - r;
    }
    return floorMod(step, count);
}

double stableRandom(QStringView name, std::int64_t index)
{
    std::uint32_t h = 2166136261u;
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(index));
    for (int i = 0; i < length; ++i)
        hashByte(h, static_cast<unsigned char>(digits[i]));
    hashByte(h, ':');
    bool ascii = true;
    for (QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        for (QChar c : name)
            hashByte(h, static_cast<unsigned char>(c.unicode()));
    } else {
        const QByteArray utf8 = name.toUtf8();
        for (char c : utf8)
            hashByte(h, static_cast<unsigned char>(c));
    }
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return double(h) / 4294967295.0;
}

Rgb mixRgb(const Rgb &from, const Rgb &to, double x)
{
    const double f = clamp01(x);
    return {dmx8(from.r + (to.r - from.r) * f), dmx8(from.g + (to.g - from.g) * f),
            dmx8(from.b + (to.b - from.b) * f)};
}

} // namespace km
