// What the show check and the app controls on Tonight cost the thread that ticks the show, with
// the real stage bus, stage input and controller over a copy of the stage-app test show whose app
// has 91 controls (100 MIDI rows), both panels in a 1280x800 scrolled window:
// - BM_CheckChangedRedraw: the app's index.html taken away or put back, so one tile turns red
//   or back; main-thread CPU from the check's refresh that finds it (its own look on disk
//   included) to the next drawn frame, and the share spent before drawing ("bound").
// - BM_MidiChangedRedraw: one midiChanged with 100 rows (a row starting or stopping to wait);
//   main-thread CPU from the call to the next drawn frame, and the share before drawing.
// - BM_PlayerTick: one tick of the demo show, the figure the two above are read against.
// - BM_CheckChangedAtRest: how often checkChanged comes in 10 s when nothing changes.
// - BM_LearnClick: a press on the "Reload" row to the first frame drawn with it waiting, wall
//   time and main-thread CPU, idle (Arg 0) and while tests/peers/osc_flood.py sends that many
//   OSC packets a second from an allowed sender to the stage input. The flood runs only inside
//   a network namespace of the caller's own (loopback the only interface):
//     unshare -rn sh -c 'ip link set lo up; build/bench/bench_showcheckpanel'
// Offscreen, drawn in software.

#include "../tests/ui/stageappsetups.h"
#include "latency.h"
#include "screenbenchmain.h"

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "show/loadshow.h"
#include "show/stageappfolder.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "ui/stageappcontroller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QNetworkInterface>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <ctime>
#include <memory>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

namespace {

constexpr int kFloodSeconds = 12;
constexpr int kControls = 91; // with the 2 pages and the 7 fixed rows: 100 rows
const QString kFixture = QStringLiteral(KM_SOURCE_DIR "/tests/data/shows/stage-app");
const QString kDemo = QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor");

// Tonight's two panels as the page holds them: in a scrolled sheet, the controls in view.
const char *kWindow = R"(
import QtQuick
import QtQuick.Layouts
import Kelmarra.Ui
Window {
    width: 1280; height: 800; visible: true; color: Theme.bg
    Flickable {
        objectName: "scroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: sheet.implicitHeight
        clip: true
        ColumnLayout {
            id: sheet
            width: parent.width
            spacing: Theme.pad
            ShowCheckPanel { objectName: "check"; Layout.fillWidth: true }
            AppControlsPanel { objectName: "controls"; Layout.fillWidth: true }
        }
    }
}
)";

double threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// The only network interface is loopback: a namespace of the caller's own.
bool ownNetwork()
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    return all.size() == 1 && all.constFirst().flags().testFlag(QNetworkInterface::IsLoopBack);
}

int freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QQuickItem *under(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = under(child, name))
            return found;
    }
    return nullptr;
}

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct PanelRig {
    QTemporaryDir dir;
    QString show;
    km::LoadedShow loaded;
    km::StageHost stage;
    km::StageInputHost input;
    km::ui::StageAppController controller;
    QQmlPropertyMap stub; // "stage", with the controller as its "app"
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
    int oscPort = 0;
    QString error;
    bool drawn = false;

    // A copy of the fixture whose app has kControls controls, its bus and stage input (OSC on
    // when asked, from 127.0.0.1 only), and the panels drawn.
    bool start(bool osc)
    {
        show = dir.filePath(QStringLiteral("show"));
        QDir().mkpath(show + QStringLiteral("/assets/quiz"));
        for (const char *name : {"bundle.json", "assets/quiz/index.html"})
            QFile::copy(kFixture + QLatin1Char('/') + QLatin1String(name), show + QLatin1Char('/') + QLatin1String(name));
        QJsonObject manifest = readJson(kFixture + QStringLiteral("/assets/quiz/manifest.json"));
        QJsonArray controls;
        for (int i = 0; i < kControls; ++i)
            controls.append(QJsonObject {{"id", QStringLiteral("c%1").arg(i)}, {"kind", "button"}});
        manifest.insert(QStringLiteral("controls"), controls);
        if (!writeJson(show + QStringLiteral("/assets/quiz/manifest.json"), manifest))
            return fail(QStringLiteral("cannot write the manifest"));
        loaded = km::loadShow(show);
        if (!loaded.ok)
            return fail(QStringLiteral("the show copy does not load"));
        const km::StageAppFolder found = km::readStageAppFolder(loaded.show.stageApp, loaded.folder);
        const km::StageBusSetup bus = km::test::stageBusSetupFor(loaded, found);
        if (!stage.start(bus, &loaded.show))
            return fail(QStringLiteral("the stage bus did not start"));
        km::StageInputSetup in = km::test::stageInputSetupFor(loaded.show, found, dir.filePath(QStringLiteral("st")));
        in.midiOpen = true;
        if (osc) {
            oscPort = freeUdpPort();
            in.osc.enabled = true;
            in.osc.port = oscPort;
            in.osc.interfaceAddress = QStringLiteral("127.0.0.1");
            in.osc.allowedSenders = {QStringLiteral("127.0.0.1")};
        }
        if (!input.start(in, &stage) || (osc && !input.oscListening()))
            return fail(QStringLiteral("the stage input did not start: ") + input.oscError());
        km::ui::StageAppWiring wiring;
        wiring.show = &loaded.show;
        wiring.stageHost = &stage;
        wiring.inputHost = &input;
        wiring.showFolder = loaded.folder;
        wiring.appFolder = QDir(loaded.folder).absoluteFilePath(loaded.show.stageApp.folder);
        wiring.appFolderFacts = found;
        wiring.midiOpen = true;
        controller.attach(wiring);
        if (controller.midiRows().size() != kControls + 9)
            return fail(QStringLiteral("%1 rows, not %2").arg(controller.midiRows().size()).arg(kControls + 9));

        stub.insert(QStringLiteral("app"), QVariant::fromValue(static_cast<QObject *>(&controller)));
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("stage"), &stub);
        QQmlComponent component(&engine);
        component.setData(kWindow, QUrl::fromLocalFile(QStringLiteral("/bench/showcheckpanel.qml")));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow *>(root.get());
        if (!window)
            return fail(component.errorString());
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { drawn = true; });
        spin(1500);
        // The controls at the top of the view.
        QQuickItem *scroll = under(window->contentItem(), QStringLiteral("scroll"));
        QQuickItem *panel = under(window->contentItem(), QStringLiteral("controls"));
        scroll->setProperty("contentY", panel->y());
        spin(300);
        return true;
    }

    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    // Waits for the next drawn frame; false after two seconds without one.
    bool waitDrawn()
    {
        QElapsedTimer guard;
        guard.start();
        while (!drawn && guard.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return drawn;
    }

    void click(QQuickItem *item)
    {
        const QPointF at = item->mapToScene(QPointF(item->width() / 4, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, window->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &release);
    }
};

void BM_CheckChangedRedraw(benchmark::State &state)
{
    PanelRig rig;
    if (!rig.start(false)) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    const QString page = rig.show + QStringLiteral("/assets/quiz/index.html");
    const QString aside = rig.dir.filePath(QStringLiteral("index.html"));
    // Only a change found by this loop's own call is timed: one the check timer finds first
    // has no start to time from.
    bool inCall = false;
    int changed = 0; // 0 none yet, 1 found by the call below, 2 by the timer
    QObject::connect(&rig.controller, &km::ui::StageAppController::checkChanged, &rig.controller,
                     [&] { changed = inCall ? 1 : 2; });
    std::vector<long long> took;
    std::vector<long long> bound;
    bool away = false;
    for (auto _ : state) {
        state.PauseTiming();
        changed = 0;
        away ? QFile::rename(aside, page) : QFile::rename(page, aside);
        away = !away;
        QElapsedTimer guard;
        guard.start();
        double before = 0;
        while (changed == 0 && guard.elapsed() < 3000) {
            spin(20);
            if (changed)
                break;
            rig.drawn = false;
            inCall = true;
            before = threadCpuNs();
            rig.controller.refreshCheck();
            inCall = false;
        }
        state.ResumeTiming();
        if (changed != 1) {
            took.push_back(-1);
            continue;
        }
        bound.push_back((long long)(threadCpuNs() - before));
        rig.waitDrawn();
        took.push_back(rig.drawn ? (long long)(threadCpuNs() - before) : -1);
    }
    state.counters["timed"] = double(std::count_if(took.begin(), took.end(), [](long long t) { return t >= 0; }));
    km::bench::reportLatency(state, took, "cpu_");
    km::bench::reportLatency(state, bound, "bound_cpu_");
}
BENCHMARK(BM_CheckChangedRedraw)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MidiChangedRedraw(benchmark::State &state)
{
    PanelRig rig;
    if (!rig.start(false)) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    // A row starting to wait and stopping: one midiChanged each, with every row read again.
    const QString key = QStringLiteral("app.reload");
    bool waiting = false;
    std::vector<long long> took;
    std::vector<long long> bound;
    for (auto _ : state) {
        state.PauseTiming();
        spin(50);
        rig.drawn = false;
        state.ResumeTiming();
        const double before = threadCpuNs();
        waiting ? rig.controller.cancelLearn() : rig.controller.beginLearn(key);
        waiting = !waiting;
        bound.push_back((long long)(threadCpuNs() - before));
        rig.waitDrawn();
        took.push_back(rig.drawn ? (long long)(threadCpuNs() - before) : -1);
    }
    km::bench::reportLatency(state, took, "cpu_");
    km::bench::reportLatency(state, bound, "bound_cpu_");
    state.counters["rows"] = double(rig.controller.midiRows().size());
}
BENCHMARK(BM_MidiChangedRedraw)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlayerTick(benchmark::State &state)
{
    const km::LoadedShow demo = km::loadShow(kDemo);
    if (!demo.ok) {
        state.SkipWithError("the demo show does not load");
        return;
    }
    km::NullOutput output;
    output.open(km::showUniverses(demo.show), nullptr);
    km::Player player(&demo.show, &output, 40);
    player.setCompileThreads(1);
    player.armSong(0);
    player.play();
    for (auto _ : state)
        player.tick();
}
BENCHMARK(BM_PlayerTick)->Unit(benchmark::kMicrosecond);

void BM_CheckChangedAtRest(benchmark::State &state)
{
    PanelRig rig;
    if (!rig.start(false)) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    int changes = 0;
    int frames = 0;
    QObject::connect(&rig.controller, &km::ui::StageAppController::checkChanged, [&changes] { ++changes; });
    QObject::connect(rig.window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    for (auto _ : state)
        spin(10000);
    state.counters["check_changed"] = double(changes);
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_CheckChangedAtRest)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LearnClick(benchmark::State &state)
{
    const int rate = int(state.range(0));
    if (rate > 0 && !ownNetwork()) {
        state.SkipWithError("the OSC flood runs only inside a network namespace of its own (unshare -rn)");
        return;
    }
    PanelRig rig;
    if (!rig.start(rate > 0)) {
        state.SkipWithError(qPrintable(rig.error));
        return;
    }
    const QString key = QStringLiteral("app.reload");
    QQuickItem *row = under(rig.window->contentItem(), QStringLiteral("midiRow:") + key);
    if (!row) {
        state.SkipWithError("no Reload row");
        return;
    }
    QProcess flood;
    if (rate > 0) {
        flood.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(KM_SOURCE_DIR "/tests/peers/osc_flood.py"), QString::number(rig.oscPort),
                     QString::number(rate), QString::number(kFloodSeconds)});
        if (!flood.waitForStarted()) {
            state.SkipWithError("osc_flood.py did not start");
            return;
        }
        spin(1000);
    }
    std::vector<long long> took;
    std::vector<long long> cpu;
    for (auto _ : state) {
        state.PauseTiming();
        if (!rig.controller.learning().isEmpty())
            rig.controller.cancelLearn();
        spin(100);
        rig.drawn = false;
        state.ResumeTiming();
        const long long start = km::bench::steadyNowNs();
        const double before = threadCpuNs();
        rig.click(row);
        rig.waitDrawn();
        const bool waiting = rig.controller.learning() == key;
        took.push_back(rig.drawn && waiting ? km::bench::steadyNowNs() - start : -1);
        cpu.push_back(rig.drawn && waiting ? (long long)(threadCpuNs() - before) : -1);
    }
    if (rate > 0) {
        // The flood outlasts the clicks; what it says it sent shows it ran at the rate asked.
        const bool finished = flood.waitForFinished((kFloodSeconds + 5) * 1000);
        const QList<QByteArray> said = flood.readAllStandardOutput().split(' ');
        state.counters["osc_sent"] = finished && said.size() > 1 ? said.at(1).toDouble() : -1.0;
        if (!finished)
            flood.kill();
    }
    km::bench::reportLatency(state, took, "wall_");
    km::bench::reportLatency(state, cpu, "cpu_");
}
BENCHMARK(BM_LearnClick)->ArgName("osc_per_s")->Arg(0)->Arg(1000)->Iterations(40)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return km::bench::runScreenBenchmarks(argc, argv);
}
