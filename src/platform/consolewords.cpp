/*
 * Splits a trimmed console line at spaces, lower-cases the first word and takes a number only from
 * a two-word line, so "Go 12" gives the word "go" and the number 12.
 */
#include "platform/consolewords.h"

#include <QStringList>

namespace km {

namespace {

bool isSignedDigits(const QString &text)
{
    qsizetype i = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

ConsoleWords splitConsoleLine(const QString &line)
{
    ConsoleWords words;
    const QStringList pieces = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return words;
    words.word = pieces.first().toLower();
    if (pieces.size() == 2 && isSignedDigits(pieces.at(1))) {
        bool ok = false;
        // Digits alone may still not fit an int: 2147483648 leaves ok false, so the line keeps its
        // word and has no number.
        const int number = pieces.at(1).toInt(&ok, 10);
        if (ok) {
            words.hasNumber = true;
            words.number = number;
        }
    }
    return words;
}

} // namespace km
