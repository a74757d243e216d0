/*
 * Answers from a single FIONREAD request, whose int result is widened to qint64 on success.
 */
#include "platform/unreadbytes.h"

#include <sys/ioctl.h>

namespace km {

bool unreadBytesInKernel(qintptr descriptor, qint64 *count)
{
    int unread = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), FIONREAD, &unread) != 0)
        return false;
    *count = unread;
    return true;
}

} // namespace km
