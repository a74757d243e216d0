/*
 * Answers every request with success and error code 0, changing no system setting; the pointers
 * must not be null.
 */
#include "timerresolution.h"

namespace km {

bool timerCapabilities(TimerCapabilities *capabilities, int *errorCode)
{
    *capabilities = TimerCapabilities {};
    *errorCode = 0;
    return true;
}

bool beginTimerPeriod(unsigned, int *errorCode)
{
    *errorCode = 0;
    return true;
}

bool endTimerPeriod(unsigned, int *errorCode)
{
    *errorCode = 0;
    return true;
}

} // namespace km
