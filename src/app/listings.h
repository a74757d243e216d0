#pragma once
// The print-and-exit listings: what the machine and the show have, for a technician to check
// before the doors open.

namespace km {

struct Show;
struct BandProfiles;

void printMidiLines();
void printSongsAndLines(const Show &show, const BandProfiles &bands);

} // namespace km
