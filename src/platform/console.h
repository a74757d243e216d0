#pragma once
// The program's standard streams. Every message is one whole line, written printf-style and
// flushed at once, so that lines from several parts never interleave mid-line.

#include <QByteArray>

class QString;

namespace km {

// Readies the standard streams for a program that may run without anyone at its console: on
// Windows it joins the parent's console, as a windowed program has none of its own. On Linux
// the process's own streams are the console already; here a write to a closed pipe fails
// instead of killing the process, and a run started in the background of a terminal is not
// stopped by it (a read of the terminal fails, a write goes through). Call once, first thing,
// on the main thread.
void attachParentConsole();

// A line on standard output / standard error; the format carries no trailing line feed. A
// line on standard error never waits for its reader: when standard error would block, the line
// is dropped and counted, and the first line that goes after that says how many were dropped
// (once). Safe on any thread.
void outLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void errLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Sends Qt's log messages (qDebug, qWarning and the categories) through errLine's way to
// standard error, formatted as Qt would. Call once at start-up, on the main thread.
void sendLogMessagesToStandardError();
// Lines that standard error would have held up and that were dropped, since the start.
quint64 droppedStandardErrorLines();

// A text in the local 8-bit encoding, for passing to "%s".
QByteArray local8(const QString &text);

// A text that came from outside the program (a show, a band profile), for passing to "%s":
// every control character (C0, DEL and C1) becomes U+FFFD, so a title can neither drive the
// terminal with escape sequences nor break or cut the line (a NUL would end "%s" early).
QByteArray safeText(const QString &text);
// The same, kept as a QString for callers that build a line before printing it.
QString visibleText(const QString &text);

// True when standard input may be read here: false when it is a terminal whose foreground is
// another process group (we were started in the background), where reading would stop us.
bool consoleInputIsOurs();

// True once whoever read standard output has gone (the reading end of a pipe or socket was
// closed, or the terminal hung up). A file, a terminal or a closed descriptor gives false.
bool standardOutputClosed();

} // namespace km
