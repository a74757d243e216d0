#include "artnetclock.h"

namespace km {

ArtNetClock::~ArtNetClock() = default;

} // namespace km
