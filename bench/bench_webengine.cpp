// The stage app's web engine, three costs, each beside its yardstick in the same run:
//  - channel messages a second for whole states of 1 KiB and 256 KiB, written as the keeper
//    writes them (compact JSON, length prefix) and read as it reads them (framing, parse),
//    against a bare QLocalSocket write and read of the same bytes;
//  - pictures a second that kelmarra-web publishes for a page that changes on every
//    requestAnimationFrame, against the page's own frame rate, with the engine's processor
//    time (its whole process tree) per picture;
//  - the engine pack check on about 200 MB in 50 files against sha256sum of the same files.
//
// Run by hand on a display, for example:
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/bench_webengine

#include "platform/engineframing.h"
#include "platform/framememory.h"
#include "platform/webframeheader.h"
#include "stage/enginepack.h"
#include "stage/stagejson.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// The random part keeps names apart within one process too, because a benchmark function, and with
// it its sockets, may be set up more than once in a run.
QString fresh(const char *what)
{
    return QStringLiteral("kelmarra-web-bench-%1-%2-%3")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(what))
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// A whole state message of about bytes in compact JSON.
km::StageJson stateOfSize(int bytes)
{
    km::StageJson state = km::StageJson::makeObject();
    km::StageJson list = km::StageJson::makeArray();
    int i = 0;
    // The list goes in again on each pass so that the length counts the new entry. The loop stops
    // at the first length not below bytes - 64: for 1024 the goal is 960, 18 entries give 937 and
    // 19 give 989. The wrapper below adds 30, so the message is 1019 bytes.
    while (state.compactLength() < bytes - 64) {
        list.append(km::StageJson(QStringLiteral("entry-%1-").arg(i++) + QString(40, QLatin1Char('x'))));
        state.insert(QStringLiteral("items"), list);
    }
    km::StageJson body = km::StageJson::makeObject();
    body.insert(QStringLiteral("rev"), km::StageJson(7));
    body.insert(QStringLiteral("state"), state);
    body.insert(QStringLiteral("t"), km::StageJson(QStringLiteral("state")));
    return body;
}

struct SocketPair {
    QLocalServer server;
    QLocalSocket client;
    // Owned by the server, as Qt has it for pending connections, so it is not deleted here.
    QLocalSocket *accepted = nullptr;
    SocketPair()
    {
        server.listen(fresh("pair"));
        client.connectToServer(server.serverName());
        server.waitForNewConnection(2000);
        accepted = server.nextPendingConnection();
        client.waitForConnected(2000);
    }
};

// Writes one message and reads it back whole on the other end.
template <typename Write, typename Read>
void roundTrip(SocketPair &pair, qsizetype total, const Write &write, const Read &read)
{
    // total must be exactly what write sends, length prefix included; with a larger number the
    // loop below would never end.
    write(pair.client);
    QByteArray got;
    while (got.size() < total) {
        // Both ends live on this thread, so writing and reading have to take turns. A message
        // larger than the socket's buffer goes out in parts, each flush sending more once the
        // other end has been emptied.
        pair.client.flush();
        // Waits only when nothing is there yet, since waitForReadyRead waits for new data and
        // could sit out its second with bytes already at hand.
        if (pair.accepted->bytesAvailable() == 0)
            pair.accepted->waitForReadyRead(1000);
        got += pair.accepted->readAll();
    }
    read(got);
}

void BM_ChannelMessages(benchmark::State &state)
{
    const km::StageJson body = stateOfSize(int(state.range(0)));
    SocketPair pair;
    km::EngineFrameReader reader;
    // The 4 is the length prefix that framing puts before the JSON.
    const qsizetype total = body.compactLength() + 4;
    for (auto _ : state) {
        // The state is built once, but turned into JSON and framed inside the timed loop, so one
        // iteration covers writing, framing, socket, unframing and parsing.
        roundTrip(
            pair, total, [&](QLocalSocket &s) { s.write(km::engineframe::frame(body.toCompactJson())); },
            [&](const QByteArray &bytes) {
                reader.append(bytes);
                QByteArray payload;
                while (reader.next(&payload) == km::EngineFrameReader::Step::Message)
                    benchmark::DoNotOptimize(km::StageJson::parse(payload));
            });
    }
    state.counters["messages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// The larger size is 64 under 256 KiB because a message can end a little over the size asked for:
// entries there take up to 54 bytes with their comma, so it passes the argument by at most 19, and
// with the prefix it stays below 262144. Real time is used because waiting on a socket costs no
// processor time.
BENCHMARK(BM_ChannelMessages)->Arg(1024)->Arg(262144 - 64)->UseRealTime();

void BM_BareSocket(benchmark::State &state)
{
    // Framed once, outside the loop, so what BM_ChannelMessages takes beyond this is the JSON and
    // the framing.
    const QByteArray bytes = km::engineframe::frame(stateOfSize(int(state.range(0))).toCompactJson());
    SocketPair pair;
    for (auto _ : state)
        roundTrip(pair, bytes.size(), [&](QLocalSocket &s) { s.write(bytes); }, [](const QByteArray &b) { benchmark::DoNotOptimize(b); });
    state.counters["messages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareSocket)->Arg(1024)->Arg(262144 - 64)->UseRealTime();

// Where a channel message's time goes: writing the compact JSON and parsing it back.
void BM_StateWrite(benchmark::State &state)
{
    const km::StageJson body = stateOfSize(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(body.toCompactJson());
}
BENCHMARK(BM_StateWrite)->Arg(262144 - 64);

void BM_StateParse(benchmark::State &state)
{
    const QByteArray text = stateOfSize(int(state.range(0))).toCompactJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(km::StageJson::parse(text));
}
BENCHMARK(BM_StateParse)->Arg(262144 - 64);

// Processor time in seconds of a process and everything below it.
double treeCpuSeconds(qint64 pid)
{
    double total = 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The process name stands in parentheses and may itself hold spaces or a bracket, so the
        // split starts after the last one. Field 0 is then the state, the third in proc's own
        // numbering, which puts user time (14) at 11 and system time (15) at 12, both in clock
        // ticks.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            total += (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    // The kernel lists children under the thread that started them, so each thread's list is read.
    // A process that has gone cannot be opened and adds 0.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (children.open(QIODevice::ReadOnly))
            for (const QByteArray &child : children.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    total += treeCpuSeconds(child.trimmed().toLongLong());
    }
    return total;
}

void BM_EnginePictures(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    QTemporaryDir root;
    QFile page(root.filePath(QStringLiteral("index.html")));
    page.open(QIODevice::WriteOnly);
    // The box moves and the background changes on each frame, so no frame is without something to
    // paint. About once a second the page sends its frame count and the time it took, then counts
    // afresh.
    page.write(R"(<!doctype html><html><body style="margin:0"><div id="box" style="position:absolute;width:200px;height:200px;background:#f80"></div>
<script>var n = 0, start = 0;
function step(t) { if (!start) start = t; n++; document.getElementById('box').style.left = (n % 1000) + 'px';
  document.body.style.background = 'rgb(0,0,' + (n % 256) + ')';
  if (t - start >= 1000) { window.kelmarra.send({cmd: 'fps', frames: n, ms: t - start}); n = 0; start = t; }
  requestAnimationFrame(step); }
requestAnimationFrame(step);</script></body></html>)");
    page.close();
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    km::FrameMemory memory;
    const QString shm = fresh("shm");
    // The block and the listening server both exist before the engine starts, as it is handed
    // their names on its command line.
    memory.make(shm, width, height, nullptr);
    QLocalServer server;
    server.listen(fresh("pipe"));
    QProcess engine;
    engine.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/engine/kelmarra-web"));
    engine.setArguments({"--pipe", server.serverName(), "--shm", shm, "--width", QString::number(width), "--height",
                         QString::number(height), "--root", root.path(), "--user-data-dir", root.filePath("data"), "--mute"});
    engine.setStandardErrorFile(QProcess::nullDevice());
    engine.start();
    if (!server.waitForNewConnection(20000)) {
        state.SkipWithError("the engine did not connect");
        return;
    }
    QLocalSocket *socket = server.nextPendingConnection();
    km::EngineFrameReader reader;
    double pageFps = 0;
    // Used both to pass the time and to keep the channel read: each call waits at most 50 ms, then
    // takes the messages that are complete. Those without an fps command fall through, since
    // missing JSON values come back empty.
    auto drain = [&] {
        socket->waitForReadyRead(50);
        reader.append(socket->readAll());
        QByteArray payload;
        while (reader.next(&payload) == km::EngineFrameReader::Step::Message) {
            const QJsonObject m = QJsonDocument::fromJson(payload).object();
            const QJsonObject inner = m.value(QLatin1String("message")).toObject();
            // 60 frames in 1000 ms give 60. The latest report replaces the one before, and the
            // default of 1000 avoids dividing by zero when ms is absent.
            if (inner.value(QLatin1String("cmd")).toString() == QLatin1String("fps"))
                pageFps = inner.value(QLatin1String("frames")).toDouble() * 1000.0 / inner.value(QLatin1String("ms")).toDouble(1000);
        }
    };
    // Keeps the engine's start and the page's loading out of the measured windows, and leaves time
    // for a first fps report.
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 4000)
        drain();
    double pictures = 0, seconds = 0, cpu = 0;
    for (auto _ : state) {
        const std::uint64_t before = km::webframe::loadSequence(*memory.header());
        const double cpuBefore = treeCpuSeconds(engine.processId());
        QElapsedTimer window;
        window.start();
        while (window.elapsed() < 3000)
            drain();
        // Publishing a picture raises the sequence by two, once before the change and once after
        // it, hence the half: from 100 to 460 is 180 pictures, or 60 a second over a 3 s window.
        pictures += double(km::webframe::loadSequence(*memory.header()) - before) / 2;
        seconds += window.elapsed() / 1000.0;
        cpu += treeCpuSeconds(engine.processId()) - cpuBefore;
    }
    // Divided by the time summed here rather than the benchmark's own, so that it matches the
    // windows in which the pictures were counted.
    state.counters["published/s"] = pictures / seconds;
    state.counters["page fps"] = pageFps;
    state.counters["published/page"] = pageFps > 0 ? pictures / seconds / pageFps : 0;
    state.counters["cpu ms/picture"] = pictures > 0 ? cpu * 1000 / pictures : 0;
    // The engine is asked to quit and given 3 s to do so before the frame memory is released.
    socket->write(km::engineframe::frame(R"({"t":"quit"})"));
    socket->flush();
    engine.waitForFinished(3000);
    memory.release();
}
BENCHMARK(BM_EnginePictures)->Args({640, 360})->Args({1280, 720})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// About 200 MB in 50 files, with the pack's manifest.
struct BigPack {
    QTemporaryDir dir;
    QStringList files;
    BigPack()
    {
        QJsonArray entries;
        QByteArray block(4 * 1024 * 1024, '\0');
        for (int i = 0; i < 50; ++i) {
            // New random bytes for each file, so the digests differ. The block's size is a
            // multiple of 4, so filling it as 32-bit numbers leaves no tail.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            const QString name = i == 0 ? QStringLiteral("kelmarra-web") : QStringLiteral("lib/part-%1.bin").arg(i);
            // Opening a file for writing does not create its folder, and lib/ is not there at
            // first.
            QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
            QFile file(dir.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write(block);
            files.append(dir.filePath(name));
            // The digest is taken from the block in memory, the same bytes that were just written.
            entries.append(QJsonObject {{"path", name}, {"sha256", QString::fromLatin1(QCryptographicHash::hash(block, QCryptographicHash::Sha256).toHex())}});
        }
        QFile manifest(dir.filePath(QStringLiteral("pack.json")));
        manifest.open(QIODevice::WriteOnly);
        manifest.write(QJsonDocument(QJsonObject {{"pack", "kelmarra.web"}, {"proto", 1}, {"files", entries}}).toJson());
    }
};

BigPack &bigPack()
{
    // Built on first use, so a run filtered to other benchmarks does not write it, and shared, so
    // both checks below read the same files. The folder is removed when the program ends.
    static BigPack pack;
    return pack;
}

void BM_PackCheck(benchmark::State &state)
{
    BigPack &pack = bigPack();
    for (auto _ : state) {
        const km::EnginePack checked = km::EnginePack::read(pack.dir.path());
        if (!checked.valid)
            state.SkipWithError(checked.error.toUtf8().constData());
    }
    // 50 files of 4 MiB make the 200, so a megabyte here is 1024 x 1024 bytes.
    state.counters["MB/s"] = benchmark::Counter(200.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackCheck)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Sha256sum(benchmark::State &state)
{
    BigPack &pack = bigPack();
    for (auto _ : state) {
        QProcess tool;
        tool.setStandardOutputFile(QProcess::nullDevice());
        // All the files go to one process, so its start is paid once per iteration and counts in
        // the time.
        tool.start(QStringLiteral("sha256sum"), pack.files);
        tool.waitForFinished(-1);
    }
    state.counters["MB/s"] = benchmark::Counter(200.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
// The hashing happens in a child process, whose processor time the benchmark would not count as
// its own, so real time is what compares with BM_PackCheck.
BENCHMARK(BM_Sha256sum)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char **argv)
{
    // Comes before the benchmarks because they ask it for the process id and the program's folder.
    // No event loop is run; the sockets and processes are driven by their waitFor calls.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
