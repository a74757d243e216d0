// What the On stage screen costs the thread that ticks the show.
// - BM_LitToFrame: one sample of the rig preview that found new frames (litChanged) to the
//   next frame the stage view has drawn, software backend, for 50, 200 and 500 lights of the
//   festival stage (bound_: the sample and the lights' bindings alone, before drawing);
//   BM_PlayerTick: one player tick of the same rig. The two grow together.
// - BM_TickLateness: the show's first song played for KM_TICK_SECONDS (default 10) through the
//   lamp check and the stage tap, and how late each tick starts against the 25 ms beat (p50,
//   p99): headless (0), with the main window on the stage panel (1), during a drag on the
//   song bar at a move every 4 ms as the page coalesces the seeks (2), and the same drag
//   with one seek per move (3); then the 500-light festival stage with four live cues, headless
//   (4) and with the stage panel up (5).
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_stageview
//   xvfb-run -a -s '-screen 0 1280x900x24' build/bench/bench_stageview

#include "latency.h"
#include "stagerig.h"

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "engine/frames.h"
#include "engine/renderlook.h"
#include "show/loadshow.h"
#include "ui/stagecontroller.h"
#include "ui/stagepreview.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/stagetap.h"
#include "ui/uicore/triggertap.h"
#include "ui/uihost.h"

#include "screenbenchmain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <memory>

namespace {

int runSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("KM_TICK_SECONDS");
    return seconds > 0 ? seconds : 10;
}

// The stage view alone in a window, on a real preview over a tap that is fed by hand.
struct ViewScene {
    km::Show show;
    km::ProfileIndex profiles;
    km::ui::StageTap tap {nullptr};
    std::unique_ptr<km::ui::StagePreview> preview;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> view;
    km::FrameSet lit;
    km::FrameSet dark;
    QString error;

    explicit ViewScene(int fixtures)
    {
        show = km::bench::stageShow(fixtures, 1);
        for (const km::FixtureProfile &profile : std::as_const(show.profiles))
            profiles.insert(profile.profileId, profile);
        dark = km::blankFrames(km::rigUniverses(show.mainRig));
        lit = dark;
        km::writeChannels(km::renderLook(show.looks.first(), show.mainRig, profiles), lit);
        preview = std::make_unique<km::ui::StagePreview>(&tap, &show);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("preview"), preview.get());
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kelmarra/Ui/qml/StageView.qml")));
        view.reset(component.create());
        auto *item = qobject_cast<QQuickItem *>(view.get());
        if (!item) {
            error = component.errorString();
            return;
        }
        window = std::make_unique<QQuickWindow>();
        window->resize(1280, 640);
        item->setParentItem(window->contentItem());
        item->setSize(QSizeF(1280, 640));
        window->show();
    }

    void feed(const km::FrameSet &frames)
    {
        for (auto it = frames.cbegin(); it != frames.cend(); ++it)
            tap.write(it.key(), it.value(), true);
    }
};

void BM_LitToFrame(benchmark::State &state)
{
    ViewScene scene(int(state.range(0)));
    if (!scene.error.isEmpty()) {
        state.SkipWithError(qPrintable(scene.error));
        return;
    }
    bool drawn = false;
    QObject::connect(scene.window.get(), &QQuickWindow::frameSwapped, [&drawn] { drawn = true; });
    QCoreApplication::processEvents();
    bool even = false;
    std::vector<long long> took;
    std::vector<long long> bound;
    for (auto _ : state) {
        state.PauseTiming();
        // The view takes a sample only once it has drawn and rested after the last.
        QElapsedTimer rest;
        rest.start();
        while (scene.view->property("litResting").toBool() && rest.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        scene.feed(even ? scene.lit : scene.dark);
        even = !even;
        drawn = false;
        state.ResumeTiming();
        const long long start = km::bench::steadyNowNs();
        scene.preview->refreshLit();
        bound.push_back(km::bench::steadyNowNs() - start);
        QElapsedTimer guard;
        guard.start();
        while (!drawn && guard.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        took.push_back(drawn ? km::bench::steadyNowNs() - start : -1);
    }
    km::bench::reportLatency(state, took, "");
    // The share that is the sample and the lights' bindings, before anything is drawn.
    km::bench::reportLatency(state, bound, "bound_");
}
BENCHMARK(BM_LitToFrame)->ArgName("lights")->Arg(50)->Arg(200)->Arg(500)->Iterations(200)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_PlayerTick(benchmark::State &state)
{
    const km::Show show = km::bench::stageShow(int(state.range(0)), 1);
    km::NullOutput output;
    output.open(km::showUniverses(show), nullptr);
    km::Player player(&show, &output, 40);
    player.setCompileThreads(1);
    player.armSong(0);
    player.play();
    for (auto _ : state)
        player.tick();
}
BENCHMARK(BM_PlayerTick)->ArgName("lights")->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

// Notes when each tick starts writing: the first universe marks it.
class TickStamps : public km::DmxOutput {
public:
    QString name() const override { return QStringLiteral("stamps"); }
    bool open(const std::vector<int> &universes, QString *) override
    {
        first = universes.empty() ? 0 : universes.front();
        return true;
    }
    void write(int universe, const QByteArray &, bool) override
    {
        if (universe == first)
            stamps.push_back(km::bench::steadyNowNs());
    }
    void close() override {}
    const km::SendWatch *sendingFlag() const override { return nullptr; }

    int first = 0;
    std::vector<long long> stamps;
};

// 4 and 5: the 500-light festival stage instead of the demo, headless and with the stage panel.
enum class Watching { Headless = 0, StagePanel = 1, DragCoalesced = 2, DragEveryMove = 3, BigHeadless = 4, BigPanel = 5 };

void BM_TickLateness(benchmark::State &state)
{
    const auto mode = Watching(state.range(0));
    static const km::LoadedShow demo = km::loadShow(QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor"));
    if (!demo.ok) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    for (auto _ : state) {
        const bool big = mode == Watching::BigHeadless || mode == Watching::BigPanel;
        km::Show show = big ? km::bench::stageShow(500, 4) : demo.show;
        TickStamps stamps;
        km::ui::StageTap tap(&stamps);
        km::ui::LampCheckOutput lamps(&tap, &show);
        const std::vector<int> universes = km::showUniverses(show);
        lamps.open(universes, nullptr);
        km::Player player(&show, &lamps, 40);
        player.armSong(0);
        km::ui::TriggerTap trigger(&player);
        std::unique_ptr<km::ui::UiHost> host;
        if (mode != Watching::Headless && mode != Watching::BigHeadless) {
            km::ui::StageWiring wiring;
            wiring.show = &show;
            wiring.triggerTap = &trigger;
            wiring.lampCheckOutput = &lamps;
            wiring.stageTap = &tap;
            wiring.armedIndex = 0;
            host = std::make_unique<km::ui::UiHost>(wiring, km::ui::VenueSetup());
            km::ui::UiStartOptions options;
            options.page = QStringLiteral("running");
            options.width = 1280;
            options.height = 800;
            QString error;
            if (!host->start(options, &error)) {
                state.SkipWithError(qPrintable(error));
                return;
            }
            // The first song's red/blue chase, 48 s in.
            host->controller()->seekTo(big ? 0 : 48000);
        } else {
            player.playFrom(big ? 0 : 48000);
        }

        // A thumb on the song bar, moving back and forth every 4 ms.
        QTimer mover;
        QQuickItem *scrub = nullptr;
        if (mode == Watching::DragCoalesced || mode == Watching::DragEveryMove) {
            scrub = host->rootWindow()->findChild<QQuickItem *>(QStringLiteral("scrub"));
            if (!scrub) {
                state.SkipWithError("the song bar is not drawn");
                return;
            }
        }
        int step = 0;
        QWindow *window = host ? host->rootWindow() : nullptr;
        const auto at = [scrub](double fraction) {
            return scrub->mapToScene(QPointF(scrub->width() * fraction, scrub->height() / 2));
        };
        mover.setInterval(4);
        mover.setTimerType(Qt::PreciseTimer);
        QObject::connect(&mover, &QTimer::timeout, [&] {
            const double fraction = 0.3 + 0.2 * ((step / 100) % 2 ? 100 - step % 100 : step % 100) / 100.0;
            ++step;
            if (mode == Watching::DragEveryMove) {
                host->controller()->seekTo(fraction * host->controller()->armedSongMs());
                return;
            }
            const QPointF point = at(fraction);
            QMouseEvent move(QEvent::MouseMove, point, point, window->mapToGlobal(point), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(window, &move);
        });
        if (scrub) {
            const QPointF start = at(0.3);
            QMouseEvent press(QEvent::MouseButtonPress, start, start, window->mapToGlobal(start), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            if (mode == Watching::DragCoalesced)
                QCoreApplication::sendEvent(window, &press);
            mover.start();
        }

        // Every seek signals a tick; the controller's own come four times a second.
        int controllerTicks = 0;
        if (host)
            QObject::connect(host->controller(), &km::ui::StageController::tick, [&controllerTicks] { ++controllerTicks; });
        QEventLoop loop;
        QTimer::singleShot(runSeconds() * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        mover.stop();
        std::vector<long long> late;
        for (size_t i = 1; i < stamps.stamps.size(); ++i)
            late.push_back(std::max(0LL, stamps.stamps[i] - stamps.stamps[i - 1] - 25000000LL));
        km::bench::reportLatency(state, late, "late_");
        state.counters["ticks"] = double(stamps.stamps.size());
        if (scrub) {
            state.counters["moves"] = step;
            state.counters["seeks"] = std::max(0, controllerTicks - runSeconds() * 4);
        }
        host.reset();
    }
}
BENCHMARK(BM_TickLateness)->ArgName("watching")->DenseRange(0, 5)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return km::bench::runScreenBenchmarks(argc, argv);
}
