#pragma once
// Standard input, read on a detached thread of its own because reading blocks; the main
// thread takes the complete lines from a queue.
//
// Threads: start() once from the main thread; feed() and finish() run on the reader thread
// (tests call them directly); takeLines() on the main thread. The queue is bounded: when it
// holds kMaxQueuedLines the reader thread waits in feed() until the main thread takes some,
// so a flood on standard input can neither grow memory nor starve the show's tick, and no
// line is dropped on the way.

#include <QStringList>

#include <condition_variable>
#include <mutex>

namespace km {

class StdinReader {
public:
    // A line longer than this is dropped (with one warning) so a flood without line feeds
    // cannot grow memory without bound.
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    // Lines waiting for the main thread before the reader stops reading.
    static constexpr qsizetype kMaxQueuedLines = 64;
    // Lines one poll takes: more than a pasted block of cues, few enough to keep a tick short.
    static constexpr qsizetype kLinesPerPoll = 16;

    // Starts the reader thread and detaches it; the reader must then live until the end.
    // Standard input that is a terminal we do not have the foreground of counts as closed.
    void start();
    // At most kLinesPerPoll of the oldest queued lines, oldest first.
    QStringList takeLines();
    // How many lines wait in the queue.
    qsizetype queuedCount() const;

    // The line splitting, exposed for tests: appends the bytes to the pending buffer and
    // queues every complete line, waiting while the queue is full. `dropping` remembers a
    // line being dropped for its length.
    void feed(const char *bytes, qsizetype count);
    // The end of input: queues what is left as a last line.
    void finish();

private:
    void queue(const QByteArray &line);

    mutable std::mutex mutex;
    std::condition_variable roomInQueue;
    QStringList lines;
    // Reader thread only.
    QByteArray pending;
    bool dropping = false;
};

} // namespace km
