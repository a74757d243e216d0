/*
 * Builds the sentences of the notices screens from the values passed in and splits document titles
 * in two. The sentence functions join their arguments unchecked, so the caller decides whether a
 * line is worth showing. documentLabel and documentNote cut at the same first separator, so a
 * title's button and note always fit together.
 */
#include "licencewords.h"

#include <QVariantMap>

namespace km::ui {

namespace {

// The spaces belong to the separator, so a hyphen inside a word, as in "LGPL-2.1", does not split
// a title.
const QLatin1String kSeparator(" - ");

} // namespace

QStringList lgplNames(const QVariantList &components)
{
    QStringList names;
    for (const QVariant &entry : components) {
        // An entry that is not a map converts to an empty one; its "lgpl" then reads false and the
        // entry is skipped.
        const QVariantMap component = entry.toMap();
        if (component.value(QStringLiteral("lgpl")).toBool())
            names.append(component.value(QStringLiteral("name")).toString());
    }
    return names;
}

QString lgplSentence(const QStringList &names)
{
    return QStringLiteral("These are used under the GNU Lesser General Public Licence: ")
        + names.join(QStringLiteral(", ")) + QStringLiteral(".");
}

QString componentsNote(qint64 count, bool packaged, const QString &where, const QString &measuredOn)
{
    if (!packaged)
        return QString::number(count) + QStringLiteral(" components. Tap one to read its licence.");
    return QString::number(count) + QStringLiteral(" components, every one of them measured out of ") + where
        + (measuredOn.isEmpty() ? QString() : QStringLiteral(" on ") + measuredOn) + QStringLiteral(".");
}

QString missingTextSentence(const QString &where)
{
    return QStringLiteral("The full text of this one is not in this copy. It ships in the licences folder of ") + where
        + QStringLiteral(".");
}

QString documentsNote(const QString &where)
{
    return QStringLiteral("The same thing written out in full, as it ships in ") + where + QStringLiteral(".");
}

QString folderLine(const QString &folder) { return QStringLiteral("These texts are read from ") + folder; }

QString filesLine(qint64 count, const QStringList &files, const QString &where)
{
    const QString listed = files.join(QStringLiteral(", "));
    // count picks the wording and files gives the names; nothing here compares the two, so both
    // must come from the same component.
    if (count == 1)
        return QStringLiteral("1 file in ") + where + QStringLiteral(": ") + listed;
    return QString::number(count) + QStringLiteral(" files in ") + where + QStringLiteral(": ") + listed;
}

QString hintLine(qint64 texts)
{
    if (texts == 1)
        return QStringLiteral("Tap to read the licence.");
    return QStringLiteral("Tap to read the ") + QString::number(texts) + QStringLiteral(" licence texts.");
}

QString ffmpegLineSentence(const QString &where)
{
    // Fixed wording: the configure line is not looked at here, so a change to how FFmpeg is built
    // means checking this text too.
    return QStringLiteral("FFmpeg in ") + where
        + QStringLiteral(" was built with this line. There is no --enable-gpl on it and no GPL library named on it, "
                         "which is what makes it LGPL. It was read back out of the shipped libraries themselves, "
                         "not typed here.");
}

QString documentLabel(const QString &title)
{
    const qsizetype at = title.indexOf(kSeparator);
    // "FFmpeg - licence text" has its separator at 6, so left(6) gives "FFmpeg".
    return at < 0 ? title : title.left(at);
}

QString documentNote(const QString &title)
{
    const qsizetype at = title.indexOf(kSeparator);
    // For the same title, mid(6 + 3) gives "licence text"; a later separator stays in the note, so
    // "a - b - c" gives "b - c".
    return at < 0 ? QString() : title.mid(at + kSeparator.size());
}

} // namespace km::ui
