// Treats arbitrary bytes as a show file: reads its zip directory and unpacks it. Each input
// gets a scratch folder of its own, removed after. Checks: a refused directory leaves no
// entries and says what to do; every entry read has a safe path or none; an unpack writes
// nothing outside its target folder; a reported success means every file entry's path holds
// exactly the declared bytes with the declared CRC-32.

#include "fuzzsupport.h"

#include "show/showcheck.h"
#include "show/showunpack.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <zlib.h>

#include <cstddef>
#include <cstdint>

using km::fuzz::require;

namespace {

quint32 crcOf(const QString &path, qint64 *size)
{
    QFile file(path);
    require(file.open(QIODevice::ReadOnly));
    uLong crc = crc32(0L, Z_NULL, 0);
    *size = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(65536);
        require(!chunk.isEmpty());
        crc = crc32(crc, reinterpret_cast<const Bytef *>(chunk.constData()), uInt(chunk.size()));
        *size += chunk.size();
    }
    return quint32(crc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    km::fuzz::silence();
    const km::fuzz::Scratch scratch;
    const QString showPath = scratch.file(QStringLiteral("night.obshow"));
    require(scratch.write(QStringLiteral("night.obshow"),
                          QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))));

    QList<km::ZipEntry> entries;
    {
        QFile file(showPath);
        require(file.open(QIODevice::ReadOnly));
        QString error;
        if (km::readZipDirectory(file, QStringLiteral("night.obshow"), entries, &error)) {
            for (const km::ZipEntry &entry : entries) {
                require(entry.path.isEmpty() || (km::isInsideBundlePath(entry.path) && !entry.path.startsWith(QLatin1Char('/'))));
                require(entry.compressedSize >= 0 && entry.uncompressedSize >= 0 && entry.localHeaderOffset >= 0);
            }
        } else {
            require(entries.isEmpty() && error == km::incompleteShowText(QStringLiteral("night.obshow")));
        }
    }

    // The target sits one folder down, so that a write beside it or above it shows.
    const QString target = scratch.file(QStringLiteral("cache/show"));
    const QStringList problems = km::unzipShow(showPath, target);
    require(problems.size() <= 1);
    QDirIterator it(scratch.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        require(path == showPath || path == scratch.file(QStringLiteral("cache")) || path == target
                || path.startsWith(target + QLatin1Char('/')));
        require(!it.fileInfo().isSymLink());
    }
    if (!problems.isEmpty())
        return 0;

    // The last file entry of each path is what the folder holds.
    QHash<QString, km::ZipEntry> last;
    for (const km::ZipEntry &entry : entries) {
        if (!entry.isFolder)
            last.insert(entry.path, entry);
    }
    require(last.contains(QStringLiteral("bundle.json")));
    for (const km::ZipEntry &entry : last) {
        qint64 written = -1;
        const quint32 crc = crcOf(target + QLatin1Char('/') + entry.path, &written);
        require(written == entry.uncompressedSize && crc == entry.crc32);
    }
    return 0;
}
