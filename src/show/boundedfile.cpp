/*
 * Opens, checks and reads a file through one descriptor. The fstat size serves as a first guess
 * for the buffer and an early refusal, but the read loop goes on to end of file and enforces the
 * limit itself. Failures leave through a shared helper that empties the output and fills whichever
 * messages were asked for.
 */
#include "boundedfile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

// Closes the descriptor on every return path. Copying is deleted because two owners would close
// the same number twice, and the second close could hit a descriptor opened in between.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() { ::close(m_fd); }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;

private:
    int m_fd;
};

} // namespace

QString tooLargeText(const QString &what, qint64 size, qint64 maxBytes)
{
    // All three values go in through one arg call, so a "%2" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("'%1' is too large to read: %2 bytes, and the limit is %3 bytes")
        .arg(what, QString::number(size), QString::number(maxBytes));
}

bool readBoundedFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error, QString *reason)
{
    bytes->clear();
    const auto fail = [&](const QString &text, const QString &why) {
        bytes->clear();
        if (error)
            *error = text;
        if (reason)
            *reason = why;
        return false;
    };
    const auto cannotRead = [&](const QString &why) {
        return fail(QStringLiteral("cannot read '%1': %2").arg(path, why), why);
    };
    const auto tooLarge = [&](qint64 size) {
        return fail(tooLargeText(path, size, maxBytes),
                    QStringLiteral("it holds %1 bytes, and the limit is %2 bytes")
                        .arg(QString::number(size), QString::number(maxBytes)));
    };

    // Without O_NONBLOCK opening a FIFO would wait for a writer that may never come; the
    // kind is judged on the open descriptor, so it cannot change between look and read.
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return cannotRead(qt_error_string(errno));
    const FdCloser closer(fd);

    struct stat st;
    if (::fstat(fd, &st) != 0)
        return cannotRead(qt_error_string(errno));
    if (!S_ISREG(st.st_mode))
        return cannotRead(QStringLiteral("not a regular file"));
    if (st.st_size > maxBytes)
        return tooLarge(st.st_size);

    // One byte more than the limit is asked for, so a file that grew since fstat is caught.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    // For a file of 100 bytes the buffer holds 101: the first read can return 100 and the next
    // returns 0, which ends the loop without a resize.
    qint64 done = 0;
    for (;;) {
        if (done == data.size()) {
            if (done > maxBytes) {
                ::fstat(fd, &st);
                return tooLarge(qMax<qint64>(st.st_size, done));
            }
            // Doubles with a floor of 4096 and a ceiling of one byte past the limit. A file
            // reported as 0 bytes that still yields data goes from 1 byte to 4096, then 8192, as
            // far as the ceiling allows.
            data.resize(qMin<qint64>(maxBytes + 1, qMax<qint64>(2 * done, 4096)));
        }
        const ssize_t got = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return cannotRead(qt_error_string(errno));
        }
        if (got == 0)
            break;
        done += got;
    }
    data.truncate(done);
    *bytes = std::move(data);
    return true;
}

} // namespace km
