#pragma once
// The wall's clock chain for the timing tests: a clip that carries its frame number as a row of
// black and white stripes, and a reader (km_wallclock) that takes that number straight off the
// X server with its image call, stamped on the steady clock that every process here shares.
// Set against the moment the player was told to play, each reading says how far the wall's
// picture is from the show clock.

#include "testfiles.h"
#include "walltest.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace km::test {

// The clip: 640 x 360 at 50 frames a second, frame n shows n's bits as ten stripes 64 pixels
// wide, the lowest on the left (white a one). The grey pictures are made here and handed to
// ffmpeg raw: its per-pixel expression filter drew the same stripes at several times the
// processor time of the whole encode. Empty on success, else why.
constexpr int kFrameClipFps = 50;
constexpr int kFrameClipBits = 10;
constexpr int kFrameClipStripe = 64;

inline QString makeFrameClip(const QString &path, double seconds)
{
    constexpr int width = kFrameClipBits * kFrameClipStripe;
    constexpr int height = 360;
    const int frames = int(std::lround(seconds * kFrameClipFps));
    QByteArray pictures;
    pictures.reserve(qsizetype(frames) * width * height);
    for (int n = 0; n < frames; ++n) {
        QByteArray row(width, '\0');
        for (int x = 0; x < width; ++x)
            row[x] = (n >> (x / kFrameClipStripe)) & 1 ? char(255) : '\0';
        for (int y = 0; y < height; ++y)
            pictures += row;
    }
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pixel_format"),
                      QStringLiteral("gray"), QStringLiteral("-video_size"), QStringLiteral("%1x%2").arg(width).arg(height),
                      QStringLiteral("-framerate"), QString::number(kFrameClipFps), QStringLiteral("-i"),
                      QStringLiteral("-"), QStringLiteral("-vf"), QStringLiteral("format=yuv420p"), QStringLiteral("-c:v"),
                      QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-qp"),
                      QStringLiteral("10"), path},
                     nullptr, &pictures);
}

inline std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct FrameReading {
    std::int64_t ns = 0;
    int frame = -1; // -1: the stripes did not read as a number
};

// Runs km_wallclock on display for forMs, reading the stripes across screen row y of a clip
// that fills the screen's width from x = 0 every everyMs.
class FrameReader {
public:
    bool start(const QString &display, int y, int everyMs, int forMs)
    {
        m_process.start(binaryDir() + QStringLiteral("/tests/km_wallclock"),
                        {display, QString::number(y), QString::number(kFrameClipStripe / 2),
                         QString::number(kFrameClipStripe), QString::number(kFrameClipBits), QString::number(everyMs),
                         QString::number(forMs)});
        return m_process.waitForStarted(10000);
    }
    ~FrameReader()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    QList<FrameReading> finish(int timeoutMs)
    {
        m_process.waitForFinished(timeoutMs);
        QList<FrameReading> readings;
        const QList<QByteArray> lines = m_process.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                readings.append({parts.at(0).toLongLong(), parts.at(1).toInt()});
        }
        return readings;
    }

private:
    QProcess m_process;
};

// The difference of two moments on a loop of loopMs, the shorter way round.
inline double loopDifferenceMs(double laterMs, double earlierMs, double loopMs)
{
    double difference = std::fmod(laterMs - earlierMs, loopMs);
    if (difference > loopMs / 2)
        difference -= loopMs;
    else if (difference < -loopMs / 2)
        difference += loopMs;
    return difference;
}

// How far the picture (frame * 20 ms, the middle of its showing) is from the song time of a
// looping clip of loopMs, the shorter way round; positive when the picture is ahead.
inline double frameErrorMs(int frame, double songMs, double loopMs)
{
    return loopDifferenceMs((frame + 0.5) * 1000.0 / kFrameClipFps, songMs, loopMs);
}

// Song time at a steady-clock moment: fromMs at anchorNs, running on from there or standing.
struct SongClock {
    std::int64_t anchorNs = 0;
    double fromMs = 0;
    bool running = true;
    double at(std::int64_t ns) const { return fromMs + (running ? double(ns - anchorNs) / 1e6 : 0); }
};

// The median error of the readings taken between fromMs and toMs after the clock's anchor;
// NaN when none read. count gets the number of readings used.
inline double medianErrorMs(const QList<FrameReading> &readings, const SongClock &clock, double fromMs, double toMs,
                            double loopMs, int *count = nullptr)
{
    QList<double> errors;
    for (const FrameReading &reading : readings) {
        const double sinceMs = double(reading.ns - clock.anchorNs) / 1e6;
        if (reading.frame >= 0 && sinceMs >= fromMs && sinceMs < toMs)
            errors.append(frameErrorMs(reading.frame, clock.at(reading.ns), loopMs));
    }
    if (count)
        *count = int(errors.size());
    if (errors.isEmpty())
        return std::nan("");
    std::sort(errors.begin(), errors.end());
    return errors.at(errors.size() / 2);
}

// A window of a running wall judged by what a busy machine's lag leaves alone: the median
// reading, which the lag's spikes move only in its tail, and how far that median moves between
// the window's halves. The median alone would pass a frozen picture, whose errors spread over
// the whole loop; its halves lie a whole half apart, where a wall that keeps the clock (late or
// not) moves only by its lag's wobble.
struct WindowVerdict {
    double medianMs = 0;
    double movedMs = 0; // the second half's median against the first's
    int count = 0;
    bool inStep(double boundMs, int fewest) const
    {
        return count >= fewest && std::abs(medianMs) <= boundMs && std::abs(movedMs) <= boundMs;
    }
};

inline WindowVerdict judgeWindow(const QList<FrameReading> &readings, const SongClock &clock, double fromMs, double toMs,
                                 double loopMs)
{
    WindowVerdict verdict;
    const double middleMs = (fromMs + toMs) / 2;
    int early = 0;
    int late = 0;
    verdict.medianMs = medianErrorMs(readings, clock, fromMs, toMs, loopMs, &verdict.count);
    const double first = medianErrorMs(readings, clock, fromMs, middleMs, loopMs, &early);
    const double second = medianErrorMs(readings, clock, middleMs, toMs, loopMs, &late);
    // A half without a reading cannot show the picture moving.
    verdict.movedMs = early > 0 && late > 0 ? loopDifferenceMs(second, first, loopMs) : loopMs / 2;
    return verdict;
}

} // namespace km::test
