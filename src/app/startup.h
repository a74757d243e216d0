#pragma once

#include <functional>

namespace km {

// The composition root: builds every part in its fixed order, runs the event loop, tears the
// parts down in order and returns the process's exit code. beforeEventLoop, when given, runs
// on the main thread just before the event loop starts (a seam for tests that drive the run
// from inside, such as a restart request).
int runPlayer(int &argc, char **argv, const std::function<void()> &beforeEventLoop = {});

} // namespace km
