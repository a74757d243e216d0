#pragma once
// The names of the show cache's folders: the finished folder of a show file, and the
// temporary folder it is unpacked into first. The prune removes only folders named like
// these, so the two forms must never be taken for one another.

#include <QString>
#include <QStringView>

#include <cstdint>

class QFileInfo;

namespace km {

// "<cleaned base name>-<16 hex digits>": the base is the file name without its last
// extension, every character other than an ASCII letter, digit, '-' or '.' made '_', "show"
// when nothing is left, at most 40 characters; the digits come from the file's absolute
// path, size and modification time.
QString showCacheFolderName(const QFileInfo &showFile);

// "<finished folder name>~unpacking-<pid>-<hex>". The '~' appears in no finished name.
QString showCacheTempName(const QString &folderName, qint64 pid, std::uint64_t nonce);

bool isShowCacheFolderName(QStringView name);
// *pid (when given) gets the id of the process that made a temporary folder, 0 when the name
// holds no plausible one.
bool isShowCacheTempName(QStringView name, qint64 *pid = nullptr);

} // namespace km
