#pragma once
// What the fuzz targets share: a check that stops the run where an invariant breaks, a message
// handler that keeps the run quiet, and a scratch folder that a target makes per input and
// removes after it.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace km::fuzz {

// abort() rather than an exception or an assert, so every build stops here with a stack.
inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

// An input that carries two things, cut at its first byte 0x01: the part before it, and the
// part after it when there is one.
struct TwoParts {
    QByteArray first;
    QByteArray rest;
    bool hasRest = false;
};

inline TwoParts splitInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype mark = input.indexOf('\x01');
    if (mark < 0)
        return {input, {}, false};
    return {input.left(mark), input.mid(mark + 1), true};
}

inline void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

inline void silence()
{
    static const bool done = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    Q_UNUSED(done)
}

// A fresh folder under the system's temporary folder, removed with everything in it when the
// value goes. Nothing a target writes outlives its input.
class Scratch {
public:
    Scratch() : dir(QDir::tempPath() + QStringLiteral("/kmfuzz-XXXXXX")) { require(dir.isValid()); }
    QString path() const { return dir.path(); }
    QString file(const QString &name) const { return dir.filePath(name); }
    bool write(const QString &name, const QByteArray &bytes) const
    {
        QFile out(file(name));
        return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    }

private:
    QTemporaryDir dir;
};

} // namespace km::fuzz
