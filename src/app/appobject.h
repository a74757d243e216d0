#pragma once

#include <memory>

class QCoreApplication;
class QString;

namespace km {

// The arguments ask for a window: --video, --ui, --camera-test..., or no arguments at all.
bool argumentsWantWindows(int argc, const char *const *argv);

// A GUI application when windows are wanted and a display is there, else a console one; when
// windows were wanted but there is no display, *noDisplay says why. Either way the numeric
// locale is "C" afterwards, as libmpv needs.
std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv, QString *noDisplay);

// Whether the display this process's windows were on has gone: the connection to its X server
// has broken, or its Wayland compositor no longer takes connections. False for a console
// application. Any thread, while the application object lives.
bool displayConnectionBroken();

} // namespace km
