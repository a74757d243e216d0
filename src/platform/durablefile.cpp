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

int openRetrying(const QByteArray &path, int flags)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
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

} // namespace

bool writeFileDurably(const QString &path, const QByteArray &bytes, QString *error)
{
    const QString temporary = path + QLatin1String(".tmp");
    const QByteArray native = QFile::encodeName(temporary);
    const int fd = openRetrying(native, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return fail(error, temporary, errno);
    bool ok = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(native.constData());
        return fail(error, temporary, code);
    }
    if (!replaceFileDurably(temporary, path, error)) {
        ::unlink(native.constData());
        return false;
    }
    return true;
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
