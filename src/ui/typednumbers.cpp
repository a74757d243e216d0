#include "typednumbers.h"

#include <QByteArray>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace km::ui {

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Past the blanks a field's text may start with.
qsizetype firstNonBlank(const QString &text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    return at;
}

} // namespace

int readChannelNumber(const QString &text)
{
    qsizetype at = firstNonBlank(text);
    bool negative = false;
    if (at < text.size() && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-'))) {
        negative = text.at(at) == QLatin1Char('-');
        ++at;
    }
    // Counted in a wider type and held at the int's ends once past them: a field takes any
    // number of digits.
    constexpr long long kHigh = std::numeric_limits<int>::max();
    constexpr long long kLow = -static_cast<long long>(std::numeric_limits<int>::min());
    long long magnitude = 0;
    bool anyDigit = false;
    for (; at < text.size() && isDigit(text.at(at)); ++at) {
        anyDigit = true;
        if (magnitude <= kLow)
            magnitude = magnitude * 10 + (text.at(at).unicode() - '0');
    }
    if (!anyDigit || magnitude == 0)
        return 1;
    if (negative)
        return magnitude >= kLow ? std::numeric_limits<int>::min() : int(-magnitude);
    return magnitude >= kHigh ? std::numeric_limits<int>::max() : int(magnitude);
}

double readMetres(const QString &text)
{
    const qsizetype start = firstNonBlank(text);
    qsizetype at = start;
    const auto digitsFrom = [&text](qsizetype from) {
        qsizetype end = from;
        while (end < text.size() && isDigit(text.at(end)))
            ++end;
        return end;
    };
    if (at < text.size() && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-')))
        ++at;
    const qsizetype whole = digitsFrom(at);
    qsizetype end = whole;
    if (end < text.size() && text.at(end) == QLatin1Char('.'))
        end = digitsFrom(end + 1);
    // Digits before the point, or after it: a point alone, or a sign alone, is no number.
    if (whole == at && end <= whole + 1)
        return 0;
    // An exponent only with its digits; "1e" is 1.
    if (end < text.size() && (text.at(end) == QLatin1Char('e') || text.at(end) == QLatin1Char('E'))) {
        qsizetype power = end + 1;
        if (power < text.size() && (text.at(power) == QLatin1Char('+') || text.at(power) == QLatin1Char('-')))
            ++power;
        const qsizetype powerEnd = digitsFrom(power);
        if (powerEnd > power)
            end = powerEnd;
    }
    // strtod reads the C locale's point and overflows to an infinity, as the field always did.
    const QByteArray number = text.mid(start, end - start).toLatin1();
    const double metres = std::strtod(number.constData(), nullptr);
    return metres == 0 ? 0 : metres;
}

QString metresText(double metres)
{
    if (!std::isfinite(metres) || metres <= 0)
        return QString();
    return QString::number(metres, 'f', 1);
}

} // namespace km::ui
