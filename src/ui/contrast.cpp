/*
 * Measures a fill's relative luminance by undoing the sRGB curve on each channel and adding the
 * three up by weight.
 */
#include "contrast.h"

#include <QColor>

#include <cmath>

namespace km::ui {

namespace {

double linear(double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

} // namespace

double Contrast::luminanceOf(const QColor &fill)
{
    const QColor rgb = fill.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

} // namespace km::ui
