#include "pageconsole.h"

#include <QFileInfo>
#include <QUrl>

namespace km::web {

QString pageConsoleLine(const QString &message, int line, const QString &sourceUrl)
{
    const QString where = QFileInfo(QUrl(sourceUrl).path()).fileName();
    // Joined, not substituted: a chained arg() would read the page's own "%1" as a place.
    return QStringLiteral("page: ") + message + QStringLiteral(" (") + where + QLatin1Char(':')
        + QString::number(line) + QLatin1Char(')');
}

} // namespace km::web
