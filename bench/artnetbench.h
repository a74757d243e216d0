#pragma once
// Helpers shared by the Art-Net benchmarks.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace km::bench {

// A message handler that drops the plugin's debug lines, so they do not time the terminal.
inline void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A 512-byte frame whose bytes differ from those of any other seed.
inline QByteArray frame(int seed)
{
    QByteArray data(512, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + seed) & 0xFF);
    return data;
}

// Universes 1 to count, as a rig of that many would use.
inline std::vector<int> firstUniverses(int count)
{
    std::vector<int> universes;
    for (int u = 1; u <= count; ++u)
        universes.push_back(u);
    return universes;
}

// Runs work with standard output going nowhere, so the output's "sending" line stays out of
// the benchmark's report; returns what work returns.
template <typename Work>
auto withQuietStdout(Work work)
{
    std::fflush(stdout);
    const int saved = ::dup(1);
    std::freopen("/dev/null", "w", stdout);
    auto result = work();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return result;
}

} // namespace km::bench
