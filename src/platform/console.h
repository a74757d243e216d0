#pragma once
// The program's standard streams. Every message is one whole line, written printf-style and
// flushed at once, so that lines from several parts never interleave mid-line.

#include <QByteArray>

class QString;

namespace km {

// Joins the parent's console where the platform gives a windowed program none of its own.
// On Linux the process's own standard streams are already the console: nothing to do.
void attachParentConsole();

// A line on standard output / standard error; the format carries no trailing line feed.
void outLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void errLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A text in the local 8-bit encoding, for passing to "%s".
QByteArray local8(const QString &text);

} // namespace km
