#pragma once
// The screens' controller over real parts, wired as start-up wires them: a show (the demo, or
// one a test builds), the venue stage over it with its book in a folder of the test's, the lamp
// check output, the stage tap and an output at the end of the chain, the player, the trigger
// tap in front of it and the band profiles. Tests change the wiring record before build().

#include "testfiles.h"

#include "app/player.h"
#include "platform/dmxoutput.h"
#include "dmx/nulloutput.h"
#include "show/bandprofiles.h"
#include "show/fixturelibrary.h"
#include "show/loadshow.h"
#include "ui/stagecontroller.h"
#include "ui/stagewiring.h"
#include "ui/uicore/lampcheckoutput.h"
#include "ui/uicore/stagetap.h"
#include "ui/uicore/triggertap.h"
#include "ui/uicore/venue.h"
#include "ui/uicore/venuestage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace km::test {

// Points the per-user folders of this process into a folder of its own, once, so that no test
// reads or fills the machine's (the shows folder is made on first use).
inline void isolateConfig()
{
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("KELMARRA_SHOW_CACHE", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
}

inline QString demoFolder() { return sourceDir() + QStringLiteral("/demo/Demo Night at The Anchor"); }

struct ScreensRig {
    QTemporaryDir dir;
    km::Show written;
    km::Show tonight;
    km::VenueBook book;
    km::FixtureLibrary library;
    km::BandProfiles bands;
    std::unique_ptr<km::DmxOutput> output = std::make_unique<km::NullOutput>();
    std::unique_ptr<ui::StageTap> stageTap;
    std::unique_ptr<ui::LampCheckOutput> lamps;
    std::unique_ptr<ui::VenueStage> venue;
    std::unique_ptr<km::Player> player;
    std::unique_ptr<ui::TriggerTap> tap;
    ui::StageWiring wiring;
    ui::VenueSetup running;
    std::unique_ptr<ui::StageController> controller;
    QString libraryFile; // the fixture library the build ships; empty: none

    // The demo show as a folder of the source tree.
    bool loadDemo()
    {
        const km::LoadedShow loaded = km::loadShow(demoFolder());
        if (!loaded.ok)
            return false;
        useShow(loaded.show, demoFolder());
        return true;
    }

    void useShow(const km::Show &show, const QString &folder)
    {
        written = show;
        tonight = show;
        wiring.showFolder = folder;
        running.showFolder = folder;
        wiring.setup.showFolder = folder;
    }

    // Builds every part over the show and the controller over them. withLamps false leaves
    // out the lamp check output, as a run with nothing plugged in has.
    void build(bool withLamps = true, int fps = 40)
    {
        book.ensureDefault();
        ui::VenueStageSetup setup;
        setup.tonightShow = &tonight;
        setup.writtenShow = &written;
        setup.book = &book;
        setup.bookPath = dir.filePath(QStringLiteral("venues.json"));
        setup.library = &library;
        setup.libraryPath = libraryFile.isEmpty() ? dir.filePath(QStringLiteral("no-library.json")) : libraryFile;
        venue = std::make_unique<ui::VenueStage>(setup);

        stageTap = std::make_unique<ui::StageTap>(output.get());
        lamps = std::make_unique<ui::LampCheckOutput>(stageTap.get(), &tonight);
        const std::vector<int> universes = km::showUniverses(tonight);
        lamps->open(universes, nullptr);
        player = std::make_unique<km::Player>(&tonight, lamps.get(), fps);
        venue->setOutput(lamps.get(), [this] {
            player->reloadRig();
            lamps->setShow();
        }, QList<qint32>(universes.cbegin(), universes.cend()));
        tap = std::make_unique<ui::TriggerTap>(player.get());
        if (!tonight.songs.isEmpty())
            player->armSong(0);

        wiring.show = &tonight;
        wiring.triggerTap = tap.get();
        wiring.lampCheckOutput = withLamps ? lamps.get() : nullptr;
        wiring.venueStage = venue.get();
        wiring.stageTap = stageTap.get();
        wiring.bands = &bands;
        wiring.outputKind = output->name();
        wiring.outputOpen = true;
        wiring.sendHealth = output->sendingFlag();
        wiring.universeCount = int(universes.size());
        wiring.armedIndex = tonight.songs.isEmpty() ? -1 : 0;
        controller = std::make_unique<ui::StageController>(wiring, running);
    }
};

} // namespace km::test
