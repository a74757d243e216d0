#pragma once

namespace km {

// Ctrl-C, a polite kill and a hang-up (the terminal or the session went away) end the event
// loop like "quit", so the ordered shutdown still darkens the stage; one that comes before the
// loop runs ends it as soon as it does. Call once, on the main thread, after the application
// object exists.
void quitOnInterrupt();

} // namespace km
