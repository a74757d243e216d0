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

// Whether this process's windows were on an X server whose connection has broken. False for a
// console application and for other windowing systems. Main thread.
bool displayConnectionBroken();

} // namespace km
