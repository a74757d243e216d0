#pragma once
// The lines that the console's "app log" prints (time, the source label padded to 22 columns,
// the text, and two blanks and the verdict when there is one), picked out of a run's output.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace km::test {

// The text and verdict of every activity line of one source label, in order.
inline QStringList activityLines(const QStringList &lines, const QString &source)
{
    static const QRegularExpression entry(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  (\\S+) *(.*)$"));
    QStringList kept;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch() && match.captured(1) == source)
            kept << match.captured(2);
    }
    return kept;
}

} // namespace km::test
