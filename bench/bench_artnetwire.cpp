// Art-Net at show rate on a real socket: km::ArtNetOutput sends every universe with a changed
// frame 250 times a second, on a timer as the player does, to a listening node on loopback for
// KM_BENCH_SECONDS (20 by default). Reports the packets the system accepted, those that
// arrived, and the CPU time each packet cost. Runs in a network namespace of its own where the
// system allows it, so that the line's polls stay off the machine's own loopback.

#include "dmx/artnetoutput.h"
#include "dmx/plugins/artnet/artnetpacketcodec.h"

#include "../tests/dmx/loopbacknet.h"
#include "artnetbench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

using km::bench::frame;
using km::bench::quiet;

constexpr int kFramesPerSecond = 250;

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_BENCH_SECONDS");
    return seconds > 0 ? seconds : 20;
}

// Counts the datagrams of one Art-Net kind that reach address:6454.
class Node {
public:
    Node(const char *address, quint16 opCode) : m_opCode(opCode)
    {
        m_bound = m_socket.bind(QHostAddress(QLatin1String(address)), ArtNetPacketCodec::Port,
                                QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        // A tick's burst must fit while the loop is busy sending it.
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] { drain(); });
    }

    bool bound() const { return m_bound; }
    qint64 count() const { return m_count; }

    void drain()
    {
        while (m_socket.hasPendingDatagrams()) {
            const qint64 size = m_socket.readDatagram(m_buffer, sizeof m_buffer);
            quint16 opCode = 0;
            if (size > 0 && ArtNetPacketCodec::checkHeader(QByteArray::fromRawData(m_buffer, int(size)), opCode)
                && opCode == m_opCode)
                ++m_count;
        }
    }

private:
    QUdpSocket m_socket;
    quint16 m_opCode;
    bool m_bound = false;
    qint64 m_count = 0;
    char m_buffer[1024];
};

void BM_WireAtShowRate(benchmark::State &state)
{
    const int universes = int(state.range(0));
    const int line = int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1")));
    if (line < 0) {
        state.SkipWithError("no loopback line");
        return;
    }
    for (auto _ : state) {
        // The frames go unicast to 127.0.0.2; the loopback line's polls go to 127.0.0.1.
        Node node("127.0.0.2", ArtNetPacketCodec::OpDmx);
        Node polls("127.0.0.1", ArtNetPacketCodec::OpPoll);
        if (!node.bound() || !polls.bound()) {
            state.SkipWithError("cannot listen on port 6454");
            return;
        }
        km::ArtNetOutput output(line, QStringLiteral("127.0.0.2"));
        std::vector<int> rig;
        for (int u = 1; u <= universes; ++u)
            rig.push_back(u);
        // The sending line goes to standard output; keep the report clean.
        std::fflush(stdout);
        const int saved = ::dup(1);
        std::freopen("/dev/null", "w", stdout);
        QString error;
        const bool opened = output.open(rig, &error);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        if (!opened) {
            state.SkipWithError(error.toLocal8Bit().constData());
            return;
        }

        const QByteArray frames[2] = {frame(1), frame(2)};
        int flip = 0;
        qint64 ticks = 0;
        double sendCpu = 0;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1000 / kFramesPerSecond);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            for (int u = 1; u <= universes; ++u)
                output.write(u, frames[flip], true);
            sendCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
            flip ^= 1;
            ++ticks;
        });

        QEventLoop loop;
        QElapsedTimer wall;
        const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        wall.start();
        timer.start();
        QTimer::singleShot(runSeconds() * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        timer.stop();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
        // Whatever is still on its way arrives now; the resend and poll timers keep running.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // An unchanged frame sends nothing but brings the output's count of accepted sends up to
        // date; loopback has queued everything sent before it, and no timer runs until the next
        // event loop pass.
        output.write(1, frames[flip ^ 1], false);
        node.drain();
        polls.drain();
        state.SetIterationTime(seconds);

        // Accepted sends: the written frames, the periodic resends and the polls.
        const double sent = double(output.sendingFlag()->sent);
        const double received = double(node.count() + polls.count());
        state.counters["frames_per_s"] = double(ticks) / seconds;
        state.counters["writes"] = double(ticks) * universes;
        state.counters["sent"] = sent;
        state.counters["received"] = received;
        state.counters["polls"] = double(polls.count());
        state.counters["lost"] = sent - received;
        state.counters["packets_per_s"] = sent / seconds;
        state.counters["send_cpu_us_per_packet"] = sent > 0 ? sendCpu * 1e6 / sent : 0;
        state.counters["process_cpu_us_per_packet"] = sent > 0 ? processCpu * 1e6 / sent : 0;
        state.counters["process_cpu_percent"] = processCpu * 100 / seconds;
    }
}
BENCHMARK(BM_WireAtShowRate)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Before any thread exists: a process with threads may not change its user namespace.
    QString why;
    if (!km::test::enterOwnNetwork(&why))
        std::fprintf(stderr, "no network namespace (%s): using the machine's loopback\n", qPrintable(why));
    qInstallMessageHandler(quiet);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
