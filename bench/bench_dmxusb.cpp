// Each USB-DMX driver against its scripted adapter (tests/peers/dmxusb_adapter.py on a socat
// pseudo-terminal pair) for KM_DMXUSB_SECONDS (default 10): frames the adapter received per
// second divided by the driver's configured rate, and the driver thread's CPU time per frame
// (the process's CPU time less the main thread's; the adapter runs in another process). The
// DMX4ALL adapter gets one changed channel per write, so its "frames" are channel commands.

#include "../tests/dmx/adapterpeer.h"

#include "dmx/plugins/dmxusb/dmxinterface.h"
#include "dmx/plugins/dmxusb/dmxusb.h"
#include "dmx/plugins/dmxusb/dmxusbwidget.h"
#include "dmx/plugins/rdmcodec.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

namespace {

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_DMXUSB_SECONDS");
    return seconds > 0 ? seconds : 10;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

void runDriver(benchmark::State &state, const char *kind, const QString &name, quint16 productId,
               const char *word, int frameBytes)
{
    for (auto _ : state) {
        km::test::AdapterPeer peer;
        const QString why = peer.start(QString::fromLatin1(kind), QStringLiteral("good"));
        if (!why.isEmpty()) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        km::test::PortListScope ports({peer.port(name, 0x0403, productId)});
        DMXUSB plugin;
        plugin.init();
        if (plugin.widgetList().size() != 1 || !plugin.openOutput(0, 0)) {
            state.SkipWithError("the driver did not open");
            return;
        }
        const int rate = plugin.widgetList().first()->outputFrequency();
        QByteArray frame(512, '\0');
        int counter = 0;
        QTimer writer;
        QObject::connect(&writer, &QTimer::timeout, [&] {
            frame[0] = char(++counter & 0xFF);
            plugin.writeUniverse(0, 0, frame, true);
        });
        writer.start(5);
        const double processBefore = cpuSeconds(RUSAGE_SELF);
        const double mainBefore = cpuSeconds(RUSAGE_THREAD);
        QEventLoop loop;
        QTimer::singleShot(runSeconds() * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        writer.stop();
        const double driverCpu = (cpuSeconds(RUSAGE_SELF) - processBefore) - (cpuSeconds(RUSAGE_THREAD) - mainBefore);
        plugin.closeOutput(0, 0);
        QThread::msleep(200);

        double frames = 0;
        if (frameBytes > 0)
            frames = double(peer.stream().size() / frameBytes);
        else
            frames = double(peer.received(QString::fromLatin1(word)).size());
        const double perSecond = frames / runSeconds();
        state.counters["rate_hz"] = rate;
        state.counters["frames_per_s"] = perSecond;
        state.counters["rate_ratio"] = perSecond / rate;
        state.counters["driver_cpu_us_per_frame"] = frames > 0 ? driverCpu * 1e6 / frames : 0;
    }
}

void BM_OpenDmxUsb(benchmark::State &state)
{
    runDriver(state, "bare", QStringLiteral("FT232R USB UART"), 0x6001, "chunk", 513);
}
BENCHMARK(BM_OpenDmxUsb)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Dmx4all(benchmark::State &state)
{
    runDriver(state, "dmx4all", QStringLiteral("DMX-USB"), 0xC850, "command", 0);
}
BENCHMARK(BM_Dmx4all)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Vince(benchmark::State &state)
{
    runDriver(state, "vince", QStringLiteral("USB-DMX512 CONVERTER"), 0x6001, "message", 0);
}
BENCHMARK(BM_Vince)->Iterations(1)->Unit(benchmark::kSecond);

// The Pro at 44 Hz: DMX frames the adapter received a second over 44; then an RDM GET that
// nobody answers holds the I/O thread, and the frames missing around it are counted.
void BM_ProRdmHold(benchmark::State &state)
{
    for (auto _ : state) {
        km::test::AdapterPeer peer;
        const QString why = peer.start(QStringLiteral("pro"), QStringLiteral("good"));
        if (!why.isEmpty()) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        km::test::PortListScope ports({peer.port(QStringLiteral("DMX USB PRO"))});
        DMXUSB plugin;
        plugin.init();
        if (plugin.widgetList().size() != 1 || !plugin.openOutput(0, 0)) {
            state.SkipWithError("the driver did not open");
            return;
        }
        QByteArray frame(512, '\0');
        plugin.writeUniverse(0, 0, frame, true);
        const auto spin = [](int ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        spin(runSeconds() * 1000);
        plugin.sendRDMCommand(0, 0, 0x20, {QStringLiteral("0001:00000002"), 0x60});
        spin(5000);
        plugin.closeOutput(0, 0);
        QThread::msleep(200);

        QList<double> dmx, rdm;
        for (const km::test::PeerEvent &event : peer.events()) {
            if (event.word != QLatin1String("frame") || event.bytes.size() < 2)
                continue;
            if (quint8(event.bytes.at(1)) == 0x06)
                dmx << event.seconds;
            else if (quint8(event.bytes.at(1)) == 0x07)
                rdm << event.seconds;
        }
        if (dmx.size() < 2 || rdm.isEmpty()) {
            state.SkipWithError("the adapter saw too little");
            return;
        }
        // The steady rate: the frames before the request.
        int before = 0;
        for (double t : dmx)
            before += t < rdm.first() ? 1 : 0;
        const double steady = (before - 1) / (rdm.first() - dmx.first());
        // The hold: from one steady period before the first RDM write to one after the last.
        const double from = rdm.first() - 0.5, to = rdm.last() + 0.5;
        int inHold = 0;
        for (double t : dmx)
            inHold += t >= from && t < to ? 1 : 0;
        state.counters["frames_per_s"] = steady;
        state.counters["rate_ratio"] = steady / 44.0;
        state.counters["rdm_writes"] = double(rdm.size());
        state.counters["hold_s"] = to - from;
        state.counters["frames_lost_in_hold"] = (to - from) * 44.0 - inHold;
    }
}
BENCHMARK(BM_ProRdmHold)->Iterations(1)->Unit(benchmark::kSecond);

// The legacy adapter writes on the caller's thread: writeUniverse for a frame in which all
// 512 channels change, and for one in which none does, against a peer that reads at the DMX
// line's pace. The player's tick is 25 ms.
void runLegacy(benchmark::State &state, bool allChange)
{
    km::test::AdapterPeer peer;
    const QString why = peer.start(QStringLiteral("legacy"), QStringLiteral("paced"));
    if (!why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    DMXInterface::storeTypeMap({{QStringLiteral("PEER1"), 8}});
    km::test::PortListScope ports({peer.port(QStringLiteral("FT232R USB UART"))});
    DMXUSB plugin;
    plugin.init();
    if (plugin.widgetList().size() != 1 || !plugin.openOutput(0, 0)) {
        state.SkipWithError("the driver did not open");
        return;
    }
    QByteArray a(512, '\1'), b(512, '\2');
    plugin.writeUniverse(0, 0, a, true);
    bool flip = false;
    double totalMs = 0;
    qint64 calls = 0;
    for (auto _ : state) {
        if (allChange)
            flip = !flip;
        QElapsedTimer timer;
        timer.start();
        plugin.writeUniverse(0, 0, flip ? b : a, true);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        ++calls;
    }
    plugin.closeOutput(0, 0);
    DMXInterface::storeTypeMap({});
    state.counters["ms_per_write"] = calls ? totalMs / double(calls) : 0;
    state.counters["share_of_25ms_tick"] = calls ? totalMs / double(calls) / 25.0 : 0;
}

void BM_LegacyAllChanged(benchmark::State &state)
{
    runLegacy(state, true);
}
BENCHMARK(BM_LegacyAllChanged)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_LegacyNoneChanged(benchmark::State &state)
{
    runLegacy(state, false);
}
BENCHMARK(BM_LegacyNoneChanged)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quiet);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path())); // no per-user maps
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
