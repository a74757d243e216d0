// Art-Net packets a second: building an ArtDmx, sending changed universes through the
// controller over loopback, and reading received ArtDmx into input universes.

#include "dmx/plugins/artnet/artnetcontroller.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include "artnetbench.h"

#include <benchmark/benchmark.h>

namespace {

using km::bench::frame;
using km::bench::quiet;

QNetworkAddressEntry loopbackLine()
{
    QNetworkAddressEntry entry;
    entry.setIp(QHostAddress(QStringLiteral("127.0.0.1")));
    entry.setNetmask(QHostAddress(QStringLiteral("255.0.0.0")));
    return entry;
}

void BM_BuildDmx(benchmark::State &state)
{
    ArtNetPacketCodec codec;
    const QByteArray data = frame(1);
    QByteArray out;
    for (auto _ : state) {
        codec.buildDmx(out, 0, data);
        benchmark::DoNotOptimize(out.constData());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildDmx);

// Each iteration writes every universe of the rig with a changed frame, as one tick does.
void BM_SendDmx(benchmark::State &state)
{
    const int universes = int(state.range(0));
    QUdpSocket node; // a listener, so that loopback does not answer with port-unreachable
    node.bind(QHostAddress(QStringLiteral("127.0.0.1")), ArtNetPacketCodec::Port,
              QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    QSharedPointer<QUdpSocket> socket(new QUdpSocket);
    socket->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    // Nothing turns the event loop while it runs, so no poll or resend joins in.
    ArtNetController controller(QNetworkInterface(), loopbackLine(), socket, 0);
    for (int u = 0; u < universes; ++u)
        controller.addUniverse(quint32(u), ArtNetController::Output);
    const QByteArray frames[2] = {frame(1), frame(2)};
    int flip = 0;
    for (auto _ : state) {
        for (int u = 0; u < universes; ++u)
            controller.sendDmx(quint32(u), frames[flip], true);
        flip ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * universes);
    state.counters["sent"] = double(controller.packetsSent());
}
BENCHMARK(BM_SendDmx)->Arg(1)->Arg(8)->Arg(32);

void BM_ReceiveDmx(benchmark::State &state)
{
    ArtNetController controller(QNetworkInterface(), loopbackLine(), {}, 0);
    controller.addUniverse(0, ArtNetController::Input);
    ArtNetPacketCodec codec;
    QByteArray packets[2];
    codec.buildDmx(packets[0], 0, frame(1));
    codec.buildDmx(packets[1], 0, frame(2));
    const QHostAddress sender(QStringLiteral("127.0.0.2"));
    int flip = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.handlePacket(packets[flip], sender));
        flip ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveDmx);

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
