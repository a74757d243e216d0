#pragma once
// Times work that writes into a folder (our own copy or unpack, or a standard command-line tool
// as the yardstick beside it in the same run), emptying the folder before each iteration.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdlib>

// Runs write() once per iteration into an emptied target folder and returns the mean seconds.
// write returns an empty text on success, else the reason, which ends the run (and gives 0).
template <typename Write>
double timeWritingIntoFolder(benchmark::State &state, const QString &target, const Write &write)
{
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const QString failure = write();
        total += timer.nsecsElapsed() / 1e9;
        if (!failure.isEmpty()) {
            state.SkipWithError(failure.toUtf8().constData());
            QDir(target).removeRecursively();
            return 0;
        }
    }
    QDir(target).removeRecursively();
    return total / double(state.iterations());
}

// The same for a shell command that writes into target.
inline double timeToolIntoFolder(benchmark::State &state, const QByteArray &command, const QString &target,
                                 const char *failure)
{
    return timeWritingIntoFolder(state, target, [&] {
        return std::system(command.constData()) == 0 ? QString() : QString::fromUtf8(failure);
    });
}
