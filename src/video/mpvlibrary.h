#pragma once
// libmpv, opened when the first player is made rather than when the program starts. libmpv
// and the decoders it brings are most of the libraries the program would otherwise map and
// relocate before main, and a run without clips (headless lights, --version, --list) never
// needs them. mpvlibrary.cpp defines libmpv's functions that the tree calls; each forwards
// to the library once it is open.
//
// Threading: any thread. The library is opened once, by whichever call comes first; it stays
// open until the process ends.

#include <QString>

namespace km {

// Empty when libmpv is open (opening it on first use); else a sentence saying why it is not.
// Until it opens, mpv_create gives null and the other functions fail with
// MPV_ERROR_UNINITIALIZED.
QString mpvLibraryProblem();

} // namespace km
