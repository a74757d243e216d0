#pragma once

namespace km {

// Ctrl-C and a polite kill end the event loop like "quit", so the ordered shutdown still
// darkens the stage. Call once, on the main thread, after the application object exists.
void quitOnInterrupt();

} // namespace km
