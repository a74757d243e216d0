#pragma once
// Files that survive a crash or a power cut: a whole-file replace through "<name>.tmp" (write,
// commit to disk, rename over the target, commit the folder) and an append committed to disk.
// Every write, flush and close is checked; a failure leaves the previous file as it was and
// answers false with "<path>: <reason>" in *error. Safe on any thread for different files.
//
// A file that holds secrets is written OwnerOnly: its temporary file is made new with mode 0600,
// so no other user can open it, even empty, before the first byte lands.

#include <QByteArray>

class QString;

namespace km {

enum class FileAccess {
    Shared,    // the process's usual mode (0644 less the umask)
    OwnerOnly, // 0600 from the moment the temporary file exists
};

// Writes bytes to path + ".tmp", commits it, renames it over path and commits the folder. On
// failure the temporary file is removed.
bool writeFileDurably(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                      FileAccess access = FileAccess::Shared);

// The same without committing anything to disk: for a small record whose loss in a power cut
// costs nothing that the next write does not mend.
bool writeFileReplacing(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                        FileAccess access = FileAccess::Shared);

// Renames source over target (replacing it) and commits the folder of target.
bool replaceFileDurably(const QString &source, const QString &target, QString *error = nullptr);

// Where a file that did not parse is kept for a person to look at: path + ".broken".
QString brokenPathFor(const QString &path);

// Moves a file that did not parse to brokenPathFor(path), replacing an older one, so that the
// next save cannot overwrite it. False with *error when it could not be moved (the file stays).
// A file that holds secrets keeps them owner-only.
bool setAsideAsBroken(const QString &path, QString *error = nullptr, FileAccess access = FileAccess::Shared);

// The same for a file that stays where it is until its owner saves over it: bytes (what was
// read from path) are written durably to brokenPathFor(path).
bool copyAsideAsBroken(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                       FileAccess access = FileAccess::Shared);

// Appends bytes to path (made when missing) in one write and commits them. When the write
// fails part-way, the file is cut back to its old length, so a retry never repeats a part.
bool appendDurably(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace km
