#pragma once
// Standard input, read on a detached thread of its own because reading blocks; the main
// thread takes the complete lines from a queue.

#include <QStringList>

#include <mutex>

namespace km {

class StdinReader {
public:
    // A line longer than this is dropped (with one warning) so a flood without line feeds
    // cannot grow memory without bound.
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    // Starts the reader thread and detaches it; the reader must then live until the end.
    void start();
    QStringList takeLines();

    // The line splitting, exposed for tests: appends the bytes to the pending buffer and
    // queues every complete line. `dropping` remembers a line being dropped for its length.
    void feed(const char *bytes, qsizetype count);
    // The end of input: queues what is left as a last line.
    void finish();

private:
    void queue(const QByteArray &line);

    std::mutex mutex;
    QStringList lines;
    // Reader thread only.
    QByteArray pending;
    bool dropping = false;
};

} // namespace km
