#pragma once
// Sets a serial line's speed in both directions to any rate, 250000 baud included, which the
// classic termios speeds cannot express. Kept apart because the kernel's termios2 header and
// the C library's termios header cannot be included together.

namespace km {

bool setLineSpeed(int fd, int baud);

} // namespace km
