/*
 * Shows one camera for a check of aim, in two steps that can each end in DeviceNotOpened. The
 * typed name is first mapped to a device name, through the active band or else the machine's
 * names, and then matched against the cameras passed in.
 */
#include "cameracheck.h"

#include "platform/console.h"
#include "show/bandprofiles.h"
#include "video/camerasource.h"
#include "video/cameratest.h"

#include <QString>

namespace km {

ExitCode runCameraCheck(const QString &name, const BandProfiles &bands, const QList<CameraDevice> &cameras,
                        const CameraTestSetup &setup)
{
    const QString wanted = name.trimmed();
    const BandProfile *band = bands.active();
    const QString device = band ? bands.cameraDevice(*band, wanted) : bands.cameraDeviceForMachine(wanted);

    QString error;
    // An empty mapping means the name is nobody's alias, so the typed text itself, a device name
    // or a number, goes to the picker.
    const CameraDevice *camera = CameraSource::pickCamera(cameras, device.isEmpty() ? wanted : device, &error);
    if (!camera) {
        // After a mapping the picker's message speaks of a device the user never typed, so both
        // names are put in front of it.
        if (!device.isEmpty())
            error = QStringLiteral("tonight's \"%1\" camera is \"%2\", and %3").arg(wanted, device, error);
        errLine("%s", safeText(error).constData());
        return ExitCode::DeviceNotOpened;
    }
    outLine("camera %d: %s. Escape closes it.", camera->number, safeText(camera->name).constData());

    if (runCameraTest(*camera, setup, &error) != 0) {
        errLine("camera %s: %s", safeText(camera->name).constData(), safeText(error).constData());
        return ExitCode::DeviceNotOpened;
    }
    return ExitCode::Ok;
}

} // namespace km
