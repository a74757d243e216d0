// One tick through the Art-Net output: every universe of the rig written with a changed frame,
// through the plugin and the send watch, to a unicast node on loopback.

#include "dmx/artnetoutput.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QUdpSocket>

#include "artnetbench.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

namespace {

using km::bench::frame;
using km::bench::quiet;

void BM_OutputTick(benchmark::State &state)
{
    const int universes = int(state.range(0));
    const int line = int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1")));
    if (line < 0) {
        state.SkipWithError("no loopback line");
        return;
    }
    QUdpSocket node; // a listener, so that loopback does not answer with port-unreachable
    node.bind(QHostAddress(QStringLiteral("127.0.0.2")), ArtNetPacketCodec::Port,
              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    km::ArtNetOutput output(line, QStringLiteral("127.0.0.2"));
    QString error;
    const bool opened = km::bench::withQuietStdout(
        [&] { return output.open(km::bench::firstUniverses(universes), &error); });
    if (!opened) {
        state.SkipWithError(error.toLocal8Bit().constData());
        return;
    }
    const QByteArray frames[2] = {frame(1), frame(2)};
    int flip = 0;
    for (auto _ : state) {
        for (int u = 1; u <= universes; ++u)
            output.write(u, frames[flip], true);
        flip ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * universes);
    state.counters["sent"] = double(output.sendingFlag()->sent);
}
BENCHMARK(BM_OutputTick)->Arg(1)->Arg(8)->Arg(32);

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quiet);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
