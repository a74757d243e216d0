#pragma once
// The Python the tests' peers run on.

#include <QStandardPaths>
#include <QString>

namespace km::test {

// The system's own python3 first, else the first on the PATH; empty when there is none. A
// version manager's "python3" on the PATH is a shell script that takes seconds to hand over
// on a busy machine, at every start of a peer; the peers use only the standard library.
inline QString systemPython()
{
    const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return system.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : system;
}

} // namespace km::test
