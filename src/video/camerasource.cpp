#include "camerasource.h"

#include "platform/v4l2cameras.h"

namespace km {

QList<CameraDevice> CameraSource::listCameras() { return listCameras(V4l2Cameras()); }

QList<CameraDevice> CameraSource::listCameras(const V4l2Cameras &lister)
{
    QList<CameraDevice> cameras;
    for (const V4l2Camera &found : lister.list()) {
        CameraDevice camera;
        camera.number = int(cameras.size());
        camera.name = found.card.isEmpty() ? QStringLiteral("camera %1").arg(camera.number) : found.card;
        camera.path = found.path;
        camera.api = CameraApiVideo4Linux;
        for (const CameraDevice &earlier : std::as_const(cameras))
            if (earlier.name == camera.name)
                ++camera.sameNameBefore;
        cameras.append(camera);
    }
    return cameras;
}

const CameraDevice *CameraSource::pickCamera(const QList<CameraDevice> &cameras, const QString &wanted, QString *error)
{
    const auto fail = [error](const QString &why) -> const CameraDevice * {
        if (error)
            *error = why;
        return nullptr;
    };
    if (cameras.isEmpty())
        return fail(noCameraText());
    const QString text = wanted.trimmed();
    if (text.isEmpty())
        return &cameras.first();

    bool isNumber = false;
    const int number = text.toInt(&isNumber, 10);
    if (isNumber) {
        for (const CameraDevice &camera : cameras)
            if (camera.number == number)
                return &camera;
        return fail(QStringLiteral("there is no camera %1 on this machine; it has %2 (see --cameras)")
                        .arg(number)
                        .arg(cameras.size()));
    }

    // Each rule over the whole list before the next, so an exact name is never lost to an
    // earlier camera whose name merely contains the text.
    const auto first = [&cameras](auto matches) -> const CameraDevice * {
        for (const CameraDevice &camera : cameras)
            if (matches(camera))
                return &camera;
        return nullptr;
    };
    if (const CameraDevice *camera = first([&](const CameraDevice &c) { return c.name == text; }))
        return camera;
    if (const CameraDevice *camera = first([&](const CameraDevice &c) { return c.name.compare(text, Qt::CaseInsensitive) == 0; }))
        return camera;
    if (const CameraDevice *camera = first([&](const CameraDevice &c) { return c.name.contains(text, Qt::CaseInsensitive); }))
        return camera;
    if (const CameraDevice *camera = first([&](const CameraDevice &c) { return c.path.compare(text, Qt::CaseInsensitive) == 0; }))
        return camera;
    return fail(QStringLiteral("no camera called \"%1\" on this machine (see --cameras)").arg(text));
}

QString CameraSource::noCameraText()
{
    return QStringLiteral("No camera found. Plug the camera in, give it a moment to wake up, and ask again with --cameras.");
}

} // namespace km
