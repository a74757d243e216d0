#pragma once
// Cameras for the wall: which ones this machine can see, and which one a text (a number, a
// name, part of a name or a device node) picks. These are the parts the listings and the
// camera test need before anything is drawn; they touch no shared state and may run on any
// thread.

#include "cameradevice.h"

#include <QList>

namespace km {

class V4l2Cameras;

class CameraSource {
public:
    // The machine's cameras in the system's order. Blocks while the devices are asked.
    static QList<CameraDevice> listCameras();
    // The same, from the given lister (tests hand it a folder of their own).
    static QList<CameraDevice> listCameras(const V4l2Cameras &lister);

    // The camera that wanted picks, pointing into cameras, or null with the reason in *error
    // (when given). A whole number picks by position and never falls back to a name; any
    // other text is tried against every name exactly, then ignoring case, then as a part of
    // a name, then against the device paths; a blank text picks the first camera.
    static const CameraDevice *pickCamera(const QList<CameraDevice> &cameras, const QString &wanted, QString *error);

    static QString noCameraText();
};

} // namespace km
