#pragma once
// The shows folder, where the Shows screen keeps its shows, and what counts as a show: an
// ".obshow" file, or a folder with "bundle.json" directly in it. Also the list of shows the
// screen draws and the import that brings a picked show into the shows folder.
//
// Threads: importShow, and everything it calls (freeName, copyFolder, readShowEntry), works
// only on its arguments and the file system, so the screens run it on a worker thread. The
// rest is called on the main thread.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace km::ui {

// One show in the list.
struct ShowEntry {
    QString folder;      // absolute path of the show folder or show file
    QString name;        // the row's name: the bundle's title, else the folder or file name
    qint32 songs = 0;    // songs the loader found; 0 when it was not loaded
    bool opens = false;  // the show opens on this player
    bool oneFile = false; // a show file, not a show folder
    QString problem;     // why it will not open; empty when it opens
    QDateTime modified;  // last modification of the folder or file; the sort key
};

// The outcome of bringing one show in. On failure folder and name are empty.
struct ImportResult {
    bool ok = false;
    QString folder;
    QString name;
    QString message; // the sentence for the person, success or failure
};

// Where copyFolder stops descending: folders deeper than this below the source are refused.
inline constexpr int kCopyMaxDepth = 32;
// The most entries scanShows lists.
inline constexpr int kShowListMax = 60;

// "Shows" in the per-user configuration folder, or an existing "Shows" in the per-user data
// folder; made when missing. Empty where the platform names no configuration folder.
QString defaultShowsFolder();

// A path whose trimmed text ends in ".obshow" (any case) naming an existing regular file.
bool isShowFile(const QString &path);
// A show file, or an existing folder holding a regular file "bundle.json"; a path of blanks
// is neither.
bool isShowPath(const QString &path);

// Reads one show for the list. A show folder is opened with the show loader to learn whether
// it opens; a show file is never unpacked here.
ShowEntry readShowEntry(const QString &path);
// The small line under the row's name.
QString showSubtitle(const ShowEntry &entry);

// The shows in the given folders, at most kShowListMax, newest first and equal times by name
// ignoring case. A folder that is itself a show lists alone; otherwise its show sub-folders,
// then its show files, each in name order, until the list is full. A show reached twice
// (also through a link) is listed once; names differing only in letter case are two shows
// where the file system tells them apart.
QList<ShowEntry> scanShows(const QStringList &folders);

// base + suffix when that is not taken in folder, else "base (n)suffix" for the first free n
// in 2..499; empty when all are taken.
QString freeName(const QString &folder, const QString &base, const QString &suffix);

// Copies the folder tree source into destination (made with its parents). Refuses, before
// writing anything, a destination inside the source; refuses a link that leads back into a
// folder being copied or into the copy, and folders deeper than kCopyMaxDepth below the
// source. Only regular files and folders are copied: anything else (a dangling link, a pipe)
// fails the copy. On failure *error is "cannot create '<folder>'" or "cannot copy '<path>'"
// and what was copied so far stays: the caller removes it.
bool copyFolder(const QString &source, const QString &destination, QString *error);

// Brings the show at path (a show file, unpacked, or a show folder, copied) into showsFolder
// under a free name. A show lying directly in the shows folder is not copied again. Never
// changes the source; a failed import leaves nothing in the shows folder.
ImportResult importShow(const QString &path, const QString &showsFolder);

} // namespace km::ui
