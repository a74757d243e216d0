#pragma once
// Reading a show's own small files whole, without trusting what lies on the disk: only a
// regular file is read (a FIFO, a device or a link to one would block or never end), and
// never more than the caller's limit.

#include <QByteArray>
#include <QString>

namespace km {

// Reads the whole file at path (links followed) into *bytes. Fails, with one sentence in
// *error and *bytes empty, when the file cannot be opened ("cannot read '<path>': <system
// text>"), is not a regular file ("cannot read '<path>': not a regular file") or holds more
// than maxBytes ("'<path>' is too large to read: <size> bytes, and the limit is <max>
// bytes"). When reason is given it gets the cause alone, for callers that word their own
// sentence: the system's text, "not a regular file", or "it holds <size> bytes, and the limit
// is <max> bytes". Safe on any thread.
bool readBoundedFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error,
                     QString *reason = nullptr);

// The sentence for a file of size bytes that is over its limit of maxBytes.
QString tooLargeText(const QString &what, qint64 size, qint64 maxBytes);

} // namespace km
