#pragma once
// `Contrast`, the arithmetic under Theme's inks: the relative luminance of a fill. Every button
// asks Theme which ink reads on its fill, twice (its label and its second line), and every
// page makes dozens of buttons in the frame it is opened in; worked out in script, the
// gamma curve was the most run line of every page. Theme keeps the colours and the crossover;
// this only measures.
//
// Main thread (the QML engine's); pure, holds nothing. The engine makes the one instance.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace km::ui {

class Contrast : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The gamma-corrected relative luminance of an sRGB colour, 0 (black) to 1 (white), its
    // alpha ignored. The plain average of the channels calls teal dark and would pick the
    // wrong ink on the fill that matters most.
    Q_INVOKABLE static double luminanceOf(const QColor &fill);
};

} // namespace km::ui
