#pragma once
// One part of a cue compile: the fixtures of a range of universes through every live cue,
// merged into the part's own slots. The whole rig is one part on one thread; a compile split
// over threads gives each part its own buffers and memo. A slot only meets fixtures of its
// own universe, and a part meets its fixtures in the order of the whole compile, so the parts
// together give exactly what the whole gives.

#include "cuemerge.h"
#include "cueplan.h"
#include "encoder.h"
#include "fixturerender.h"

#include <climits>
#include <vector>

namespace km {

// A cue lit at the moment compiled, with what the compile of each fixture needs of it.
struct LitCue {
    int cue = 0;
    double level = 0;
    bool moving = false; // a move effect, or the move time still running
};

// Into lit: the plan's valid cues lit at tMs, in entry order; true when any of them moves.
bool litCues(const CuePlan &plan, double tMs, bool equalPower, std::vector<LitCue> &lit);

struct CompilePart {
    int firstUniverse = INT_MIN;
    int lastUniverse = INT_MAX;
    FixtureRenderer renderer;
    FixtureValues values;
    CueMerge merge;
    MoveMemo memo;
};

// Merges the part's fixtures of the lit cues at tMs into part.merge (reset first).
void compilePart(CuePlan &plan, const std::vector<LitCue> &lit, double tMs, CompilePart &part);

} // namespace km
