#include "showsfolder.h"

#include "show/configfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace km::ui {

QString defaultShowsFolder()
{
    const QString config = appConfigFolder();
    if (config.isEmpty())
        return QString();
    const QString first = QDir(config).filePath(QStringLiteral("Shows"));
    if (QFileInfo(first).isDir())
        return first;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!data.isEmpty()) {
        const QString second = QDir(data).filePath(QStringLiteral("Shows"));
        if (second != first && QFileInfo(second).isDir())
            return second;
    }
    QDir().mkpath(first);
    return first;
}

bool isShowFile(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (!trimmed.endsWith(QLatin1String(".obshow"), Qt::CaseInsensitive))
        return false;
    const QFileInfo info(trimmed);
    return info.exists() && info.isFile();
}

bool isShowPath(const QString &path)
{
    if (path.trimmed().isEmpty())
        return false;
    if (isShowFile(path))
        return true;
    if (!QFileInfo(path).isDir())
        return false;
    const QFileInfo bundle(QDir(path).filePath(QStringLiteral("bundle.json")));
    return bundle.exists() && bundle.isFile();
}

} // namespace km::ui
