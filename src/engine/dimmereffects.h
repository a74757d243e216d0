#pragma once
// The dimmer presets: an intensity factor for one fixture or head at one moment of a cue.

#include <QStringView>

namespace km {

struct Effect;

// spanMs: the length over which "build_up" rises (the cue's duration). False, leaving level
// untouched, when the effect is inactive or not a dimmer effect; else level is 0..1.
bool dimmerEffectAt(const Effect &effect, int index, int count, double tMs, QStringView name, double spanMs,
                    double *level);

} // namespace km
