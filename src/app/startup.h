#pragma once

namespace km {

// The composition root: builds every part in its fixed order, runs the event loop, tears the
// parts down in order and returns the process's exit code.
int runPlayer(int &argc, char **argv);

} // namespace km
