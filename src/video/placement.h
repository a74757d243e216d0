#pragma once
// Where things sit on the wall: the design canvas centred in the window, and a picture fitted,
// filled or stretched into a rectangle. Pure arithmetic, free of GL, callable on any thread;
// the render loop calls both for every drawn layer.

#include <QRectF>
#include <QSize>

#include <cstdint>

namespace km {

enum FitMode : std::int32_t {
    FitContain = 0, // the whole picture, bars where the shapes differ
    FitCover = 1,   // the whole rectangle, the picture overflowing it equally on both sides
    FitStretch = 2, // the rectangle itself, whatever the picture's shape
};

// The canvasWidth x canvasHeight design canvas scaled to fit the window and centred; the whole
// window when either size is not positive.
QRectF canvasRect(int canvasWidth, int canvasHeight, QSize window);

// The picture placed in target by mode; any invalid size (or stretch) gives target itself.
// A mode other than the three acts as FitContain.
QRectF fitRect(FitMode mode, QSize picture, const QRectF &target);
QRectF fitRectContain(QSize picture, const QRectF &target);
QRectF fitRectCover(QSize picture, const QRectF &target);
QRectF fitRectStretch(QSize picture, const QRectF &target);

} // namespace km
