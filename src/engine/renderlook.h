#pragma once
// A whole look on a whole rig, as the look preview shows it.

#include "channelvalues.h"
#include "show/showindex.h"

namespace km {

struct Look;
struct Rig;

// Every fixture a state of the look reaches, encoded at its own level trim; no cue level,
// effect or fade. Fixtures later in the rig overwrite shared slots.
ChannelValues renderLook(const Look &look, const Rig &rig, const ProfileIndex &profiles);

} // namespace km
