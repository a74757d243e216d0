#!/usr/bin/env python3
"""Builds show files with Python's zipfile for the unpacking tests.

Usage: make_show_archives.py OUTDIR

Writes OUTDIR/ref/ (the show tree every good archive holds) and OUTDIR/<case>.obshow. Good
archives are named py-*, broken ones f-*. Broken ones start from a real zipfile archive and
change a field or two, the way a bad copy or a hostile tool would.
"""

import io
import os
import random
import struct
import sys
import zipfile
import zlib

SHOW = {
    "bundle.json": b'{"format_version": 1, "title": "Peer show"}\n',
    "assets/clip.bin": random.Random(7).randbytes(300_000),
    "assets/notes.json": b"".join(
        b'{"cue": %d, "look": "wash-%d", "fade_in_ms": %d},\n' % (i, i % 17, i * 40) for i in range(3000)
    ),
    "assets/empty.txt": b"",
    "assets/app/index.html": b"<!doctype html><title>app</title>\n",
}
FOLDERS = ["assets/", "assets/app/"]


def write_ref(out):
    for name, data in SHOW.items():
        path = os.path.join(out, "ref", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def add_show(zf, compression, force_zip64=False):
    for folder in FOLDERS:
        zf.writestr(zipfile.ZipInfo(folder), b"")
    for name, data in SHOW.items():
        info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 20, 0, 0))
        info.compress_type = compression
        with zf.open(info, "w", force_zip64=force_zip64) as f:
            f.write(data)


def build(path, compression, **kwargs):
    with zipfile.ZipFile(path, "w", compression, **kwargs) as zf:
        add_show(zf, compression)


class Unseekable(io.RawIOBase):
    """A pipe-like sink: zipfile then writes data descriptors after each entry."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        self.sink.write(data)
        return len(data)


class RawName(zipfile.ZipInfo):
    """An entry whose stored name bytes are given exactly (no UTF-8 flag unless set)."""

    raw = b""

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def raw_info(raw):
    raw_info.count += 1
    info = RawName("entry-%d" % raw_info.count)  # zipfile's own bookkeeping name
    info.raw = raw
    return info


raw_info.count = 0


# --- reading back, to patch fields -----------------------------------------------------------

def directory(data):
    """(end record offset, [(name bytes, central header offset, local header offset)])"""
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    entries = []
    pos = offset
    for _ in range(count):
        n, m, k = struct.unpack_from("<HHH", data, pos + 28)
        local = struct.unpack_from("<I", data, pos + 42)[0]
        entries.append((data[pos + 46:pos + 46 + n], pos, local))
        pos += 46 + n + m + k
    return end, entries


def central(data, name):
    return next(c for n, c, _ in directory(data)[1] if n == name.encode())


def data_start(data, name):
    local = next(l for n, _, l in directory(data)[1] if n == name.encode())
    n, m = struct.unpack_from("<HH", data, local + 26)
    return local + 30 + n + m


def patched(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


def hand_archive(path, entries, pad=0):
    """Writes a zip archive field by field.

    entries: (name, data, method, declared) tuples; declared, when not None, is the
    uncompressed size the directory claims, written through a ZIP64 extra field. An entry
    whose data is None shares the local header and data of the entry before it. pad gives
    every directory entry an all-zero extra field and comment of that many bytes each, left
    as holes in the file.
    """
    with open(path, "wb") as f:
        locals_ = []
        for name, data, method, declared in entries:
            if data is None:
                locals_.append(locals_[-1])
                continue
            if method == 0:
                packed = data
            else:
                squeezer = zlib.compressobj(9, zlib.DEFLATED, -15)
                packed = squeezer.compress(data) + squeezer.flush()
            offset = f.tell()
            raw = name.encode()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, method, 0, 0,
                                zlib.crc32(data), len(packed), len(data), len(raw), 0))
            f.write(raw)
            f.write(packed)
            locals_.append((offset, zlib.crc32(data), len(packed), len(data), method))
        start = f.tell()
        for (name, _, _, declared), (offset, crc, csize, usize, method) in zip(entries, locals_):
            raw = name.encode()
            extra = b""
            size32 = usize
            if declared is not None:
                extra = struct.pack("<HHQ", 1, 8, declared)
                size32 = 0xFFFFFFFF
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, method, 0, 0,
                                crc, csize, size32, len(raw), len(extra) + pad, pad, 0, 0, 0, offset))
            f.write(raw)
            f.write(extra)
            if pad:
                f.seek(2 * pad, os.SEEK_CUR)
        size = f.tell() - start
        f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), size, start, 0))
        return size


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_ref(out)
    p = lambda name: os.path.join(out, name)

    # --- good archives ---
    build(p("py-stored.obshow"), zipfile.ZIP_STORED)
    build(p("py-deflated.obshow"), zipfile.ZIP_DEFLATED)

    sink = io.BytesIO()
    with zipfile.ZipFile(Unseekable(sink), "w", zipfile.ZIP_DEFLATED) as zf:
        add_show(zf, zipfile.ZIP_DEFLATED)
    with open(p("py-descriptors.obshow"), "wb") as f:
        f.write(sink.getvalue())
    with zipfile.ZipFile(p("py-descriptors.obshow")) as zf:
        assert all(i.flag_bits & 0x08 for i in zf.infolist() if not i.is_dir()), "no data descriptors"

    # ZIP64 records on a small show: lower zipfile's limits so it writes the ZIP64 extra field
    # for every size and offset, and the ZIP64 end records.
    saved = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 0, 0
    try:
        with zipfile.ZipFile(p("py-zip64.obshow"), "w", zipfile.ZIP_DEFLATED) as zf:
            add_show(zf, zipfile.ZIP_DEFLATED, force_zip64=True)
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved
    data = open(p("py-zip64.obshow"), "rb").read()
    # zipfile leaves the real values in the classic end record when they fit; saturate them as
    # an archive beyond 4 GiB has them, so that only the ZIP64 record tells where to look.
    clip = central(data, "assets/clip.bin")
    assert struct.unpack_from("<II", data, clip + 20) == (0xFFFFFFFF, 0xFFFFFFFF)
    assert struct.unpack_from("<I", data, clip + 42)[0] == 0xFFFFFFFF
    wide, wide_clip = data, clip
    end, _ = directory(data)
    data = patched(data, end + 8, "<H", 0xFFFF)
    data = patched(data, end + 10, "<H", 0xFFFF)
    data = patched(data, end + 12, "<I", 0xFFFFFFFF)
    data = patched(data, end + 16, "<I", 0xFFFFFFFF)
    assert b"PK\x06\x06" in data and b"PK\x06\x07" in data
    open(p("py-zip64.obshow"), "wb").write(data)

    with zipfile.ZipFile(p("py-comment.obshow"), "w", zipfile.ZIP_DEFLATED) as zf:
        add_show(zf, zipfile.ZIP_DEFLATED)
        zf.comment = b"c" * 65535

    with zipfile.ZipFile(p("py-cp437.obshow"), "w") as zf:
        zf.writestr("bundle.json", SHOW["bundle.json"])
        for name in ["Caf\u00e9.txt", "\u00dcn\u00f6 \u00bd/\u03b1\u2591.txt"]:
            zf.writestr(raw_info(name.encode("cp437")), name.encode("utf-8"))
    with zipfile.ZipFile(p("py-utf8.obshow"), "w") as zf:
        zf.writestr("bundle.json", SHOW["bundle.json"])
        for name in ["Z\u00fcrich/Caf\u00e9.txt", "\u65e5\u672c/\u6b4c.txt", "\U0001f3b8.txt"]:
            zf.writestr(name, name.encode("utf-8"))
    with zipfile.ZipFile(p("py-utf8.obshow")) as zf:
        assert all(i.flag_bits & 0x800 for i in zf.infolist() if i.filename != "bundle.json")

    with zipfile.ZipFile(p("py-paths.obshow"), "w") as zf:
        zf.writestr("bundle.json", SHOW["bundle.json"])
        for name in ["a/./b.txt", "c//d.txt", "dir\\file.txt", "trail\\", "./e.txt"]:
            zf.writestr(raw_info(name.encode()), name.encode())

    with zipfile.ZipFile(p("py-duplicate.obshow"), "w") as zf:
        zf.writestr("bundle.json", SHOW["bundle.json"])
        zf.writestr("dup.txt", b"first")
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            zf.writestr("dup.txt", b"second")

    # A stored entry whose data runs on past the size its directory entry declares (and whose
    # CRC-32 is that of the declared part): only the declared bytes belong to it.
    data = open(p("py-stored.obshow"), "rb").read()
    clip = central(data, "assets/clip.bin")
    data = patched(data, clip + 16, "<I", zlib.crc32(SHOW["assets/clip.bin"][:1000]))
    data = patched(data, clip + 20, "<I", 1000)
    data = patched(data, clip + 24, "<I", 1000)
    open(p("py-stored-overrun.obshow"), "wb").write(data)

    # Entries named like the show cache's completion marker.
    with zipfile.ZipFile(p("py-marker-file.obshow"), "w") as zf:
        zf.writestr(".unpacked", b"forged\n")
        zf.writestr("bundle.json", SHOW["bundle.json"])
    with zipfile.ZipFile(p("py-marker-folder.obshow"), "w") as zf:
        zf.writestr(zipfile.ZipInfo(".unpacked/"), b"")
        zf.writestr(".unpacked/x.txt", b"x")
        zf.writestr("bundle.json", SHOW["bundle.json"])

    # A directory just over 64 MiB that is otherwise sound: 520 small entries, each with an
    # extra field and a comment of 65535 zero bytes.
    size = hand_archive(p("f-cd-over-cap.obshow"),
                        [("bundle.json", SHOW["bundle.json"], 0, None)]
                        + [("assets/pad/%03d.txt" % i, b"pad %d\n" % i, 0, None) for i in range(519)],
                        pad=65535)
    assert size > 64 * 1024 * 1024
    with zipfile.ZipFile(p("f-cd-over-cap.obshow")) as zf:
        assert zf.testzip() is None and len(zf.infolist()) == 520

    with zipfile.ZipFile(p("f-conflict.obshow"), "w") as zf:
        zf.writestr("bundle.json", SHOW["bundle.json"])
        zf.writestr("assets", b"a file where a folder must go")
        zf.writestr("assets/x.txt", b"x")

    # --- broken archives ---
    stored = open(p("py-stored.obshow"), "rb").read()
    deflated = open(p("py-deflated.obshow"), "rb").read()
    broken = {}
    broken["tiny"] = deflated[:21]
    broken["cut"] = deflated[: len(deflated) * 6 // 10]
    end, entries = directory(deflated)
    broken["cd-past-end"] = patched(deflated, end + 16, "<I", len(deflated))
    broken["zip64-no-locator"] = patched(deflated, end + 10, "<H", 0xFFFF)
    broken["cd-signature"] = patched(deflated, entries[0][1], "<I", 0x02014b51)
    bundle_local = next(l for n, _, l in entries if n == b"bundle.json")
    broken["local-signature"] = patched(deflated, bundle_local, "<I", 0x04034b51)
    notes = central(deflated, "assets/notes.json")
    broken["data-past-end"] = patched(deflated, notes + 20, "<I", 0x7FFFFFFF)
    compressed = struct.unpack_from("<I", deflated, notes + 20)[0]
    broken["deflate-short"] = patched(deflated, notes + 20, "<I", compressed // 2)
    broken["size-small"] = patched(deflated, notes + 24, "<I", 1000)
    broken["size-large"] = patched(deflated, notes + 24, "<I", len(SHOW["assets/notes.json"]) + 1)
    broken["corrupt-deflate"] = patched(deflated, data_start(deflated, "assets/notes.json"), "<B", 0x07)
    clip = central(stored, "assets/clip.bin")
    crc = struct.unpack_from("<I", stored, clip + 16)[0]
    broken["wrong-crc"] = patched(stored, clip + 16, "<I", crc ^ 1)
    broken["stored-sizes"] = patched(stored, clip + 24, "<I", len(SHOW["assets/clip.bin"]) - 1)
    # Hostile 64-bit values in the ZIP64 extra field of assets/clip.bin (uncompressed size,
    # compressed size, local header offset), where a careless sum would overflow.
    n = struct.unpack_from("<H", wide, wide_clip + 28)[0]
    values = wide_clip + 46 + n + 4
    assert struct.unpack_from("<HH", wide, values - 4) == (1, 24)
    broken["zip64-offset-overflow"] = patched(wide, values + 16, "<Q", 0x7FFFFFFFFFFFFFFF)
    broken["zip64-size-overflow"] = patched(wide, values + 8, "<Q", 0x7FFFFFFFFFFFFFF0)
    broken["zip64-negative-size"] = patched(wide, values + 8, "<Q", 0xFFFFFFFFFFFFFFF0)
    bundle = central(deflated, "bundle.json")
    broken["bundle-over-cap"] = patched(deflated, bundle + 24, "<I", 256 * 1024 * 1024 + 1)
    for name, data in broken.items():
        with open(p("f-%s.obshow" % name), "wb") as f:
            f.write(data)

    # A directory too large to read whole; the file is sparse, so this costs no disk.
    huge = 64 * 1024 * 1024 + 1
    with open(p("f-cd-huge.obshow"), "wb") as f:
        f.truncate(huge)
        f.seek(huge)
        f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, huge, 0, 0))

    # Four entries sharing one small deflate stream, each claiming 2^48 bytes: 1 PiB in all,
    # more than any disk here holds.
    zeros = bytes(4096)
    hand_archive(p("f-overlap.obshow"),
                 [("bundle.json", SHOW["bundle.json"], 0, None),
                  ("assets/copy-0.bin", zeros, 8, 1 << 48)]
                 + [("assets/copy-%d.bin" % i, None, 8, 1 << 48) for i in range(1, 4)])

    # Eight entries sharing one deflate stream of 4 MiB of zeros, each with its true size and
    # CRC-32: every entry checks out, and 32 MiB come out of a few kilobytes.
    zeros = bytes(4 << 20)
    hand_archive(p("f-shared-stream.obshow"),
                 [("bundle.json", SHOW["bundle.json"], 0, None),
                  ("assets/copy-0.bin", zeros, 8, None)]
                 + [("assets/copy-%d.bin" % i, None, 8, None) for i in range(1, 8)])

    # Each entry in bytes of its own, but one claims 1 MiB from a stream of a few bytes: more
    # than deflate can make of them.
    hand_archive(p("f-claims-too-much.obshow"),
                 [("bundle.json", SHOW["bundle.json"], 0, None),
                  ("assets/clip.bin", bytes(4096), 8, 1 << 20)])

    with zipfile.ZipFile(p("f-marker-then-damage.obshow"), "w") as zf:
        zf.writestr(".unpacked", b"forged\n")
        zf.writestr("bundle.json", SHOW["bundle.json"])
        zf.writestr("assets/notes.json", SHOW["assets/notes.json"])
    data = open(p("f-marker-then-damage.obshow"), "rb").read()
    notes = central(data, "assets/notes.json")
    crc = struct.unpack_from("<I", data, notes + 16)[0]
    open(p("f-marker-then-damage.obshow"), "wb").write(patched(data, notes + 16, "<I", crc ^ 1))

    with zipfile.ZipFile(p("f-bundle-two-down.obshow"), "w") as zf:
        zf.writestr("a/b/bundle.json", SHOW["bundle.json"])

    with zipfile.ZipFile(p("f-bzip2.obshow"), "w") as zf:
        zf.writestr("bundle.json", SHOW["bundle.json"])
        zf.writestr("assets/notes.json", SHOW["assets/notes.json"], compress_type=zipfile.ZIP_BZIP2)

    with zipfile.ZipFile(p("f-bundle-folder.obshow"), "w") as zf:
        zf.writestr(zipfile.ZipInfo("bundle.json/"), b"")
        zf.writestr("bundle.json/x.txt", b"x")

    hostile = {
        "parent": b"../evil.txt",
        "absolute": b"/abs.txt",
        "drive": b"C:/x.txt",
        "backslash": b"..\\evil.txt",
        "deep-parent": b"a/../../x.txt",
        "empty": b"",
        "nul": b"a\x00b.txt",
        "dot": b".",
        "dot-slash": b"./",
    }
    for case, raw in hostile.items():
        with zipfile.ZipFile(p("f-hostile-%s.obshow" % case), "w") as zf:
            zf.writestr("bundle.json", SHOW["bundle.json"])
            zf.writestr(raw_info(raw), b"hostile")


if __name__ == "__main__":
    main()
