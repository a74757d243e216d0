#include "console.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace km {

namespace {

void ignorePipeSignal(int) {}

std::mutex errorLock; // lines come from every thread
std::atomic<quint64> droppedErrorLines {0};
bool droppedSaid = false;

// Writes while the descriptor takes the bytes at once, in pieces that a pipe takes whole;
// false as soon as it would have to wait.
bool writeWithoutWaiting(int fd, const char *data, size_t size)
{
    while (size > 0) {
        pollfd ready {fd, POLLOUT, 0};
        if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT))
            return false;
        const ssize_t written = ::write(fd, data, std::min(size, size_t(PIPE_BUF)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// A slow reader of standard error (a terminal over a poor link, a pipe read slowly) must never
// hold up the thread that writes, for that may be the one that sends the lights: a line that
// cannot go at once is dropped and counted, and the first line that goes after it says so.
void writeErrorLine(const char *data, size_t size)
{
    const std::lock_guard<std::mutex> hold(errorLock);
    const quint64 dropped = droppedErrorLines.load();
    if (dropped > 0 && !droppedSaid) {
        char note[200];
        const int length = std::snprintf(note, sizeof note,
                                         "standard error: %llu lines were dropped because nothing read them in time; "
                                         "later ones are dropped and counted without a word\n",
                                         static_cast<unsigned long long>(dropped));
        if (!writeWithoutWaiting(STDERR_FILENO, note, size_t(length))) {
            ++droppedErrorLines;
            return;
        }
        droppedSaid = true;
    }
    if (!writeWithoutWaiting(STDERR_FILENO, data, size))
        ++droppedErrorLines;
}

void writeLine(FILE *stream, const char *data, size_t size)
{
    if (stream == stderr) {
        writeErrorLine(data, size);
        return;
    }
    std::fwrite(data, 1, size, stream);
    std::fflush(stream);
}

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
        writeLine(stream, small, static_cast<size_t>(length) + 1);
    } else {
        QByteArray big(length + 1, '\0');
        std::vsnprintf(big.data(), static_cast<size_t>(length) + 1, format, args);
        big[length] = '\n';
        writeLine(stream, big.constData(), static_cast<size_t>(length) + 1);
    }
}

void messageToStandardError(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    line.append('\n');
    writeErrorLine(line.constData(), size_t(line.size()));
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

void sendLogMessagesToStandardError()
{
    qInstallMessageHandler(messageToStandardError);
}

quint64 droppedStandardErrorLines()
{
    return droppedErrorLines.load();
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
