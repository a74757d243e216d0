/*
 * Switches a serial line to a numeric baud rate by rewriting its kernel settings.
 */
#include "linespeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace km {

bool setLineSpeed(int fd, int baud)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~CBAUD;
    // BOTHER makes the kernel take the rate from c_ispeed and c_ospeed.
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace km
