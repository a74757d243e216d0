/*
 * Scales one rectangle into another by a single factor and centres the result, except for the
 * stretch mode, which takes the target as it is. canvasRect places the design canvas in the
 * window, and its result can serve as the target fitRect puts a picture in. The smaller ratio of
 * the sides keeps the whole shape inside; the larger one covers the target.
 */
#include "placement.h"

#include <algorithm>

namespace km {

QRectF canvasRect(int canvasWidth, int canvasHeight, QSize window)
{
    if (canvasWidth <= 0 || canvasHeight <= 0 || window.width() <= 0 || window.height() <= 0)
        return QRectF(0, 0, window.width(), window.height());
    // A 1920 x 1080 canvas in a 1280 x 1024 window has the ratios 0.948 and 0.667, so it becomes
    // 1280 x 720, 152 pixels from the top.
    const double scale = std::min(double(window.height()) / canvasHeight, double(window.width()) / canvasWidth);
    const double width = canvasWidth * scale;
    const double height = canvasHeight * scale;
    return QRectF((window.width() - width) / 2, (window.height() - height) / 2, width, height);
}

namespace {

bool fits(QSize picture, const QRectF &target)
{
    return picture.width() > 0 && picture.height() > 0 && target.width() > 0 && target.height() > 0;
}

QRectF centred(QSize picture, double scale, const QRectF &target)
{
    const double width = picture.width() * scale;
    const double height = picture.height() * scale;
    return QRectF(target.x() + (target.width() - width) / 2, target.y() + (target.height() - height) / 2, width,
                  height);
}

} // namespace

QRectF fitRectContain(QSize picture, const QRectF &target)
{
    if (!fits(picture, target))
        return target;
    return centred(picture, std::min(target.height() / picture.height(), target.width() / picture.width()), target);
}

QRectF fitRectCover(QSize picture, const QRectF &target)
{
    if (!fits(picture, target))
        return target;
    // A 1000 x 500 picture in a 400 x 400 target takes 0.8 over 0.4 and becomes 800 x 400, running
    // 200 over on each side.
    return centred(picture, std::max(target.height() / picture.height(), target.width() / picture.width()), target);
}

QRectF fitRectStretch(QSize, const QRectF &target)
{
    return target;
}

QRectF fitRect(FitMode mode, QSize picture, const QRectF &target)
{
    switch (mode) {
    case FitCover:
        return fitRectCover(picture, target);
    case FitStretch:
        return fitRectStretch(picture, target);
    default:
        return fitRectContain(picture, target);
    }
}

} // namespace km
