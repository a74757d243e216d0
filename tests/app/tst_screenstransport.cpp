#include "kmtest.h"
#include "recordingoutput.h"
#include "screensrig.h"

#include "../ui/venueshow.h"

#include <QSignalSpy>
#include <QTest>

using namespace km::test;
using km::ui::StageController;

namespace {

// The venue show with a per-cue song of three cues (a red wash, the aimed look, the red wash
// again): every cue lights the pars, so a dark frame after it is the player's doing.
km::Show transportShow()
{
    km::Show show = venueShow();
    km::Song song;
    song.songId = QStringLiteral("steps");
    song.title = QStringLiteral("Steps");
    song.songSelect = 3;
    song.triggerMode = QStringLiteral("per_cue");
    for (const char *look : {"wash", "aimed", "wash"}) {
        km::Cue cue = venueCue(0, QLatin1String(look));
        cue.durationMs = 600000; // held well past the test
        song.cues << cue;
    }
    show.songs = {song};
    return show;
}

// The controller over the real chain, its output recording what reaches the wire.
struct Transport {
    ScreensRig rig;
    RecordingOutput *wire = nullptr;

    explicit Transport(bool withLamps = true)
    {
        auto recording = std::make_unique<RecordingOutput>();
        wire = recording.get();
        rig.output = std::move(recording);
        rig.useShow(transportShow(), rig.dir.filePath(QStringLiteral("Transport")));
        rig.build(withLamps);
    }
    ~Transport() { rig.venue.reset(); } // it lets go of the lamp check output, so it goes first

    // The frames of one player tick, by universe.
    QMap<int, QByteArray> tick()
    {
        wire->take();
        rig.player->tick();
        QMap<int, QByteArray> frames;
        for (const RecordedWrite &write : wire->take())
            frames.insert(write.universe, write.frame);
        return frames;
    }
};

QStringList saidWords(const QSignalSpy &said)
{
    QStringList words;
    for (const QList<QVariant> &call : said)
        words << call.constFirst().toString();
    return words;
}

// The universes whose frame has any slot above 0.
QList<int> litUniverses(const QMap<int, QByteArray> &frames)
{
    QList<int> lit;
    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
        if (it->count('\0') != it->size())
            lit << it.key();
    }
    return lit;
}

} // namespace

// The transport's verbs over the player, the venue stage and the lamp check as start-up wires
// them: what they say, and what the next tick puts on the wire.
class TestScreensTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateConfig(); }
    void stepsSayWhatTheyFired();
    void blackoutDarkensWhateverHeldTheLights_data();
    void blackoutDarkensWhateverHeldTheLights();
    void blackoutWithoutAShowSaysSo();
};

void TestScreensTransport::stepsSayWhatTheyFired()
{
    Transport t;
    StageController &stage = *t.rig.controller;
    stage.fireCue(0);
    QSignalSpy said(&stage, &StageController::said);
    stage.nextCue();
    QCOMPARE(stage.cueIndex(), 1);
    stage.previousCue();
    QCOMPARE(stage.cueIndex(), 0);
    stage.play();
    QCOMPARE(saidWords(said), (QStringList {"cue 2 by hand", "cue 1 by hand", "started by hand"}));
}

void TestScreensTransport::blackoutDarkensWhateverHeldTheLights_data()
{
    // What takes hold of the lights, in order: "lamps" (the lamp check), "look" (a held look),
    // "flash" (a flashed light), "calibrate" (a head under calibration).
    QTest::addColumn<QStringList>("holds");
    QTest::newRow("lamp check") << QStringList {"lamps"};
    QTest::newRow("held look") << QStringList {"look"};
    QTest::newRow("flashed light") << QStringList {"flash"};
    QTest::newRow("head under calibration") << QStringList {"calibrate"};
    QTest::newRow("flash during a calibration") << QStringList {"calibrate", "flash"};
    QTest::newRow("look held over the lamp check") << QStringList {"lamps", "look"};
}

void TestScreensTransport::blackoutDarkensWhateverHeldTheLights()
{
    QFETCH(QStringList, holds);
    Transport t;
    StageController &stage = *t.rig.controller;
    stage.setStageSize(10, 7); // a head can be calibrated only on a stage of known size
    stage.fireCue(0);
    QCOMPARE(litUniverses(t.tick()), QList<int> {1}); // the red wash, on the main rig's universe

    QSignalSpy said(&stage, &StageController::said);
    for (const QString &hold : holds) {
        if (hold == QLatin1String("lamps"))
            stage.setLampCheck(true);
        else if (hold == QLatin1String("look"))
            stage.previewLook(QStringLiteral("wash"));
        else if (hold == QLatin1String("flash"))
            stage.flashLight(QStringLiteral("par1"));
        else
            stage.startCalibration(QStringLiteral("main"), QStringLiteral("head1"));
    }
    QCOMPARE(stage.lampCheck(), holds.contains(QLatin1String("lamps")));
    QCOMPARE(stage.calibrating(), holds.contains(QLatin1String("calibrate")));
    QCOMPARE(stage.flashing().isEmpty(), !holds.contains(QLatin1String("flash")));
    QCOMPARE(stage.previewingLook().isEmpty(), !holds.contains(QLatin1String("look")));
    QVERIFY(!litUniverses(t.tick()).isEmpty());
    said.clear();

    stage.blackout();
    const QMap<int, QByteArray> frames = t.tick();
    QCOMPARE(frames.keys(), (QList<int> {1, 3})); // every universe of the show, each all zero
    QCOMPARE(litUniverses(frames), QList<int> {});
    QVERIFY(!stage.lampCheck());
    QVERIFY(stage.previewingLook().isEmpty());
    QVERIFY(stage.flashing().isEmpty());
    QVERIFY(!stage.calibrating());
    QVERIFY(!stage.running());
    QCOMPARE(saidWords(said), QStringList {"blacked out by hand"});
    QCOMPARE(stage.cueIndex(), 0);

    // Dark holds: the resends that follow are as dark.
    QCOMPARE(litUniverses(t.tick()), QList<int> {});
    // And the show carries on by hand from where BLACKOUT left it: Next is the second cue.
    stage.nextCue();
    QCOMPARE(saidWords(said).constLast(), QStringLiteral("cue 2 by hand"));
    QCOMPARE(litUniverses(t.tick()), QList<int> {1});
}

void TestScreensTransport::blackoutWithoutAShowSaysSo()
{
    km::ui::StageWiring wiring; // the run without a show: no trigger surface, nothing plugged in
    StageController stage(wiring, km::ui::VenueSetup());
    QSignalSpy said(&stage, &StageController::said);
    stage.blackout();
    stage.setLampCheck(true);
    QCOMPARE(saidWords(said), (QStringList {"Nothing to black out: no show is loaded.",
                                            "No lights to check: nothing is plugged in."}));
    QVERIFY(!stage.lampCheck());
}

KM_TEST(TestScreensTransport, "tst_screenstransport")
#include "tst_screenstransport.moc"
