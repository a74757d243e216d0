#pragma once
// The one place where a layer command's kind becomes a picture source, so that a source kind
// that lands later (the camera) changes only this file. Render thread, context current.

#include <QString>

#include <memory>

namespace km {

class PictureSource;

enum class MadeSource {
    Clip,
    Camera,
};

// A new, unopened source named name, or null with the reason in *why (when given).
std::unique_ptr<PictureSource> makeSource(MadeSource kind, const QString &name, QString *why);

} // namespace km
