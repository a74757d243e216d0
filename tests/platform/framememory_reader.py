#!/usr/bin/python3
# Reads a web frame memory block under /dev/shm with nothing but mmap and struct, and prints
# every header field as "name=value" lines, so the test can hold the C++ layout against an
# independent reading of the same bytes.
import mmap
import os
import struct
import sys

path = "/dev/shm/" + sys.argv[1]
with open(path, "rb") as f:
    size = os.fstat(f.fileno()).st_size
    m = mmap.mmap(f.fileno(), size, prot=mmap.PROT_READ)
    fields = [
        ("magic", 0, "8s"),
        ("version", 8, "<I"),
        ("header_size", 12, "<I"),
        ("width", 16, "<I"),
        ("height", 20, "<I"),
        ("stride", 24, "<I"),
        ("pixel_format", 28, "<I"),
        ("frame_size", 32, "<Q"),
        ("offset0", 40, "<Q"),
        ("offset1", 48, "<Q"),
        ("sequence", 56, "<Q"),
        ("front", 64, "<I"),
        ("dirty_count", 68, "<I"),
        ("frame_count", 200, "<Q"),
        ("reserved208", 208, "<I"),
    ]
    print("total=%d" % size)
    print("mode=%o" % (os.fstat(f.fileno()).st_mode & 0o777))
    for name, offset, fmt in fields:
        value = struct.unpack_from(fmt, m, offset)[0]
        if isinstance(value, bytes):
            value = value.decode("ascii", "replace")
        print("%s=%s" % (name, value))
    for i in range(8):
        x, y, w, h = struct.unpack_from("<iiii", m, 72 + 16 * i)
        print("rect%d=%d,%d,%d,%d" % (i, x, y, w, h))
    print("reserved212=%s" % ("zero" if m[212:256] == bytes(44) else "set"))
    # The first pixel of each frame, as blue, green, red, alpha.
    offset1 = struct.unpack_from("<Q", m, 48)[0]
    print("pixel0=%s" % ",".join(str(b) for b in m[256:260]))
    print("pixel1=%s" % ",".join(str(b) for b in m[offset1:offset1 + 4]))
