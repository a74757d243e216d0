#pragma once

class QString;

namespace km {

// Whether a windowing system is there to put windows on. Qt ends a GUI application that
// finds no display, so start-up asks first and falls back to a console application, keeping
// the reason (for example "no display (DISPLAY is not set)") for the parts that wanted one.
bool displayAvailable(QString *why);

} // namespace km
