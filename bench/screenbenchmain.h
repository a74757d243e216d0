#pragma once

// The main of a benchmark that draws the screens: in software and off screen unless the
// environment says otherwise, so that a run measures the same drawing on any machine.
// beforeExit, when given, runs while the application still exists (to drop windows and
// players the benchmarks kept between them).

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <functional>

namespace km::bench {

inline int runScreenBenchmarks(int argc, char **argv, const std::function<void()> &beforeExit = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (beforeExit)
        beforeExit();
    benchmark::Shutdown();
    return 0;
}

} // namespace km::bench
