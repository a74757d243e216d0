/*
 * Maps each kind of source to a newly allocated, unopened object owned by the caller; an unlisted
 * value gives null.
 */
#include "sourcemaker.h"

#include "camerasource.h"
#include "mpvsource.h"

namespace km {

std::unique_ptr<PictureSource> makeSource(MadeSource kind, const QString &name, QString *)
{
    switch (kind) {
    case MadeSource::Clip:
        return std::make_unique<MpvSource>(name);
    case MadeSource::Camera:
        return std::make_unique<CameraSource>(name);
    }
    return nullptr;
}

} // namespace km
