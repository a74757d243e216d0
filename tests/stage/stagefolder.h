#pragma once
// Helpers for the state folder tests: files written by hand, and the Python replay of a folder.

#include "stage/stagejson.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace km::test {

inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The answer of tests/peers/stage_replay.py for the folder; Undefined with *why when it could
// not be run.
inline StageJson replayInPython(const QString &folder, QString *why)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {sourceDir() + QStringLiteral("/tests/peers/stage_replay.py"), folder});
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *why = QStringLiteral("the Python replay failed: %1 %2")
                   .arg(python.errorString(), QString::fromLocal8Bit(python.readAllStandardError()));
        return StageJson();
    }
    QString error;
    const StageJson answer = StageJson::parse(python.readAllStandardOutput(), &error);
    if (answer.kind != StageJson::Object)
        *why = QStringLiteral("the Python replay answered no object: %1").arg(error);
    return answer;
}

} // namespace km::test
