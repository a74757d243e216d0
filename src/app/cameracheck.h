#pragma once
// --camera-test before the doors open: finds the camera that a name stands for tonight (a
// band's camera name, a device name or a listed number) and puts it on a screen.

#include "exitcode.h"

#include "video/cameradevice.h"

#include <QList>

class QString;

namespace km {

struct BandProfiles;
struct CameraTestSetup;

// Maps name through tonight's band (or the machine's camera names), picks it from cameras and
// runs the test. Prints what it finds; Ok when the test ran well, DeviceNotOpened otherwise.
ExitCode runCameraCheck(const QString &name, const BandProfiles &bands, const QList<CameraDevice> &cameras,
                        const CameraTestSetup &setup);

} // namespace km
