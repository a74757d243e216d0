#include "showcachenames.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>

namespace km {

namespace {

constexpr qsizetype kMaxBaseLength = 40;
constexpr qsizetype kDigestDigits = 16;
constexpr QLatin1StringView kTempInfix("~unpacking-");

bool isKeptChar(char16_t u)
{
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
        || u == u'.';
}

bool isLowerHex(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

bool isDecimal(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    return true;
}

} // namespace

QString showCacheFolderName(const QFileInfo &showFile)
{
    QString base = showFile.fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    for (QChar &c : base)
        if (!isKeptChar(c.unicode()))
            c = QLatin1Char('_');
    if (base.isEmpty())
        base = QStringLiteral("show");
    base.truncate(kMaxBaseLength);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(showFile.absoluteFilePath().toUtf8());
    hash.addData(QByteArray::number(showFile.size()));
    hash.addData(QByteArray::number(showFile.lastModified().toMSecsSinceEpoch()));
    return base + QLatin1Char('-') + QString::fromLatin1(hash.result().left(kDigestDigits / 2).toHex());
}

QString showCacheTempName(const QString &folderName, qint64 pid, std::uint64_t nonce)
{
    return folderName + kTempInfix + QString::number(pid) + QLatin1Char('-') + QString::number(nonce, 16);
}

// The root may be a folder the user chose, holding things of their own: only names of the
// form this cache makes are ever candidates for removal. The '_' is ours too: it stands for
// every character the base could not keep.
bool isShowCacheFolderName(QStringView name)
{
    const qsizetype baseLength = name.size() - kDigestDigits - 1;
    if (baseLength < 1 || baseLength > kMaxBaseLength || name.at(baseLength) != u'-')
        return false;
    if (!isLowerHex(name.mid(baseLength + 1)))
        return false;
    for (QChar c : name.left(baseLength))
        if (!isKeptChar(c.unicode()) && c != u'_')
            return false;
    return true;
}

bool isShowCacheTempName(QStringView name, qint64 *pid)
{
    const qsizetype infix = name.lastIndexOf(kTempInfix);
    if (infix < 0 || !isShowCacheFolderName(name.left(infix)))
        return false;
    const QStringView rest = name.mid(infix + kTempInfix.size());
    const qsizetype dash = rest.indexOf(u'-');
    if (dash <= 0 || !isDecimal(rest.left(dash)) || !isLowerHex(rest.mid(dash + 1)))
        return false;
    // More digits than any process id has name no process: 0, unknown.
    if (pid)
        *pid = dash > 10 ? 0 : rest.left(dash).toLongLong();
    return true;
}

} // namespace km
