#pragma once
// The colour presets: the colour one fixture or head shows at one moment of a cue, starting
// from the colour its look gives it.

#include <QStringView>

#include <vector>

namespace km {

struct Effect;
struct Rgb;

// False, leaving r, g and b untouched, when the effect is inactive, not a colour effect, or
// (for every preset but "rainbow") has no palette; else r, g and b are 0..255.
bool colourEffectAt(const Effect &effect, int baseR, int baseG, int baseB, int index, int count, double tMs,
                    QStringView name, int *r, int *g, int *b);
// The same with the effect's palette already read, one colour per entry, for a caller that
// runs one effect over many fixtures.
bool colourEffectAt(const Effect &effect, const Rgb *palette, int paletteSize, int baseR, int baseG, int baseB,
                    int index, int count, double tMs, QStringView name, int *r, int *g, int *b);
// The effect's palette read as colours (an unreadable entry is black).
void readPalette(const Effect &effect, std::vector<Rgb> &out);

} // namespace km
