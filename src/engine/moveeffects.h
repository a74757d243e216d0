#pragma once
// The move presets: where a moving head points at one moment of a cue, from the position it
// would have without the effect.

#include <QStringView>

namespace km {

struct Effect;

// Positions are fractions 0..1 of the head's pan and tilt ranges. False, leaving pan and
// tilt untouched, when the effect is inactive or not a move effect.
bool moveEffectAt(const Effect &effect, double basePan, double baseTilt, int index, int count, double tMs,
                  QStringView name, double *pan, double *tilt);

} // namespace km
