#include "platform/ending/endloop.h"

#include "platform/ending/unplannedexit.h"

#include <QCoreApplication>

#include <cstdio>

namespace km {

// exit() ends the loops without the application's quit event, which is what closes the windows.
void endEventLoop() { QCoreApplication::exit(0); }

void endWithWindowsUp(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    endProcessNow(code);
}

} // namespace km
