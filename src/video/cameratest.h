#pragma once
// The camera test: one camera on a screen of its own, so the technician can check its aim and
// focus before the doors open.

#include <QString>

namespace km {

struct CameraDevice;

struct CameraTestSetup {
    bool windowed = false;  // a framed window instead of full screen
    int screen = -1;        // below 0 or past the last screen: the last screen
    double stopAfterMs = 0; // close by itself after this long; 0 waits for Escape
    bool quiet = false;     // no first-picture line and no summary
};

// Shows the camera until Escape or the time limit. 0 when at least one picture was shown;
// otherwise 1 with the reason in *error (when given). Main thread only.
int runCameraTest(const CameraDevice &camera, const CameraTestSetup &setup, QString *error);

} // namespace km
