// How far a looping clip's own clock ("time-pos") wanders from the show clock over a long
// song. The wall starts a clip at the song's position and seeks it again only when the show
// clock jumps by more than 250 ms, so whatever libmpv's clock drifts in between stays on the
// wall. A 4 s clip made by ffmpeg loops for KM_DRIFT_SECONDS (default 600); every 100 ms the
// clip's position is compared with the monotonic clock's, taken modulo the clip's length.
// Reported: the lag at the start (loading), then the drift from that lag, mean and largest,
// and how many samples were beyond 250 ms.


#include <benchmark/benchmark.h>
#include <mpv/client.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <clocale>
#include <cmath>

namespace {

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_DRIFT_SECONDS");
    return seconds > 0 ? seconds : 600;
}

void BM_LoopedClipDrift(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("loop.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x180:rate=25:duration=4"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    std::setlocale(LC_NUMERIC, "C");
    for (auto _ : state) {
        mpv_handle *mpv = mpv_create();
        for (const auto &[name, value] : {std::pair {"vo", "null"}, {"aid", "no"}, {"sid", "no"}, {"loop-file", "inf"},
                                          {"terminal", "no"}, {"msg-level", "all=no"}})
            mpv_set_option_string(mpv, name, value);
        if (mpv_initialize(mpv) < 0) {
            mpv_terminate_destroy(mpv);
            state.SkipWithError("libmpv would not start");
            return;
        }
        const QByteArray path = clip.toUtf8();
        const char *load[] = {"loadfile", path.constData(), nullptr};
        QElapsedTimer song;
        song.start();
        mpv_command(mpv, load);
        double length = 0;
        double firstLag = NAN;
        double sumDrift = 0;
        double maxDrift = 0;
        double beyond = 0;
        double samples = 0;
        while (song.elapsed() < qint64(runSeconds()) * 1000) {
            QThread::msleep(100);
            while (mpv_wait_event(mpv, 0)->event_id != MPV_EVENT_NONE) {
            }
            double position = 0;
            if (length <= 0)
                mpv_get_property(mpv, "duration", MPV_FORMAT_DOUBLE, &length);
            if (length <= 0 || mpv_get_property(mpv, "time-pos", MPV_FORMAT_DOUBLE, &position) < 0)
                continue;
            const double lengthMs = length * 1000;
            const double expected = std::fmod(double(song.nsecsElapsed()) / 1e6, lengthMs);
            double lag = std::fmod(expected - position * 1000 + lengthMs, lengthMs);
            if (lag > lengthMs / 2)
                lag -= lengthMs; // ahead of the clock
            if (std::isnan(firstLag))
                firstLag = lag;
            const double drift = std::abs(lag - firstLag);
            sumDrift += drift;
            maxDrift = std::max(maxDrift, drift);
            beyond += std::abs(lag) > 250 ? 1 : 0;
            samples += 1;
        }
        mpv_terminate_destroy(mpv);
        state.counters["seconds"] = runSeconds();
        state.counters["samples"] = samples;
        state.counters["start_lag_ms"] = firstLag;
        state.counters["drift_mean_ms"] = samples > 0 ? sumDrift / samples : 0;
        state.counters["drift_max_ms"] = maxDrift;
        state.counters["samples_beyond_250ms"] = beyond;
    }
}
BENCHMARK(BM_LoopedClipDrift)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
