#pragma once
// How a fixture profile mixes colour (the encoder and the fixture library both ask).

#include <QString>

namespace km {

struct FixtureProfile;

// "rgb", "cmy", "wheel" (a colour wheel channel with at least one coloured slot) or an empty
// text when the profile shows no colour; first match in that order.
QString colourModelOf(const FixtureProfile &profile);

} // namespace km
