#include "console.h"

#include <QString>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace km {

namespace {

void ignorePipeSignal(int) {}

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

void attachParentConsole()
{
    // A handler that does nothing rather than SIG_IGN: the write still fails with EPIPE, and
    // programs we start get the default back (an ignored signal would stay ignored for them).
    struct sigaction action {};
    action.sa_handler = ignorePipeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
    // Only ignoring these makes the terminal refuse a background read (EIO) and let a
    // background write through, instead of stopping the whole process mid-show.
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
}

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

QByteArray safeText(const QString &text) { return visibleText(text).toLocal8Bit(); }

QString visibleText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

bool consoleInputIsOurs()
{
    if (!::isatty(STDIN_FILENO))
        return true;
    // A terminal that is not our controlling one has no foreground to ask about (ENOTTY).
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == ::getpgrp();
}

bool standardOutputClosed()
{
    pollfd out {STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1)
        return false;
    return (out.revents & (POLLERR | POLLHUP)) != 0;
}

} // namespace km
