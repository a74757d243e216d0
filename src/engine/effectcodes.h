#pragma once
// An effect's words (preset, direction, palette span) read once into numbers, so that a
// generator run for every fixture of every live cue on every tick compares no text. The
// engine's own callers work the codes out when the cue set changes; the generators' text
// entry points (effects.h, dimmereffects.h, coloureffects.h, moveeffects.h) read them on
// each call and give the same values.

#include <QStringView>

#include <cstdint>

namespace km {

struct Effect;
struct Rgb;

enum class EffectDirection : std::uint8_t { Forward, Reverse, Bounce };

enum class PresetCode : std::uint8_t {
    Unknown,
    // dimmer
    Pulse,
    Breathe,
    StrobeBurst,
    BuildUp,
    Chase,
    Alternate,
    Sparkle,
    // colour
    Rainbow,
    ColourChase,
    TwoColourFlip,
    Police,
    ColourCycle,
    FireFlicker,
    // move
    Ballyhoo,
    Circle,
    FigureEight,
    Sweep,
    Wave,
    FanOut,
    Searchlights,
    Spotlight,
};

struct EffectCodes {
    PresetCode preset = PresetCode::Unknown;
    EffectDirection direction = EffectDirection::Forward;
    bool cycleSpan = false; // palette span "cycle"
};

EffectDirection directionOf(QStringView direction);
EffectCodes effectCodes(const Effect &effect);
// Whether the preset reads the fixture's (or head's) name: only then must a caller make it.
bool presetReadsName(PresetCode preset);

double effectPhase(const Effect &effect, EffectDirection direction, int index, int count, double tMs);
std::int64_t effectOrder(std::int64_t step, std::int64_t count, EffectDirection direction);

bool dimmerEffectAt(const Effect &effect, const EffectCodes &codes, int index, int count, double tMs,
                    QStringView name, double spanMs, double *level);
bool colourEffectAt(const Effect &effect, const EffectCodes &codes, const Rgb *palette, int paletteSize, int baseR,
                    int baseG, int baseB, int index, int count, double tMs, QStringView name, int *r, int *g,
                    int *b);
// The colour effect's own colour for the head, before the amplitude mixes it with the look's.
bool effectColourAt(const Effect &effect, const EffectCodes &codes, const Rgb *palette, int paletteSize, int index,
                    int count, double tMs, QStringView name, Rgb *out);
// Heads of one cue whose keys are equal get one effect colour at one moment (a chase steps
// through the palette, a flip through two colours, a cycle is one colour for all); -1 when
// the colour is the head's own (rainbow, fire flicker).
std::int64_t effectColourKey(const EffectCodes &codes, int paletteSize, int index);
bool moveEffectAt(const Effect &effect, const EffectCodes &codes, double basePan, double baseTilt, int index,
                  int count, double tMs, QStringView name, double *pan, double *tilt);

} // namespace km
