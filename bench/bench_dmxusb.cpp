// Each USB-DMX driver against its scripted adapter (tests/peers/dmxusb_adapter.py on a socat
// pseudo-terminal pair) for KM_DMXUSB_SECONDS (default 10): frames the adapter received per
// second divided by the driver's configured rate, and the driver thread's CPU time per frame
// (the process's CPU time less the main thread's; the adapter runs in another process). The
// DMX4ALL adapter gets one changed channel per write, so its "frames" are channel commands.

#include "../tests/dmx/adapterpeer.h"

#include "dmx/plugins/dmxusb/dmxusb.h"
#include "dmx/plugins/dmxusb/dmxusbwidget.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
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
