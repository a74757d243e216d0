// What one typed character of the Art-Net address costs the thread that ticks the show, beside
// one tick of that show.
// - BM_TypedCharacter: the Tonight screen up in the main window over the demo show, which plays
//   its first song's chase from 48 s on its own timer; one key press in the address field,
//   alternately a digit and a backspace: the write to the edited setup, the restart check
//   worked out again and every binding on the setup signal, up to the next drawn frame is not
//   counted (the layouts' polish runs with the frame, as it does for every change).
// - BM_DemoTick: one tick of the same show, playing the same chase.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_tonighttyping

#include "app/player.h"
#include "dmx/nulloutput.h"
#include "show/loadshow.h"
#include "ui/stagecontroller.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/stagetap.h"
#include "ui/uicore/triggertap.h"
#include "ui/uihost.h"

#include "screenbenchmain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace {

const km::LoadedShow &demo()
{
    static const km::LoadedShow loaded = km::loadShow(QStringLiteral(KM_SOURCE_DIR "/demo/Demo Night at The Anchor"));
    return loaded;
}

void press(QQuickWindow *window, int key, const QString &text)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(window, &up);
}

void BM_TypedCharacter(benchmark::State &state)
{
    if (!demo().ok) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    km::Show show = demo().show;
    km::NullOutput output;
    km::ui::StageTap tap(&output);
    km::ui::LampCheckOutput lamps(&tap, &show);
    lamps.open(km::showUniverses(show), nullptr);
    km::Player player(&show, &lamps, 40);
    player.armSong(0);
    km::ui::TriggerTap trigger(&player);
    km::ui::StageWiring wiring;
    wiring.show = &show;
    wiring.triggerTap = &trigger;
    wiring.lampCheckOutput = &lamps;
    wiring.stageTap = &tap;
    wiring.armedIndex = 0;
    wiring.artNetLines = {QStringLiteral("lo  127.0.0.1")};
    km::ui::VenueSetup setup;
    setup.lights = km::ui::LightsPath::ArtNet;
    wiring.setup = setup;
    km::ui::UiHost host(wiring, setup);
    km::ui::UiStartOptions options;
    options.page = QStringLiteral("tonight");
    options.width = 1280;
    options.height = 800;
    QString error;
    if (!host.start(options, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QQuickWindow *window = host.rootWindow();
    auto *field = window->findChild<QQuickItem *>(QStringLiteral("addressField"));
    if (!field) {
        state.SkipWithError("the address field is not on the screen");
        return;
    }
    window->requestActivate();
    field->forceActiveFocus();
    host.controller()->seekTo(48000);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    long long writes = 0;
    QObject::connect(host.controller(), &km::ui::StageController::setupChanged, [&writes] { ++writes; });
    bool digit = true;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        if (digit)
            press(window, Qt::Key_1, QStringLiteral("1"));
        else
            press(window, Qt::Key_Backspace, QString());
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        digit = !digit;
        // The show ticks and the screen draws between two key presses, as between a thumb's.
        QCoreApplication::processEvents();
    }
    // Every press wrote the address: a digit, then nothing again.
    if (writes != state.iterations())
        state.SkipWithError("the key presses did not reach the address");
}
BENCHMARK(BM_TypedCharacter)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_DemoTick(benchmark::State &state)
{
    if (!demo().ok) {
        state.SkipWithError("the demo show did not load");
        return;
    }
    const km::Show show = demo().show;
    km::NullOutput output;
    output.open(km::showUniverses(show), nullptr);
    km::Player player(&show, &output, 40);
    player.setCompileThreads(1);
    player.armSong(0);
    player.playFrom(48000);
    for (auto _ : state)
        player.tick();
}
BENCHMARK(BM_DemoTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return km::bench::runScreenBenchmarks(argc, argv);
}
