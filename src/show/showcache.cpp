#include "showcache.h"

#include "showcachenames.h"
#include "showunpack.h"

#include "platform/ending/processgone.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace km {

namespace {

const QString kMarkerName = QStringLiteral(".unpacked");
constexpr int kKeepDays = 60;
// An unpack in progress lives in a temporary folder named after its process: one whose process
// is gone is removed at once. One this old is removed too, in case the id was reused.
constexpr qint64 kStaleTempSeconds = 3600;

// Folders this process has handed out (never pruned while it runs) and temporary folders it
// is unpacking into. The mutex also spans each removal by the prune, so a folder cannot be
// claimed and removed at the same moment by two threads.
struct CacheState {
    QMutex mutex;
    QSet<QString> handedOut;
    QSet<QString> unpacking;
};

CacheState &cacheState()
{
    static CacheState state;
    return state;
}

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The archive may hold an entry of the marker's name, even a folder: whatever it left there
// goes, so that only a marker of our own ever says the folder is complete.
void removeArchiveMarker(const QString &folder)
{
    const QString path = folder + QLatin1Char('/') + kMarkerName;
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

bool writeMarker(const QString &folder, const QString &showAbsolutePath)
{
    // Saved through a temporary file and a rename, which also gives the folder a new
    // modification time: that is what keeps a reused folder from ageing out.
    QSaveFile marker(folder + QLatin1Char('/') + kMarkerName);
    if (!marker.open(QIODevice::WriteOnly))
        return false;
    marker.write(showAbsolutePath.toUtf8() + '\n');
    return marker.commit();
}

void handOut(const QString &absoluteFolder)
{
    CacheState &state = cacheState();
    QMutexLocker lock(&state.mutex);
    state.handedOut.insert(absoluteFolder);
}

void setUnpacking(const QString &absoluteFolder, bool on)
{
    CacheState &state = cacheState();
    QMutexLocker lock(&state.mutex);
    if (on)
        state.unpacking.insert(absoluteFolder);
    else
        state.unpacking.remove(absoluteFolder);
}

// The checks and the changes below run under the mutex, so two threads of this process
// that unpack the same file cannot remove each other's finished folder.
void removeUnfinished(const QString &folder, const QString &marker)
{
    CacheState &state = cacheState();
    QMutexLocker lock(&state.mutex);
    if (QFileInfo::exists(folder) && !QFileInfo::exists(marker))
        QDir(folder).removeRecursively();
}

bool placeFolder(const QString &temp, const QString &folder, const QString &marker)
{
    CacheState &state = cacheState();
    QMutexLocker lock(&state.mutex);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (QFileInfo::exists(marker))
            return true; // someone else finished first; their folder is as good as ours
        if (QFileInfo::exists(folder))
            QDir(folder).removeRecursively();
        if (QDir().rename(temp, folder))
            return true;
    }
    return QFileInfo::exists(marker);
}

// A temporary folder that no unpack will ever finish: its process is gone, or it is older than
// any unpack takes. Our own process's unpacks are known by the caller's table.
bool isDeadUnpack(const QString &name, const QDateTime &lastModified, const QDateTime &staleTemp)
{
    qint64 pid = 0;
    if (!isShowCacheTempName(name, &pid))
        return false;
    if (lastModified < staleTemp)
        return true;
    return pid > 0 && pid != QCoreApplication::applicationPid() && isProcessGone(pid);
}

// Before a new unpack writes gigabytes, the remains of unpacks killed half-way go, so that the
// disk never holds both.
void removeDeadUnpacks(const QString &root)
{
    const QDateTime staleTemp = QDateTime::currentDateTime().addSecs(-kStaleTempSeconds);
    const QFileInfoList entries = QDir(root).entryInfoList(
        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    CacheState &state = cacheState();
    for (const QFileInfo &entry : entries) {
        if (!isDeadUnpack(entry.fileName(), entry.lastModified(), staleTemp))
            continue;
        const QString path = QDir::cleanPath(entry.absoluteFilePath());
        QMutexLocker lock(&state.mutex);
        if (!state.unpacking.contains(path))
            QDir(path).removeRecursively();
    }
}

UnpackedShow failure(const QString &message)
{
    UnpackedShow result;
    result.messages.append(message);
    return result;
}

UnpackedShow success(const QString &root, const QString &folder)
{
    pruneShowCache(root, folder);
    UnpackedShow result;
    result.ok = true;
    result.folder = folder;
    return result;
}

} // namespace

QString showCacheRoot()
{
    const QByteArray configured = qgetenv("KELMARRA_SHOW_CACHE");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty())
        return cache + QStringLiteral("/shows");
    return QDir::tempPath() + QStringLiteral("/kelmarra/shows");
}

UnpackedShow unpackShowFile(const QString &showPath)
{
    const QFileInfo info(showPath);
    if (!info.isFile())
        return failure(QStringLiteral("there is no show at '%1'").arg(showPath));

    const QString showAbsolutePath = info.absoluteFilePath();
    const QString root = showCacheRoot();
    const QString folder = QDir(root).filePath(showCacheFolderName(info));
    const QString absoluteFolder = absoluteClean(folder);
    const QString marker = folder + QLatin1Char('/') + kMarkerName;

    if (QFileInfo::exists(marker)) {
        // Claim it first, then look again: a prune on another thread may have taken it.
        handOut(absoluteFolder);
        if (QFileInfo::exists(marker)) {
            writeMarker(folder, showAbsolutePath);
            return success(root, folder);
        }
    }

    if (!QDir().mkpath(root))
        return failure(QStringLiteral("this machine has nowhere to unpack a show: '%1' could not be created. Point KELMARRA_SHOW_CACHE somewhere writable, or hand the player the show folder instead of the file.")
                           .arg(root));

    // The remains of an unpack that never finished.
    removeUnfinished(folder, marker);
    removeDeadUnpacks(root);

    // Unpack beside the folder and rename it into place when complete, so that neither a
    // second process unpacking the same file nor a kill half-way leaves a folder that looks
    // complete but is not.
    const QString temp = QDir(root).filePath(showCacheTempName(QFileInfo(folder).fileName(),
                                                               QCoreApplication::applicationPid(),
                                                               QRandomGenerator::global()->generate64()));
    const QString absoluteTemp = absoluteClean(temp);
    setUnpacking(absoluteTemp, true);
    const QStringList problems = unzipShow(showPath, temp);
    if (!problems.isEmpty()) {
        QDir(temp).removeRecursively();
        setUnpacking(absoluteTemp, false);
        // Name the cache folder, not the temporary one that no longer exists.
        QString message = problems.constFirst();
        message.replace(absoluteTemp, absoluteFolder);
        message.replace(temp, folder);
        return failure(message);
    }
    // A marker that cannot be written only costs an unpack next time.
    removeArchiveMarker(temp);
    writeMarker(temp, showAbsolutePath);

    handOut(absoluteFolder);
    const bool placed = placeFolder(temp, folder, marker);
    if (QFileInfo::exists(temp))
        QDir(temp).removeRecursively();
    setUnpacking(absoluteTemp, false);
    if (!placed)
        return failure(QStringLiteral("cannot create '%1'").arg(folder));
    return success(root, folder);
}

void pruneShowCache(const QString &root, const QString &folderInUse)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime cutoff = now.addDays(-kKeepDays);
    const QDateTime staleTemp = now.addSecs(-kStaleTempSeconds);
    const QString inUse = absoluteClean(folderInUse);

    // Hidden folders are listed too: a show file whose name starts with a dot gets one, and
    // the name check below keeps everything else safe. Links are never followed into.
    const QFileInfoList entries = QDir(root).entryInfoList(
        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    CacheState &state = cacheState();
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const QString path = QDir::cleanPath(entry.absoluteFilePath());
        if (path == inUse)
            continue;
        bool stale = false;
        if (isShowCacheFolderName(name))
            stale = !QFileInfo::exists(path + QLatin1Char('/') + kMarkerName) || entry.lastModified() < cutoff;
        else
            stale = isDeadUnpack(name, entry.lastModified(), staleTemp);
        if (!stale)
            continue;
        QMutexLocker lock(&state.mutex);
        if (state.handedOut.contains(path) || state.unpacking.contains(path))
            continue;
        // Another process may have renamed a finished folder into place meanwhile.
        if (isShowCacheFolderName(name) && QFileInfo::exists(path + QLatin1Char('/') + kMarkerName)
            && QFileInfo(path).lastModified() >= cutoff)
            continue;
        QDir(path).removeRecursively();
    }
}

} // namespace km
