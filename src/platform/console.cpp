#include "console.h"

#include <QString>

#include <cstdarg>
#include <cstdio>

namespace km {

void attachParentConsole() {}

namespace {

void printLine(FILE *stream, const char *format, va_list args)
{
    // Format into one buffer first so the line reaches the stream in a single write.
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    if (static_cast<size_t>(length) < sizeof small - 1) {
        small[length] = '\n';
        std::fwrite(small, 1, static_cast<size_t>(length) + 1, stream);
    } else {
        QByteArray big(length + 1, '\0');
        std::vsnprintf(big.data(), static_cast<size_t>(length) + 1, format, args);
        big[length] = '\n';
        std::fwrite(big.constData(), 1, static_cast<size_t>(length) + 1, stream);
    }
    std::fflush(stream);
}

} // namespace

void outLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    printLine(stdout, format, args);
    va_end(args);
}

void errLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    printLine(stderr, format, args);
    va_end(args);
}

QByteArray local8(const QString &text) { return text.toLocal8Bit(); }

} // namespace km
