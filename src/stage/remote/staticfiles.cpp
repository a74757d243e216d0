/*
 * Turns a request path into a file path in two stages. The text is checked first, segment by
 * segment and then by ending, so a refused path never touches the disk. What remains is looked up
 * under the root, and for a root on disk the resolved location is compared too.
 */
#include "stage/remote/staticfiles.h"

#include "stage/remote/httpcodec.h"

#include <QFileInfo>
#include <QStringList>

namespace km {

namespace {

bool segmentIsPlain(const QString &segment)
{
    // An empty segment comes from "//" or a trailing slash, so "/css/" is refused here.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    for (QChar c : segment) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            return false;
    }
    return true;
}

} // namespace

QString resolveStaticFile(const QString &root, const QString &path)
{
    if (root.isEmpty() || path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return {};
    QString relative = path.mid(1);
    if (relative.isEmpty())
        relative = QStringLiteral("index.html");
    const QStringList segments = relative.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (!segmentIsPlain(segment))
            return {};
    }
    if (contentTypeFor(segments.last()).isEmpty())
        return {};
    const QString candidate = root + (root.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + relative;
    const QFileInfo info(candidate);
    if (!info.exists() || !info.isFile())
        return {};
    // Resource paths return before the canonical check, which is for folders on disk.
    if (root.startsWith(QLatin1Char(':')))
        return candidate;
    QString rootPath = QFileInfo(root).canonicalFilePath();
    const QString filePath = info.canonicalFilePath();
    if (rootPath.isEmpty() || filePath.isEmpty())
        return {};
    // Without the closing slash, root "/srv/web" would also match "/srv/webold/a.js".
    if (!rootPath.endsWith(QLatin1Char('/')))
        rootPath += QLatin1Char('/');
    return filePath.startsWith(rootPath) ? filePath : QString();
}

} // namespace km
