// The stage input's hot paths.
//
// OSC decoding: one-message packets, 64-message bundles and 60 KB bundles of mixed messages,
// decoded whole by ours; beside it liblo's lo_message_deserialise on the same bytes (each
// message of a bundle handed to it as the bundle's elements lie), when liblo-dev was found at
// configure time. Both are counted in messages a second.
//
// MIDI: the stage app's control channel parser next to the light trigger decoder, each fed the
// same 64 KiB of channel messages with running status and clock bytes, in bytes a second.
//
// Latency: a datagram sent to the stage input's OSC port on loopback until the bus's "ack" for
// its command leaves on the "stage" thread, one at a time, 200 a second, as p50 and p99.

#include "benchstageapp.h"
#include "latency.h"

#include "app/miditriggerdecoder.h"
#include "platform/triggersink.h"
#include "show/show.h"
#include "stage/oscdecode.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "stage/stagemidiparser.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUdpSocket>

#ifdef KM_HAVE_LIBLO
#include <lo/lo.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace km;
using Clock = std::chrono::steady_clock;

namespace {

QByteArray oscString(const QByteArray &text)
{
    QByteArray out = text;
    out.append('\0');
    while (out.size() % 4)
        out.append('\0');
    return out;
}

QByteArray be32(quint32 v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

QByteArray floatBytes(float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    return be32(bits);
}

QByteArray doubleBytes(double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    return be32(quint32(bits >> 32)) + be32(quint32(bits));
}

// The k-th of a few kinds of message a desk sends.
QByteArray mixedMessage(int k)
{
    switch (k % 5) {
    case 0:
        return oscString("/km/score/red/add") + oscString(",i") + be32(quint32(k));
    case 1:
        return oscString("/km/app/opacity") + oscString(",f") + floatBytes(float(k % 100) / 100.0f);
    case 2:
        return oscString("/km/page") + oscString(",s") + oscString("question-" + QByteArray::number(k));
    case 3:
        return oscString("/km/control/fog") + oscString(",dT") + doubleBytes(k * 0.5);
    default:
        return oscString("/km/state") + oscString(",sb") + oscString(R"({"votes":[1,2,3],"q":"which one?"})")
            + be32(12) + QByteArray(12, 'x');
    }
}

QByteArray bundleOf(const QList<QByteArray> &messages)
{
    QByteArray out = oscString("#bundle") + be32(0) + be32(1);
    for (const QByteArray &m : messages)
        out += be32(quint32(m.size())) + m;
    return out;
}

struct Packet {
    QByteArray bytes;
    QList<QByteArray> messages; // as they lie in the packet
};

Packet makePacket(int shape)
{
    Packet p;
    if (shape == 0) {
        p.messages = {mixedMessage(0)};
        p.bytes = p.messages.first();
        return p;
    }
    if (shape == 1) {
        for (int k = 0; k < 64; ++k)
            p.messages << mixedMessage(k * 5); // 64 score messages
    } else {
        for (int k = 0; bundleOf(p.messages).size() < 60 * 1024 - 96; ++k)
            p.messages << mixedMessage(k);
    }
    p.bytes = bundleOf(p.messages);
    return p;
}

const char *const kShapeNames[] = {"1 message", "64-message bundle", "60 KB mixed bundle"};

void BM_OscDecodeOurs(benchmark::State &state)
{
    const Packet packet = makePacket(int(state.range(0)));
    QList<OscMessage> messages;
    QString error;
    for (auto _ : state) {
        const bool ok = decodeOscPacket(packet.bytes, &messages, &error);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * packet.messages.size());
    state.SetLabel(kShapeNames[state.range(0)]);
    state.counters["messages"] = double(packet.messages.size());
    state.counters["bytes"] = double(packet.bytes.size());
}
BENCHMARK(BM_OscDecodeOurs)->DenseRange(0, 2);

#ifdef KM_HAVE_LIBLO
void BM_OscDecodeLiblo(benchmark::State &state)
{
    const Packet packet = makePacket(int(state.range(0)));
    // liblo deserialises one message at a time: walk the bundle's elements as they lie.
    const bool isBundle = packet.bytes.startsWith("#bundle");
    QByteArray bytes = packet.bytes;
    for (auto _ : state) {
        if (!isBundle) {
            int result = 0;
            lo_message m = lo_message_deserialise(bytes.data(), size_t(bytes.size()), &result);
            lo_message_free(m);
            continue;
        }
        qsizetype at = 16;
        while (at + 4 <= bytes.size()) {
            const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
            const qsizetype size = qsizetype(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
            int result = 0;
            lo_message m = lo_message_deserialise(bytes.data() + at + 4, size_t(size), &result);
            lo_message_free(m);
            at += 4 + size;
        }
    }
    state.SetItemsProcessed(state.iterations() * packet.messages.size());
    state.SetLabel(kShapeNames[state.range(0)]);
}
BENCHMARK(BM_OscDecodeLiblo)->DenseRange(0, 2);
#endif

// 64 KiB of channel 1 (the app's control map) and channel 2 (light triggers): controllers,
// note-ons, program changes, running status and a clock byte now and then.
QByteArray midiStream()
{
    QRandomGenerator random(7);
    QByteArray out;
    while (out.size() < 64 * 1024) {
        const int channel = random.bounded(2);
        switch (random.bounded(4)) {
        case 0:
            out += char(0xB0 | channel);
            out += char(random.bounded(128));
            out += char(random.bounded(128));
            out += char(random.bounded(128)); // running status: a second controller
            out += char(random.bounded(128));
            break;
        case 1:
            out += char(0x90 | channel);
            out += char(random.bounded(128));
            out += char(1 + random.bounded(127));
            break;
        case 2:
            out += char(0xC0 | channel);
            out += char(random.bounded(128));
            break;
        default:
            out += char(0xF8);
        }
    }
    return out;
}

void BM_MidiStageParser(benchmark::State &state)
{
    const QByteArray stream = midiStream();
    qint64 messages = 0;
    StageMidiParser parser([&messages](const StageMidiMessage &) { ++messages; });
    parser.setControlChannel(1);
    parser.setTriggerChannel(2);
    for (auto _ : state)
        parser.feed(stream);
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_MidiStageParser);

class CountingSink : public TriggerSink {
public:
    qint64 count = 0;
    void selectSong(int) override { ++count; }
    void cue(int) override { ++count; }
    void play() override { ++count; }
    void stop() override { ++count; }
};

void BM_MidiTriggerDecoder(benchmark::State &state)
{
    const QByteArray stream = midiStream();
    CountingSink sink;
    MidiTriggerDecoder decoder(&sink);
    decoder.setChannel(2);
    decoder.setIgnoredChannel(1);
    for (auto _ : state)
        decoder.feed(stream.constData(), stream.size());
    benchmark::DoNotOptimize(sink.count);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_MidiTriggerDecoder);

qint64 nowNs() { return km::bench::steadyNowNs(); }

void BM_DatagramToSubmit(benchmark::State &state)
{
    constexpr int kDatagrams = 1000;
    constexpr quint16 kPort = 17782;
    for (auto _ : state) {
        QTemporaryDir dir;
        const StageBusSetup setup = km::bench::benchStageApp(dir.path());
        const Show show;
        StageHost host;
        host.start(setup, &show);
        StageInputSetup input;
        input.osc.enabled = true;
        input.osc.port = kPort;
        input.osc.interfaceAddress = QStringLiteral("127.0.0.1");
        StageInputHost inputHost;
        if (!inputHost.start(input, &host) || !inputHost.oscListening()) {
            state.SkipWithError(qPrintable(QStringLiteral("OSC did not listen: ") + inputHost.oscError()));
            return;
        }
        std::atomic<qint64> answeredNs {0};
        QObject::connect(
            host.bus(), &StageBus::stageEvent, host.bus(),
            [&answeredNs](const StageJson &event) {
                if (event.value(QStringLiteral("evt")).toString() == QLatin1String("ack"))
                    answeredNs.store(nowNs());
            },
            Qt::DirectConnection);
        QUdpSocket desk;
        const QByteArray datagram = mixedMessage(0);
        std::vector<long long> took;
        took.reserve(kDatagrams);
        auto next = Clock::now();
        for (int i = 0; i < kDatagrams; ++i) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(5);
            answeredNs.store(0);
            const qint64 sent = nowNs();
            desk.writeDatagram(datagram, QHostAddress(QStringLiteral("127.0.0.1")), kPort);
            while (answeredNs.load() == 0 && nowNs() - sent < 1000000000LL)
                std::this_thread::yield();
            if (answeredNs.load() != 0)
                took.push_back(answeredNs.load() - sent);
        }
        inputHost.stop();
        host.stop();
        state.counters["answered"] = double(took.size());
        km::bench::reportLatency(state, took, "");
    }
}
BENCHMARK(BM_DatagramToSubmit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
