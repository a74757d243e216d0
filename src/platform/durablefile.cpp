#include "platform/durablefile.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

bool fail(QString *error, const QString &path, int code)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
    return false;
}

int openRetrying(const QByteArray &path, int flags, mode_t mode = 0644)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The temporary file a whole-file replace writes. An owner-only one is always made new: a file
// left from before keeps its old mode, and whoever opened it then could read what comes now.
int openTemporary(const QByteArray &native, FileAccess access)
{
    if (access == FileAccess::Shared)
        return openRetrying(native, O_WRONLY | O_CREAT | O_TRUNC);
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return -1;
    const int fd = openRetrying(native, O_WRONLY | O_CREAT | O_EXCL, 0600);
    // The umask can only take bits away, but say it outright before the first byte.
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        const int code = errno;
        ::close(fd);
        ::unlink(native.constData());
        errno = code;
        return -1;
    }
    return fd;
}

// Writes everything, going on after a short write; false with errno set on failure.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool syncFolderOf(const QString &path, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    const int fd = openRetrying(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return fail(error, folder, errno);
    const bool synced = ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    return synced ? true : fail(error, folder, code);
}

// Writes path + ".tmp" and renames it over path, committing both when durable. On failure the
// temporary file is removed and the previous file stays.
bool writeThroughTemporary(const QString &path, const QByteArray &bytes, bool durable, FileAccess access,
                           QString *error)
{
    const QString temporary = path + QLatin1String(".tmp");
    const QByteArray native = QFile::encodeName(temporary);
    const int fd = openTemporary(native, access);
    if (fd < 0)
        return fail(error, temporary, errno);
    bool ok = writeAll(fd, bytes.constData(), bytes.size()) && (!durable || ::fsync(fd) == 0);
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(native.constData());
        return fail(error, temporary, code);
    }
    const bool moved = durable ? replaceFileDurably(temporary, path, error)
                               : (::rename(native.constData(), QFile::encodeName(path).constData()) == 0
                                  || fail(error, path, errno));
    if (!moved)
        ::unlink(native.constData());
    return moved;
}

} // namespace

bool writeFileDurably(const QString &path, const QByteArray &bytes, QString *error, FileAccess access)
{
    return writeThroughTemporary(path, bytes, true, access, error);
}

bool writeFileReplacing(const QString &path, const QByteArray &bytes, QString *error, FileAccess access)
{
    return writeThroughTemporary(path, bytes, false, access, error);
}

QString brokenPathFor(const QString &path)
{
    return path + QLatin1String(".broken");
}

bool setAsideAsBroken(const QString &path, QString *error, FileAccess access)
{
    const QString broken = brokenPathFor(path);
    if (!replaceFileDurably(path, broken, error))
        return false;
    // A rename keeps the mode the file had; one that held secrets may have been made loosely
    // by hand, and the copy kept aside outlives it.
    if (access == FileAccess::OwnerOnly)
        ::chmod(QFile::encodeName(broken).constData(), 0600);
    return true;
}

bool copyAsideAsBroken(const QString &path, const QByteArray &bytes, QString *error, FileAccess access)
{
    return writeFileDurably(brokenPathFor(path), bytes, error, access);
}

bool replaceFileDurably(const QString &source, const QString &target, QString *error)
{
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(error, target, errno);
    return syncFolderOf(target, error);
}

bool appendDurably(const QString &path, const QByteArray &bytes, QString *error)
{
    const bool existed = QFileInfo::exists(path);
    const int fd = openRetrying(QFile::encodeName(path), O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return fail(error, path, errno);
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    bool ok = sized && writeAll(fd, bytes.constData(), bytes.size()) && ::fdatasync(fd) == 0;
    int code = errno;
    if (!ok && sized) {
        // Take back a part-written batch; the caller keeps the whole batch for its retry.
        while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok)
        return fail(error, path, code);
    // A new file's name must reach the disk too.
    return existed ? true : syncFolderOf(path, error);
}

} // namespace km
