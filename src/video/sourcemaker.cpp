#include "sourcemaker.h"

#include "mpvsource.h"

namespace km {

std::unique_ptr<PictureSource> makeSource(MadeSource kind, const QString &name, QString *why)
{
    switch (kind) {
    case MadeSource::Clip:
        return std::make_unique<MpvSource>(name);
    case MadeSource::Camera:
        // Cameras reach the wall with their own source; until then the slot says so.
        if (why)
            *why = QStringLiteral("cameras cannot be shown on the wall in this build; the slot keeps what it showed");
        return nullptr;
    }
    return nullptr;
}

} // namespace km
