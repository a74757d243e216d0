#include "cameratest.h"

namespace km {

// The preview window comes with the wall's camera source; until then every test says so.
int runCameraTest(const CameraDevice &, const CameraTestSetup &, QString *error)
{
    if (error)
        *error = QStringLiteral("the camera test is not part of this build");
    return 1;
}

} // namespace km
