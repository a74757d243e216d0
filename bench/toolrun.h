#pragma once
// Times a standard command-line tool that writes into a folder, as the yardstick beside our
// own code in the same run.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdlib>

// Runs command once per iteration into an emptied target folder and returns the mean seconds
// (0 when the tool failed, which the state reports with failure).
inline double timeToolIntoFolder(benchmark::State &state, const QByteArray &command, const QString &target,
                                 const char *failure)
{
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const int status = std::system(command.constData());
        total += timer.nsecsElapsed() / 1e9;
        if (status != 0) {
            state.SkipWithError(failure);
            QDir(target).removeRecursively();
            return 0;
        }
    }
    QDir(target).removeRecursively();
    return total / double(state.iterations());
}
