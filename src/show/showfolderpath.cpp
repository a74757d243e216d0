/*
 * Judges a media path by its text alone, once cleaned, so "a/../../x.mp4" becomes "../x.mp4" and
 * is refused.
 */
#include "showfolderpath.h"

#include <QDir>
#include <QString>

namespace km {

bool isInsideShowFolder(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    const bool driveLetter = cleaned.size() >= 2 && cleaned.at(1) == QLatin1Char(':') && cleaned.at(0).isLetter();
    return QDir::isRelativePath(cleaned) && !driveLetter && !cleaned.startsWith(QLatin1String(".."));
}

} // namespace km
