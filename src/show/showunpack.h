#pragma once
// Unpacking of show files: a small zip reader of our own (stored and deflate entries, ZIP64
// aware) that checks every entry's path, size and CRC-32 as it writes it out.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class QFile;

namespace km {

struct ZipEntry {
    QString name;                 // decoded: UTF-8 with flag bit 11, code page 437 otherwise
    QString path;                 // cleaned relative path; empty when the name is unsafe
    std::uint16_t method = 0;     // 0 stored, 8 deflate
    std::uint32_t crc32 = 0;
    std::int64_t compressedSize = 0;
    std::int64_t uncompressedSize = 0;
    std::int64_t localHeaderOffset = 0;
    bool isFolder = false;        // the decoded name ends with '/'
};

// "'<name>' is not a complete show file. ..." for a show file's name (no folder).
QString incompleteShowText(const QString &showName);

// Reads the central directory of the open show file into entries. On failure fills *error
// with incompleteShowText(showName), leaves entries empty and returns false.
bool readZipDirectory(QFile &file, const QString &showName, QList<ZipEntry> &entries,
                      QString *error);

// Unpacks the show file into targetFolder. Returns no texts when every entry was unpacked,
// otherwise exactly one problem. A show whose packed bundle.json is over its limit, whose
// declared sizes add up to more than the target's file system has free, whose entries share
// their bytes or claim more than deflate can make of them, is refused before anything is
// written. Files unpacked before a later problem stay where they are.
QStringList unzipShow(const QString &showPath, const QString &targetFolder);

} // namespace km
