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

#include <cstdlib>

namespace km::fuzz {

// abort() rather than an exception or an assert, so every build stops here with a stack.
inline void require(bool condition)
{
    if (!condition)
        std::abort();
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
