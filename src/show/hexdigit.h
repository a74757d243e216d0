#pragma once

#include <QChar>

namespace km {

// The value of one hexadecimal digit, or -1.
constexpr int hexDigitValue(char16_t u)
{
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

inline int hexDigitValue(QChar c) { return hexDigitValue(c.unicode()); }

// A byte of text: anything past ASCII is no digit.
constexpr int hexDigitValue(char c) { return hexDigitValue(char16_t(static_cast<unsigned char>(c))); }

} // namespace km
