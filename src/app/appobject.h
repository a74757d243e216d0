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

// Whether the display this process's windows were on has gone: Qt's connection to its X server
// has broken, or its Wayland compositor has hung up on the player (compositorwatch.h). A
// compositor that dropped the player for a protocol error is not the display going. False for
// a console application. Any thread, while the application object lives; it never waits for
// the main thread, and at most two seconds for a compositor's hang-up to show.
bool displayConnectionBroken();

} // namespace km
