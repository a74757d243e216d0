/*
 * Holds the player's version text as one compile-time constant.
 */
#pragma once

#include "show/showtexts.h"

namespace km {

inline constexpr char kPlayerVersion[] = "1.4.0";

} // namespace km
