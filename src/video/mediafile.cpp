/*
 * Judges a path by its file-system entry and its image header, so that a caller can refuse a file
 * without decoding it.
 */
#include "mediafile.h"

#include "show/showcheck.h"

#include <QFileInfo>
#include <QImageReader>

namespace km {

MediaFileCheck checkMediaFile(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return MediaFileCheck::Missing;
    if (!info.isFile())
        return MediaFileCheck::NotRegular;
    // Both sides are resolved first, so a link is judged by its target; the existence test comes
    // earlier because a missing file has an empty canonical path.
    if (!folder.isEmpty() && !isCanonicalInside(info.canonicalFilePath(), QFileInfo(folder).canonicalFilePath()))
        return MediaFileCheck::OutsideFolder;
    return MediaFileCheck::Ok;
}

bool pixelsWithinBudget(std::int64_t width, std::int64_t height, QString *why)
{
    // An unknown size, such as the -1 x -1 of an invalid QSize, passes; 8192 x 8192 just passes,
    // 8193 x 8192 does not.
    if (width <= 0 || height <= 0 || width * height <= kMaxPicturePixels)
        return true;
    if (why)
        *why = QStringLiteral("it is %1 x %2 pixels, more than the wall takes (at most %3 million); make it smaller")
                   .arg(width)
                   .arg(height)
                   .arg(kMaxPicturePixels / 1000000);
    return false;
}

bool pictureWithinBudget(const QString &path, QString *why)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return true;
    const QSize size = reader.size();
    return pixelsWithinBudget(size.width(), size.height(), why);
}

} // namespace km
