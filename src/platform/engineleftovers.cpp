/*
 * Walks the given folders for entries with the engine's name pattern and deletes those whose
 * embedded process id is neither the caller's own nor still in use. The name alone decides
 * ownership, so the strict parser stands between the loose wildcard and the deletion.
 */
#include "engineleftovers.h"

#include "platform/ending/processgone.h"

#include <QDir>
#include <QFileInfo>

namespace km {

namespace {

constexpr int kMostEntries = 4096; // a folder full of strangers is not walked to its end

} // namespace

bool isEngineObjectName(const QString &name, qint64 *pid)
{
    static const QLatin1String prefix("kelmarra-web-");
    if (!name.startsWith(prefix))
        return false;
    const int dash = name.lastIndexOf(QLatin1Char('-'));
    // Exactly 8 characters must follow the last dash: "kelmarra-web-12-0123abcd" has 24 characters
    // and its dash at 15. The second test refuses "kelmarra-web-0123abcd", whose last dash belongs
    // to the prefix.
    if (dash != name.size() - 9 || dash <= prefix.size())
        return false;
    for (int i = dash + 1; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    const QStringView digits = QStringView(name).mid(prefix.size(), dash - prefix.size());
    // Ten digits always fit a qint64, so the conversion below cannot overflow.
    if (digits.isEmpty() || digits.size() > 10)
        return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    if (pid)
        *pid = digits.toLongLong();
    return true;
}

QStringList removeEngineLeftovers(const QStringList &folders, qint64 ownPid)
{
    QStringList removed;
    QStringList seen;
    for (const QString &folder : folders) {
        const QString clean = QDir::cleanPath(folder);
        // Comparing cleaned paths lets "/tmp" and "/tmp/" count as one folder.
        if (folder.isEmpty() || seen.contains(clean))
            continue;
        seen.append(clean);
        const QDir dir(clean);
        // QDir::System is what makes socket files show up; symbolic links are left out.
        const QStringList names = dir.entryList({QStringLiteral("kelmarra-web-*")},
                                                QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden
                                                    | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        int looked = 0;
        for (const QString &name : names) {
            if (++looked > kMostEntries)
                break;
            qint64 pid = 0;
            if (!isEngineObjectName(name, &pid) || pid == ownPid || !isProcessGone(pid))
                continue;
            const QString path = dir.filePath(name);
            const QFileInfo info(path);
            const bool ok = info.isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
            // An entry that could not be removed is left out of the answer, and the walk goes on.
            if (ok)
                removed.append(path);
        }
    }
    return removed;
}

} // namespace km
