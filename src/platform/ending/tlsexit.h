#pragma once
// OpenSSL 3.0, which Qt loads for TLS, frees its records of every thread that used it in an
// exit handler of its own. A thread that is still ending while the process runs its exit
// handlers frees its own record as well, and the heap takes that double free badly: an abort
// or a crash at the very end of a run, a core where the stage had already gone dark. A Qt
// thread is still ending after QThread::wait() has returned, so the player's own threads (the
// LAN remote's, the relay's) meet this on every ordinary end, now and then.
//
// skipTlsCleanupAtExit loads OpenSSL before anything else can and tells it to leave that
// clean-up out: the threads free their own records, the rest goes with the process. Call it
// first thing in main, before any thread starts. False when this machine has no OpenSSL, so
// there is nothing to skip.

namespace km {

bool skipTlsCleanupAtExit();

} // namespace km
