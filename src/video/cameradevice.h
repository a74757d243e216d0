#pragma once
// One camera as the machine lists it, the record that the listings, the camera test and the
// wall's camera cues pass around.

#include <QString>

#include <cstdint>

namespace km {

// How a camera is opened.
enum CameraApi : std::int32_t {
    CameraApiNone = 0,
    CameraApiDirectShow = 1,
    CameraApiVideo4Linux = 2,
    CameraApiAVFoundation = 3,
};

struct CameraDevice {
    int number = -1;        // position in the listing, from 0; -1: no camera
    QString name;           // the device's own name, or "camera <number>"
    QString path;           // the device node; may be empty
    int sameNameBefore = 0; // cameras listed earlier with exactly this name
    CameraApi api = CameraApiNone;
};

// What is asked of a camera when it is opened.
struct CameraSettings {
    int width = -1;         // asked only when both sides are above 0
    int height = -1;
    double framerate = 0;   // asked only when above 0
    bool retry = true;      // open it again after it stops, instead of failing
    double retryMs = 3000;  // from the stop to the next attempt
};

// A video cue's camera role, resolved through tonight's band.
struct CueCamera {
    bool found = false;
    CameraDevice camera;    // number -1 when not found
    QString device;         // the device name that tonight's band gives the role
    QString problem;        // empty when found
};

} // namespace km
