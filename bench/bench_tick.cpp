// The real player ticking on its precise timer: how late each tick starts and what it costs.
// Runs the demo show and the large generated show for KM_TICK_SECONDS (default 20) each and
// reports the median and 99th-percentile lateness against the 25 ms beat of 40 frames a
// second, and the CPU time per tick.

#include "largeshow.h"

#include "app/player.h"
#include "dmx/dmxoutput.h"
#include "show/json.h"
#include "show/loadshow.h"
#include "show/show.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Notes the moment each tick starts writing; the first universe of a tick marks it.
class TickStamps : public km::DmxOutput {
public:
    QString name() const override { return QStringLiteral("stamps"); }
    bool open(const std::vector<int> &universes, QString *) override
    {
        first = universes.empty() ? 0 : universes.front();
        return true;
    }
    void write(int universe, const QByteArray &, bool) override
    {
        if (universe == first)
            stamps.push_back(std::chrono::steady_clock::now());
    }
    void close() override {}
    const km::SendWatch *sendingFlag() const override { return nullptr; }

    int first = 0;
    std::vector<std::chrono::steady_clock::time_point> stamps;
};

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_TICK_SECONDS");
    return seconds > 0 ? seconds : 20;
}

void runShow(benchmark::State &state, const km::Show &show)
{
    for (auto _ : state) {
        TickStamps output;
        output.open(km::showUniverses(show), nullptr);
        km::Player player(&show, &output, 40);
        player.armSong(0);
        player.play();
        QEventLoop loop;
        QTimer::singleShot(runSeconds() * 1000, &loop, &QEventLoop::quit);
        const double cpuBefore = cpuSeconds();
        loop.exec();
        const double cpu = cpuSeconds() - cpuBefore;

        std::vector<double> late;
        for (size_t i = 1; i < output.stamps.size(); ++i) {
            const double gap = std::chrono::duration<double, std::milli>(output.stamps[i] - output.stamps[i - 1]).count();
            late.push_back(std::max(0.0, gap - player.tickIntervalMs()));
        }
        std::sort(late.begin(), late.end());
        const auto at = [&late](double q) { return late.empty() ? 0.0 : late[size_t(q * double(late.size() - 1))]; };
        state.counters["ticks"] = double(output.stamps.size());
        state.counters["late_median_ms"] = at(0.5);
        state.counters["late_p99_ms"] = at(0.99);
        state.counters["cpu_us_per_tick"] = output.stamps.empty() ? 0 : cpu * 1e6 / double(output.stamps.size());
        state.counters["universes"] = double(km::showUniverses(show).size());
    }
}

void BM_TickDemoShow(benchmark::State &state)
{
    const km::LoadedShow loaded = km::loadShow(QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor"));
    if (!loaded.ok) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    runShow(state, loaded.show);
}
BENCHMARK(BM_TickDemoShow)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TickLargeShow(benchmark::State &state)
{
    const km::Show show = km::parseShow(km::parseJson(km::bench::largeShowBundle(1)));
    runShow(state, show);
}
BENCHMARK(BM_TickLargeShow)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
