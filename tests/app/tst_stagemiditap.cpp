#include "kmtest.h"
#include "triggerrecorder.h"
#include "../platform/fakemidifolder.h"
#include "../stage/busrig.h"

#include "app/midiinput.h"
#include "app/miditriggerdecoder.h"
#include "platform/alsarawmidi.h"
#include "stage/stageactivitylog.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"
#include "show/json.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace km;
using namespace km::test;

// The MIDI line as start-up wires it: its tap hands every raw message to the stage input
// before the light trigger decoder, which leaves the stage app's control channel alone.
class TestStageMidiTap : public QObject {
    Q_OBJECT

private slots:
    void controlChannelReachesTheAppBeforeTheLights();
};

void TestStageMidiTap::controlChannelReachesTheAppBeforeTheLights()
{
    FakeMidiFolder folder;
    QVERIFY(folder.addLine(QStringLiteral("midiC1D0")));
    QVERIFY(folder.writeInfo(QStringLiteral("cards"), " 1 [UM1            ]: USB-Audio - UM-ONE\n"));

    QTemporaryDir state;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputSetup setup;
    setup.controlChannel = 1;
    setup.lightTriggerChannel = 2;
    setup.pageNames = {QStringLiteral("intro"), QStringLiteral("vote")};
    setup.appId = QStringLiteral("quiz");
    setup.learnedFolder = state.path();
    setup.controls.append(parseAppControl(parseJson(R"({"kind":"cc","number":7,"action":"app.opacity"})")));
    StageInputHost stageInput;

    std::atomic<int> tapped {0};
    TapOrderRecorder lights;
    lights.tapped = &tapped;
    MidiTriggerDecoder decoder(&lights);
    decoder.setChannel(2);
    decoder.setIgnoredChannel(1);
    MidiInput input(&decoder, std::make_unique<AlsaRawMidiBackend>(folder.devices(), folder.soundInfo()));
    input.setTap([&](const QByteArray &bytes) {
        ++tapped;
        stageInput.feedMidi(bytes);
    });
    QVERIFY(input.open(0, nullptr));
    setup.midiOpen = input.isOpen();
    QVERIFY(stageInput.start(setup, &rig.host));

    const int writer = folder.openWriter(QStringLiteral("midiC1D0"));
    QVERIFY(writer >= 0);
    // The app's opacity on channel 1, then a light cue on channel 2.
    QVERIFY(writeAll(writer, QByteArray::fromHex("B00740C105")));
    QTRY_COMPARE(lights.triggers, QStringList {"cue 5"});
    QTRY_COMPARE(rig.opacities.size(), 1);
    ::close(writer);
    input.close();
    stageInput.stop();

    QCOMPARE(rig.opacities.first().first, 0.5039);
    QList<StageActivityEntry> entries;
    StageBus *bus = rig.host.bus();
    rig.onStage([&entries, bus] { entries = bus->activity().recent(50); });
    QStringList midiLines;
    for (const StageActivityEntry &entry : std::as_const(entries))
        if (entry.source == QLatin1String("midi"))
            midiLines << entry.text + QStringLiteral("  ") + entry.verdict;
    QCOMPARE(midiLines, QStringList {"app.opacity 0.5039  ok"});
    // The stage input had both messages before the decoder saw the cue; the decoder made nothing
    // of the controller on the app's channel.
    QCOMPARE(lights.tappedAtCue, QList<int> {2});
}

KM_TEST(TestStageMidiTap, "tst_stagemiditap")
#include "tst_stagemiditap.moc"
