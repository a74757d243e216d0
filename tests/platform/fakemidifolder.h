#pragma once
// A stand-in for /dev/snd and /proc/asound: FIFOs named like raw MIDI nodes, and a cards file.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km::test {

class FakeMidiFolder {
public:
    FakeMidiFolder()
    {
        // A write to a FIFO nobody reads must fail, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        QDir(dir.path()).mkpath(QStringLiteral("snd"));
        QDir(dir.path()).mkpath(QStringLiteral("asound"));
    }

    QString devices() const { return dir.path() + QStringLiteral("/snd"); }
    QString soundInfo() const { return dir.path() + QStringLiteral("/asound"); }

    bool addLine(const QString &node) const
    {
        return ::mkfifo(QFile::encodeName(devices() + QLatin1Char('/') + node).constData(), 0600) == 0;
    }

    // A node that is listed but cannot be opened.
    bool addBrokenLine(const QString &node) const
    {
        return QFile::link(dir.path() + QStringLiteral("/gone"), devices() + QLatin1Char('/') + node);
    }

    bool writeInfo(const QString &relative, const QByteArray &text) const
    {
        const QString path = soundInfo() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    // The sending end of a line; the backend must have it open already.
    int openWriter(const QString &node) const
    {
        return ::open(QFile::encodeName(devices() + QLatin1Char('/') + node).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }

private:
    QTemporaryDir dir;
};

inline bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

// "C0 05 | F3 01" -> the pieces, each a byte string, split at "|".
inline QList<QByteArray> hexPieces(const QByteArray &text)
{
    QList<QByteArray> pieces;
    for (const QByteArray &piece : text.split('|'))
        pieces.append(QByteArray::fromHex(piece)); // blanks are skipped
    return pieces;
}

inline QByteArray hexBytes(const QByteArray &text)
{
    return hexPieces(text).join();
}

inline QString spacedHex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

} // namespace km::test
