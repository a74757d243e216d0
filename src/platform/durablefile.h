#pragma once
// Files that survive a crash or a power cut: a whole-file replace through "<name>.tmp" (write,
// commit to disk, rename over the target, commit the folder) and an append committed to disk.
// Every write, flush and close is checked; a failure leaves the previous file as it was and
// answers false with "<path>: <reason>" in *error. Safe on any thread for different files.

#include <QByteArray>

class QString;

namespace km {

// Writes bytes to path + ".tmp", commits it, renames it over path and commits the folder. On
// failure the temporary file is removed.
bool writeFileDurably(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Renames source over target (replacing it) and commits the folder of target.
bool replaceFileDurably(const QString &source, const QString &target, QString *error = nullptr);

// Appends bytes to path (made when missing) in one write and commits them. When the write
// fails part-way, the file is cut back to its old length, so a retry never repeats a part.
bool appendDurably(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace km
