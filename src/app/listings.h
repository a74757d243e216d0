#pragma once
// The print-and-exit listings: what the machine and the show have, for a technician to check
// before the doors open.

#include "video/cameradevice.h"

#include <QList>

namespace km {

struct Show;
struct BandProfiles;

void printMidiLines();
// The band profiles with each band's splash and overlay, tonight's band marked.
void printBandProfiles(const BandProfiles &bands);
// The cameras this machine can see and what tonight's band calls them; the second form takes
// the cameras already listed.
void printCameras(const BandProfiles &bands);
void printCameras(const BandProfiles &bands, const QList<CameraDevice> &cameras);
void printSongsAndLines(const Show &show, const BandProfiles &bands);

} // namespace km
