// The mounting fit a technician waits for on the venue screens: calibrateFromMarks over 3, 8
// and 20 marks with the screens' 60 iterations, from a start 0.6 m, 15° and 3° off, against
// one residual pass over the same marks (the unit the fit's cost is counted in).

#include "engine/aim.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

const km::StageSize kStage{12, 9};

km::FixtureAim truth()
{
    km::FixtureAim aim;
    aim.x = 0.42;
    aim.y = 0.08;
    aim.height_m = 5.8;
    aim.hung = true;
    aim.facing_deg = 7;
    aim.tilt_trim_deg = 1.5;
    return aim;
}

km::FixtureAim start()
{
    km::FixtureAim aim = truth();
    aim.x += 0.03;
    aim.y -= 0.02;
    aim.height_m += 0.6;
    aim.facing_deg -= 15;
    aim.tilt_trim_deg += 3;
    return aim;
}

// Reachable stage points marked with the true head's pan and tilt.
QList<km::CalibrationMark> marks(int count)
{
    std::mt19937 random(106);
    std::uniform_real_distribution<double> unit(0.05, 0.95);
    const km::FixtureAim head = truth();
    QList<km::CalibrationMark> list;
    while (list.size() < count) {
        km::CalibrationMark mark{unit(random), unit(random), unit(random) * 1.5, 0, 0};
        const km::PanTilt solved = head.solve(kStage, mark.x, mark.y, mark.z);
        mark.pan = solved.pan;
        mark.tilt = solved.tilt;
        list.append(mark);
    }
    return list;
}

void BM_CalibrateFromMarks(benchmark::State &state)
{
    const QList<km::CalibrationMark> list = marks(int(state.range(0)));
    const km::FixtureAim from = start();
    int evaluations = 0;
    double rms = 0;
    for (auto _ : state) {
        const km::CalibrationResult fit = km::calibrateFromMarks(from, kStage, list, {}, 60);
        evaluations = fit.evaluations;
        rms = fit.rms_deg;
        benchmark::DoNotOptimize(fit.aim.height_m);
    }
    state.counters["evaluations/fit"] = evaluations;
    state.counters["rms_deg"] = rms;
}

void BM_ResidualPass(benchmark::State &state)
{
    const QList<km::CalibrationMark> list = marks(int(state.range(0)));
    const km::FixtureAim from = start();
    for (auto _ : state) {
        const QList<double> residuals = km::calibrationResiduals(from, kStage, list);
        benchmark::DoNotOptimize(residuals.constData());
    }
}

} // namespace

BENCHMARK(BM_CalibrateFromMarks)->Arg(3)->Arg(8)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResidualPass)->Arg(3)->Arg(8)->Arg(20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
