/*
 * Sends a fixed sequence of 105 DMX frames over Art-Net, one per timer tick, and reports progress
 * as text lines. start opens the output and arms the timer, step sends the frame chosen by the
 * counter and finally reports the rate, and stop ends a run early without that report. An existing
 * output object is what marks a run as active.
 */
#include "wiretest.h"

#include "dmx/artnetoutput.h"

#include <QStringList>

#include <algorithm>

namespace km {

namespace {

constexpr int SeedFrames = 4;
constexpr int NumberedFrames = 100;
constexpr int AllFrames = SeedFrames + NumberedFrames + 1;
constexpr int FrameSize = 512;

} // namespace

WireTest::WireTest(QObject *parent) : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &WireTest::step);
}

// Defined where ArtNetOutput is a complete type, which the unique_ptr needs in order to delete it.
WireTest::~WireTest()
{
    stop();
    log = nullptr;
}

void WireTest::report(const QString &line) const
{
    if (log)
        log(line);
}

void WireTest::start(int line, const QString &target, Log newLog)
{
    // Replaced before the running check, so a second start redirects the rest of the current run
    // to the new log.
    log = std::move(newLog);
    report(QStringLiteral("wire test: button pressed"));
    if (output) {
        report(QStringLiteral("wire test: already running"));
        return;
    }

    const QStringList names = ArtNetOutput::lines();
    report(QStringLiteral("wire test: %1 interface(s): %2")
               .arg(names.size())
               .arg(names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", "))));
    // Affects only the message: a line of -1 is shown as the first interface, while the output
    // receives the original value.
    const int shown = std::max(line, 0);
    report(QStringLiteral("wire test: sending from %1").arg(shown < names.size() ? names.at(shown) : QStringLiteral("?")));

    output = std::make_unique<ArtNetOutput>(line, target);
    QString error;
    if (!output->open({1, 2, 3, 4}, &error)) {
        report(QStringLiteral("wire test: nothing to send on. %1").arg(error));
        // Dropping the output lets a later start try again.
        output.reset();
        return;
    }
    count = 0;
    clock.start();
    report(QStringLiteral("wire test: 4 universes then %1 frames").arg(NumberedFrames));
    timer.start(23);
}

void WireTest::step()
{
    if (!output) {
        timer.stop();
        return;
    }
    const int n = count;
    // The summary comes one tick after the last frame. With exact ticks that is 106 × 23 = 2438
    // ms, or 43.1 frames per second.
    if (n >= AllFrames) {
        timer.stop();
        const std::int64_t t = elapsedMs();
        const double rate = t > 0 ? AllFrames * 1000.0 / double(t) : 0.0;
        report(QStringLiteral("wire test sent: %1 frames in %2 ms (%3/s)")
                   .arg(AllFrames)
                   .arg(t)
                   .arg(rate, 0, 'f', 1));
        output->close();
        output.reset();
        return;
    }

    frame.resize(FrameSize);
    char *bytes = frame.data();
    int universe = 1;
    if (n < SeedFrames) {
        // Each universe starts its ramp 17 higher, at 18, 35, 52 and 69, so a listener can tell
        // them apart.
        for (int i = 0; i < FrameSize; ++i)
            bytes[i] = char((17 * n + 18 + i) % 256);
        universe = n + 1;
    } else if (n < SeedFrames + NumberedFrames) {
        for (int i = 0; i < FrameSize; ++i)
            bytes[i] = char(i % 256);
        // Slot 0 carries the frame number from 0 to 99, which makes a lost frame visible.
        bytes[0] = char(n - SeedFrames);
        bytes[1] = 0;
    } else {
        // The closing frame is dark except for its first and last slot, marking both ends of the
        // universe.
        frame.fill('\0');
        bytes = frame.data();
        bytes[0] = char(255);
        bytes[FrameSize - 1] = char(255);
    }
    output->write(universe, frame, true);
    ++count;
}

void WireTest::stop()
{
    timer.stop();
    if (output) {
        output->close();
        output.reset();
    }
}

std::int64_t WireTest::elapsedMs() const { return clock.elapsed(); }

} // namespace km
