#pragma once
// The show cache: each show file is unpacked once into a folder of its own under the cache
// root, and later openings of the same unchanged file reuse that folder.

#include <QString>
#include <QStringList>

namespace km {

struct UnpackedShow {
    bool ok = false;        // the folder is complete and ready
    QString folder;         // the cache folder; set only when ok
    QStringList messages;   // exactly one message when not ok
};

// Finds or makes the cache folder of the show file at showPath (as the caller has it).
UnpackedShow unpackShowFile(const QString &showPath);

// KELMARRA_SHOW_CACHE when set and not empty, else the per-user cache location plus "/shows",
// else the temporary folder plus "/kelmarra/shows". Computed on every call, never created.
QString showCacheRoot();

// Removes the root's cache folders that are incomplete or older than 60 days, leaving the
// folder in use, every folder handed out by this process and anything not named like ours.
void pruneShowCache(const QString &root, const QString &folderInUse);

} // namespace km
