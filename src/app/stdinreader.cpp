/*
 * Splits raw standard input into lines and passes them from the reader thread to the main thread.
 * Bytes go from start()'s loop through feed(), which carries an unfinished line over in pending,
 * to queue(), which waits for room that takeLines() makes. The mutex guards lines alone; pending
 * and dropping stay unlocked because they belong to the reader.
 */
#include "stdinreader.h"

#include "platform/console.h"

#include <QString>

#include <cstring>
#include <thread>
#include <unistd.h>

namespace km {

namespace {

QByteArray withoutLineEnds(QByteArray line)
{
    qsizetype end = line.size();
    while (end > 0 && (line.at(end - 1) == '\r' || line.at(end - 1) == '\n'))
        --end;
    line.truncate(end);
    return line;
}

} // namespace

void StdinReader::start()
{
    std::thread([this] {
        char buffer[512];
        // Reading the terminal from the background would stop us (or fail): no console then.
        while (consoleInputIsOurs()) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                break;
            feed(buffer, got);
        }
        finish();
    }).detach();
}

QStringList StdinReader::takeLines()
{
    QStringList taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (lines.size() <= kLinesPerPoll) {
            taken.swap(lines);
        } else {
            taken = lines.first(kLinesPerPoll);
            lines.remove(0, kLinesPerPoll);
        }
    }
    // Signalled after the lock is released, so the woken reader can take the mutex at once.
    if (!taken.isEmpty())
        roomInQueue.notify_one();
    return taken;
}

qsizetype StdinReader::queuedCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
}

void StdinReader::feed(const char *bytes, qsizetype count)
{
    const char *end = bytes + count;
    while (bytes < end) {
        const char *feedAt = static_cast<const char *>(std::memchr(bytes, '\n', size_t(end - bytes)));
        const char *stop = feedAt ? feedAt : end;
        if (!dropping) {
            pending.append(bytes, stop - bytes);
            // Tested after the append, so pending can pass the limit by up to one chunk before it
            // is emptied.
            if (pending.size() > kMaxLineBytes) {
                errLine("console: a line longer than %lld bytes was dropped", static_cast<long long>(kMaxLineBytes));
                pending.clear();
                dropping = true;
            }
        }
        if (!feedAt)
            break;
        if (dropping)
            dropping = false;
        else
            queue(withoutLineEnds(pending));
        pending.clear();
        bytes = feedAt + 1;
    }
}

void StdinReader::finish()
{
    const QByteArray last = withoutLineEnds(pending);
    pending.clear();
    // Unlike feed(), which queues empty lines too, this skips an empty rest: input ending in a
    // line feed adds no extra line.
    if (!dropping && !last.isEmpty())
        queue(last);
    dropping = false;
}

void StdinReader::queue(const QByteArray &line)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The wait gives up the mutex while it sleeps; otherwise takeLines() could never make room.
    roomInQueue.wait(lock, [this] { return lines.size() < kMaxQueuedLines; });
    lines.append(QString::fromUtf8(line));
}

} // namespace km
