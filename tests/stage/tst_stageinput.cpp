/*
 * Drives a StageInputHost against a running bus in a BusRig and checks what MIDI bytes and OSC
 * messages turn into. A test fills a StageInputSetup, starts the rig, then starts the host on the
 * rig's StageHost, because the host refuses one that has no bus. Bytes go in through feedMidi,
 * often from a foreign thread, are read on a thread the host owns and come out as commands on the
 * stage thread. Results therefore arrive late, and the tests poll for them in the rig's records,
 * the bus's health and activity log, or the host's signals. That nothing more happens is checked
 * after a settle or a short wait.
 */
#include "kmtest.h"
#include "busrig.h"
#include "oscpackets.h"
#include "stagefolder.h"

#include "show/json.h"
#include "stage/stageinput.h"
#include "stage/stageinputhost.h"
#include "stage/stageinputsetup.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <thread>

using namespace km;
using namespace km::test;

namespace {

// The app Quiz of the bus rig, its control map on channel 1 with cc 7 on the opacity, light
// triggers on channel 2.
StageInputSetup inputSetup(const QString &folder, const QStringList &entries = {})
{
    StageInputSetup setup;
    setup.controlMapPresent = true;
    // MIDI counts channels from 0 in the low half of the status byte. In the byte strings below,
    // B0, 90 and C0 are therefore channel 1, the controls', while B1 and 91 are channel 2, the
    // lights'.
    setup.controlChannel = 1;
    setup.controlChannelGiven = true;
    setup.lightTriggerChannel = 2;
    setup.pageNames = {QStringLiteral("intro"), QStringLiteral("vote")};
    setup.controlIds = {QStringLiteral("fog")};
    setup.appId = QStringLiteral("quiz");
    // Learned controls are saved in this folder as stage-controls.json, so a test passes a fresh
    // temporary one to begin with nothing learned.
    setup.learnedFolder = folder;
    setup.midiOpen = true;
    // The opacity entry goes in first whatever the caller adds, so cc 7 stays usable beside the
    // extra entries, which are JSON texts of the same shape.
    QStringList all = {QStringLiteral(R"({"kind":"cc","number":7,"action":"app.opacity"})")};
    all += entries;
    for (const QString &entry : all)
        setup.controls.append(parseAppControl(parseJson(entry.toUtf8())));
    return setup;
}

// Everything the host said, in order: "learned key kind number", "refused sentence", and the
// activity lines as "level: text".
struct HostEar {
    QStringList heard;
    explicit HostEar(StageInputHost &host)
    {
        // The host is the context object too: a signal emitted on another thread is queued to the
        // host's own thread, so heard is touched by one thread only and grows while the test runs
        // its event loop. The lambdas hold this, so an ear must not be copied or moved.
        QObject::connect(&host, &StageInputHost::learned, &host, [this](const QString &key, const QString &kind, int n) {
            heard << QStringLiteral("learned %1 %2 %3").arg(key, kind).arg(n);
        });
        QObject::connect(&host, &StageInputHost::learnRefused, &host,
                         [this](const QString &sentence) { heard << QStringLiteral("refused ") + sentence; });
        QObject::connect(&host, &StageInputHost::activity, &host, [this](const QString &text, const QString &level) {
            heard << level + QStringLiteral(": ") + text;
        });
    }
};

// Bytes fed from a thread of its own, as the system's MIDI callback would.
void feedFromAnotherThread(StageInputHost &host, const QByteArray &bytes)
{
    // The join keeps the captured reference good and the order fixed: two calls in a row hand over
    // their bytes in sequence. It only proves that feedMidi has returned, not that the bytes have
    // been read, so callers still have to poll.
    std::thread feeder([&host, bytes] { host.feedMidi(bytes); });
    feeder.join();
}

StageJson busHealth(BusRig &rig)
{
    // The lambda runs on the stage thread and writes into this local, which is only sound because
    // onStage waits for it to finish.
    StageJson health;
    StageBus *bus = rig.host.bus();
    rig.onStage([&health, bus] { health = bus->buildHealth(); });
    return health.value(QStringLiteral("midi"));
}

// The activity log's lines of one source label.
QStringList busLog(BusRig &rig, const QString &source)
{
    // Text and verdict are joined by two blanks, as in "app.opacity 1  ok". The fifty entries are
    // counted before the source is compared, so lines of other sources use up places too.
    QStringList lines;
    StageBus *bus = rig.host.bus();
    rig.onStage([&lines, bus, source] {
        for (const StageActivityEntry &entry : bus->activity().recent(50))
            if (entry.source == source)
                lines << entry.text + QStringLiteral("  ") + entry.verdict;
    });
    return lines;
}

} // namespace

// Qt Test runs the slots one by one in the order declared here. Each test builds its own folder,
// rig and host, so none depends on what an earlier one left behind.
class TestStageInput : public QObject {
    Q_OBJECT

private slots:
    void midiControlReachesTheBus();
    void learnOnTheRealHost();
    void learnRefusedOnTheTriggerChannelGoesOn();
    void failedSaveIsWarnedAndTheRunKeepsIt();
    void unknownActionWarnedOnce();
    void refusesToStartWithNothingToDo();
    void oscAloneAndItsRefusal();
    void healthSaysClosedWhenTheLineIsNot();
    void secondStartReplacesTheFirst();
    void commandsWaitingForTheBusAreBounded();
    void commandsCountWhenTheInputReadThem_data();
    void commandsCountWhenTheInputReadThem();
    void bytesWaitingForTheThreadAreBounded();
    void feedRacingStop();
};

void TestStageInput::midiControlReachesTheBus()
{
    QTemporaryDir dir;
    // The order of the locals matters: destroyed in reverse, the host goes before the rig whose
    // bus it sends to, and the folder it saves in goes last.
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    QVERIFY(host.start(inputSetup(dir.path()), &rig.host));
    QVERIFY(host.running());
    QVERIFY(host.midiLive());
    QCOMPARE(host.midiControlChannel(), 1);
    QVERIFY(!host.oscListening());
    QVERIFY(host.oscError().isEmpty());
    QCOMPARE(host.controlMap().size(), 2 + 7 + 1);

    // Split anywhere, running status, a clock byte in the middle; channel 2 is the lights'.
    feedFromAnotherThread(host, QByteArray::fromHex("B0 07"));
    // The 40 completes B0 07 40, and 64 / 127 is logged as 0.5039. F8 leaves the running status in
    // force, so 07 7F is cc 7 on channel 1 again, and 127 / 127 is 1. B1 07 10 is on channel 2 and
    // adds no opacity, which leaves two.
    feedFromAnotherThread(host, QByteArray::fromHex("40 F8 07 7F B1 07 10"));
    QTRY_COMPARE(rig.opacities.size(), 2);
    QCOMPARE(busLog(rig, QStringLiteral("midi")), (QStringList {"app.opacity 0.5039  ok", "app.opacity 1  ok"}));
    QCOMPARE(rig.opacities.first().first, 0.5039);
    const StageJson midi = busHealth(rig);
    QCOMPARE(midi.value(QStringLiteral("open")).toBool(), true);
    QCOMPARE(midi.value(QStringLiteral("control_channel")).toInt(), 1);
    QCOMPARE(midi.value(QStringLiteral("learned")).toInt(), 0);
    host.stop();
    QVERIFY(!host.running());
    QVERIFY(!host.midiLive());
}

void TestStageInput::learnOnTheRealHost()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    HostEar ear(host);
    QVERIFY(host.start(inputSetup(dir.path()), &rig.host));
    // The setup names only the pages intro and vote, so there is no such row to learn.
    QVERIFY(!host.beginLearn(QStringLiteral("page:nowhere")));
    QVERIFY(host.beginLearn(QStringLiteral("show.start")));
    // Note on, channel 1, note 0x24 = 36, velocity 100. The learner keeps the kind and the number,
    // not the velocity.
    feedFromAnotherThread(host, QByteArray::fromHex("90 24 64"));
    QTRY_COMPARE(ear.heard.size(), 2);
    QCOMPARE(ear.heard, (QStringList {"learned show.start note 36", "info: learned Start on note 36"}));
    QCOMPARE(host.learnedCount(), 1);
    QTRY_COMPARE(busHealth(rig).value(QStringLiteral("learned")).toInt(), 1);
    const StageJson saved = StageJson::parse(readFileBytes(dir.filePath(QStringLiteral("stage-controls.json"))));
    QCOMPARE(QString::fromUtf8(saved.value(QStringLiteral("entries")).toCompactJson()),
             QStringLiteral(R"([{"key":"show.start","kind":"note","number":36}])"));

    // Learned: the pad now starts the show, through the bus.
    feedFromAnotherThread(host, QByteArray::fromHex("90 24 64"));
    // One line for two presses: the first was used up by the learning and never became a command.
    QTRY_COMPARE(busLog(rig, QStringLiteral("midi")), QStringList {"show.start  ok"});

    // Resets change the count without a health report.
    QCOMPARE(host.resetAllLearn(), 1);
    QCOMPARE(host.learnedCount(), 0);
    rig.settle();
    QCOMPARE(busHealth(rig).value(QStringLiteral("learned")).toInt(), 1);
    // The key has nothing learned any more, so there is nothing to reset and the answer is false.
    QVERIFY(!host.resetLearn(QStringLiteral("show.start")));
}

void TestStageInput::learnRefusedOnTheTriggerChannelGoesOn()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    HostEar ear(host);
    QVERIFY(host.start(inputSetup(dir.path()), &rig.host));
    QVERIFY(host.beginLearn(QStringLiteral("control:fog")));
    feedFromAnotherThread(host, QByteArray::fromHex("91 24 64")); // a pad on the lights' channel 2
    const QString sentence = QStringLiteral(
        "that control is on MIDI channel 2, which is the light trigger channel; move it to channel 1 and try again");
    QTRY_COMPARE(ear.heard, (QStringList {"refused " + sentence, "warn: " + sentence}));
    feedFromAnotherThread(host, QByteArray::fromHex("92 24 64")); // channel 3: dropped by the parser
    feedFromAnotherThread(host, QByteArray::fromHex("B0 15 01"));
    // Two lines from the refusal and two from the success. The note on channel 3 adds none, and
    // the refusal has left the learning under way, so no second beginLearn is needed. B0 15 01 is
    // cc 0x15 = 21.
    QTRY_COMPARE(ear.heard.size(), 4);
    QCOMPARE(ear.heard.at(2), QStringLiteral("learned control:fog cc 21"));
    QCOMPARE(ear.heard.at(3), QStringLiteral("info: learned Control: fog on cc 21"));
}

void TestStageInput::failedSaveIsWarnedAndTheRunKeepsIt()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("state"));
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    HostEar ear(host);
    QVERIFY(host.start(inputSetup(folder), &rig.host));
    // A plain file takes the folder's name, so nothing can be written beneath that path and each
    // save from here on fails.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(writeFileBytes(folder, "in the way"));
    QVERIFY(host.beginLearn(QStringLiteral("show.stop")));
    // A program change has a single data byte, so C0 05 is a whole message.
    feedFromAnotherThread(host, QByteArray::fromHex("C0 05"));
    QTRY_COMPARE(ear.heard.size(), 3);
    QVERIFY2(ear.heard.at(2).startsWith(QStringLiteral("warn: the learned MIDI controls could not be saved (")),
             qPrintable(ear.heard.at(2)));
    QVERIFY(ear.heard.at(2).endsWith(QStringLiteral("); they last until the player stops")));
    QCOMPARE(host.learnedCount(), 1);
    feedFromAnotherThread(host, QByteArray::fromHex("C0 05"));
    QTRY_COMPARE(busLog(rig, QStringLiteral("midi")), QStringList {"show.stop  ok"});
    // The reset itself succeeds, since it works on what is held in memory; the failed save only
    // shows as one more warning.
    QCOMPARE(host.resetLearn(QStringLiteral("show.stop")), true);
    QTRY_COMPARE(ear.heard.size(), 4);
    QVERIFY(ear.heard.at(3).startsWith(QStringLiteral("warn: the learned MIDI controls could not be saved (")));
}

void TestStageInput::unknownActionWarnedOnce()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    HostEar ear(host);
    QVERIFY(host.start(inputSetup(dir.path(), {R"({"kind":"note","number":1,"action":"lasers"})",
                                               R"({"kind":"note","number":2,"action":"lasers"})",
                                               R"({"kind":"note","number":3,"action":"ping"})"}),
                       &rig.host));
    // Four presses, two warnings: notes 1, 2 and 1 again all ask for "lasers", note 3 for "ping".
    // The warning is kept per action name, not per entry or per press.
    feedFromAnotherThread(host, QByteArray::fromHex("90 01 64 90 02 64 90 01 64 90 03 64"));
    QTRY_COMPARE(ear.heard.size(), 2);
    // A surplus warning would come late, so it gets time to arrive before the list is compared.
    QTest::qWait(50);
    QCOMPARE(ear.heard, (QStringList {"warn: the app's control map asks for \"lasers\", which this player does not know",
                                      "warn: the app's control map asks for \"ping\", which this player does not know"}));
    QVERIFY(busLog(rig, QStringLiteral("midi")).isEmpty());
}

void TestStageInput::refusesToStartWithNothingToDo()
{
    QTemporaryDir dir;
    StageInputHost host;
    StageHost noBus;
    QVERIFY(!host.start(inputSetup(dir.path()), &noBus));
    QVERIFY(!host.start(inputSetup(dir.path()), nullptr));

    BusRig rig;
    QVERIFY(rig.start());
    StageInputSetup silent = inputSetup(dir.path());
    // Channel 0 means no MIDI control, and OSC is not enabled either, so the host has nothing to
    // listen for. The calls that follow show that a host which is not running takes bytes and
    // questions and answers with false, zero or an empty map.
    silent.controlChannel = 0;
    QVERIFY(!host.start(silent, &rig.host));
    QVERIFY(!host.running());
    host.feedMidi(QByteArray::fromHex("B0 07 40"));
    QVERIFY(!host.beginLearn(QStringLiteral("show.start")));
    host.cancelLearn();
    QCOMPARE(host.learnedCount(), 0);
    QCOMPARE(host.resetAllLearn(), 0);
    QVERIFY(!host.resetLearn(QStringLiteral("show.start")));
    QVERIFY(host.controlMap().isEmpty());
    rig.settle();
    QVERIFY(rig.opacities.isEmpty());
    host.stop();
}

void TestStageInput::oscAloneAndItsRefusal()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    HostEar ear(host);
    StageInputSetup setup = inputSetup(dir.path());
    setup.controlChannel = 0;
    setup.osc.enabled = true; // neither an interface nor senders
    // The start succeeds although OSC is refused: the host runs, and the reason is kept in
    // oscError and said once as a warning.
    QVERIFY(host.start(setup, &rig.host));
    QVERIFY(host.running());
    QVERIFY(!host.midiLive());
    QVERIFY(!host.oscListening());
    QCOMPARE(host.oscPort(), 0);
    const QString refusal = QStringLiteral("OSC needs either an interface to listen on or a list of senders to accept; it "
                                           "will not listen to every address from everybody");
    QCOMPARE(host.oscError(), refusal);
    QTRY_COMPARE(ear.heard, QStringList {"warn: " + refusal});
    const StageJson midi = busHealth(rig);
    // The fallbacks are chosen to differ from the expected values, so a field absent from the
    // health fails here instead of passing by default.
    QCOMPARE(midi.value(QStringLiteral("open")).toBool(true), false);
    QCOMPARE(midi.value(QStringLiteral("learned")).toInt(-1), 0);
    // The rows are there for the screens all the same.
    QVERIFY(!host.controlMap().isEmpty());
    host.stop();
    QCOMPARE(host.oscError(), refusal); // kept until the next start
}

void TestStageInput::healthSaysClosedWhenTheLineIsNot()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    StageInputSetup setup = inputSetup(dir.path());
    setup.controlChannel = 5;
    // This flag only reaches the health report: midiLive stays true, because the control channel
    // alone decides that.
    setup.midiOpen = false;
    QVERIFY(host.start(setup, &rig.host));
    QVERIFY(host.midiLive());
    QCOMPARE(host.midiControlChannel(), 5);
    const StageJson midi = busHealth(rig);
    QCOMPARE(midi.value(QStringLiteral("open")).toBool(true), false);
    QCOMPARE(midi.value(QStringLiteral("control_channel")).toInt(), 5);
}

void TestStageInput::secondStartReplacesTheFirst()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    QVERIFY(host.start(inputSetup(dir.path()), &rig.host));
    QVERIFY(host.beginLearn(QStringLiteral("show.start")));
    QVERIFY(host.start(inputSetup(dir.path()), &rig.host));
    // A new stage input: no learning under way, the map read afresh.
    feedFromAnotherThread(host, QByteArray::fromHex("B0 07 00"));
    // Had the first start's learning lasted, this cc would have been learned for show.start;
    // instead it goes out as opacity 0 / 127 = 0.
    QTRY_COMPARE(busLog(rig, QStringLiteral("midi")), QStringList {"app.opacity 0  ok"});
    QCOMPARE(host.learnedCount(), 0);
    host.stop();
    host.stop();
}

void TestStageInput::commandsWaitingForTheBusAreBounded()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    HostEar ear(host);
    QVERIFY(host.start(inputSetup(dir.path()), &rig.host));
    // The stage thread stuck in something long: what the stage input sends meanwhile waits.
    QSemaphore stuck;
    QSemaphore release;
    QMetaObject::invokeMethod(rig.host.bus(), [&] { stuck.release(); release.acquire(); }, Qt::QueuedConnection);
    // Waits until the stage thread is really inside the lambda; before that it could still take
    // commands and the count below would not hold.
    QVERIFY(stuck.tryAcquire(1, 30000));
    // All messages go in as one feed, so the bound on waiting feeds plays no part and only the
    // bound on commands is met.
    QByteArray bytes;
    for (int i = 0; i < StageInput::MaxCommandsInFlight + 100; ++i)
        bytes += QByteArray::fromHex("B00740");
    host.feedMidi(bytes);
    // A hundred commands are dropped but one warning is given, at the first drop, hence the count
    // of 1 in its text.
    QTRY_COMPARE(ear.heard.size(), 1);
    QCOMPARE(ear.heard.first(), QStringLiteral("warn: the stage app is not keeping up; 1 command(s) from OSC and MIDI "
                                               "dropped so far"));
    // The whole run read before the bus wakes: a question to the input's thread waits behind
    // it. A bus that drains while the run is still being read takes the commands read after.
    host.learnedCount();
    release.release();
    rig.settle();
    QCOMPARE(rig.acks().size(), StageInput::MaxCommandsInFlight);
    // Once the bus has caught up, commands flow again.
    host.feedMidi(QByteArray::fromHex("B00740"));
    QTRY_COMPARE(rig.acks().size(), StageInput::MaxCommandsInFlight + 1);
}

void TestStageInput::commandsCountWhenTheInputReadThem_data()
{
    QTest::addColumn<bool>("overOsc");
    QTest::newRow("the MIDI control map") << false;
    QTest::newRow("OSC") << true;
}

// A desk or a controller keeping to its rate is not refused for a stage thread that was held up
// meanwhile: each command counts when the stage input read it.
void TestStageInput::commandsCountWhenTheInputReadThem()
{
    QFETCH(bool, overOsc);
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    rig.followMonotonicClock();
    StageInputSetup setup = inputSetup(dir.path());
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    if (overOsc) {
        // Binding to port 0 makes the system pick a free port. The probe closes at the end of this
        // block, which frees the number for the host to bind.
        QUdpSocket probe;
        QVERIFY(probe.bind(loopback, 0));
        setup.osc.enabled = true;
        setup.osc.port = probe.localPort();
        setup.osc.interfaceAddress = loopback.toString();
        setup.osc.allowedSenders = {loopback.toString()};
    }
    StageInputHost host;
    QVERIFY(host.start(setup, &rig.host));
    QVERIFY2(!overOsc || host.oscListening(), qPrintable(host.oscError()));
    QUdpSocket desk;
    QVERIFY(desk.bind(loopback, 0));

    rig.holdStage();
    // 44 commands at least 50 ms apart: within one sender's twenty a second, and four more than
    // its bucket holds when they all reach the bus at once.
    const int sent = 44;
    // The MIDI value is i itself, 0 to 43, so it stays below 0x80 and is a valid data byte. With
    // 50 ms a turn the stage is held for at least 2.2 seconds.
    for (int i = 0; i < sent; ++i) {
        if (overOsc)
            desk.writeDatagram(osc::msg("/km/control/fog"), loopback, quint16(host.oscPort()));
        else
            feedFromAnotherThread(host, QByteArray::fromHex("B007") + char(i));
        QTest::qWait(50);
    }
    rig.releaseStage();
    QTRY_COMPARE_WITH_TIMEOUT(rig.acks().size(), sent, 10000);
    QCOMPARE(rig.refusals(), QStringList());
}

void TestStageInput::bytesWaitingForTheThreadAreBounded()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    QSignalSpy refused(&host, &StageInputHost::learnRefused);
    QVERIFY(host.start(inputSetup(dir.path()), &rig.host));
    // While learning, every pad on the light trigger channel is refused aloud: one count each.
    QVERIFY(host.beginLearn(QStringLiteral("show.start")));
    // The host's reading thread is its child object, which is how the test gets hold of it to
    // block it.
    auto *thread = host.findChild<QThread *>();
    QVERIFY(thread);
    // It has no parent, since an object with a parent cannot be moved to another thread. A call
    // queued to it then runs on the input's thread and holds that up.
    auto *blocker = new QObject;
    blocker->moveToThread(thread);
    QSemaphore stuck;
    QSemaphore release;
    QMetaObject::invokeMethod(blocker, [&] { stuck.release(); release.acquire(); }, Qt::QueuedConnection);
    QVERIFY(stuck.tryAcquire(1, 30000));
    // One call is one waiting feed here. The bound fills, the last 500 are dropped, and each feed
    // that was kept later gives one refusal, so the refusals count the feeds.
    for (int i = 0; i < StageInputHost::MaxPendingFeeds + 500; ++i)
        host.feedMidi(QByteArray::fromHex("912464"));
    release.release();
    blocker->deleteLater();
    QTRY_COMPARE(refused.size(), StageInputHost::MaxPendingFeeds);
    // The count could pass through the expected number on its way up, so it is looked at again
    // after a pause.
    QTest::qWait(100);
    QCOMPARE(refused.size(), StageInputHost::MaxPendingFeeds);
    // Caught up, it takes bytes again.
    host.feedMidi(QByteArray::fromHex("912464"));
    QTRY_COMPARE(refused.size(), StageInputHost::MaxPendingFeeds + 1);
}

void TestStageInput::feedRacingStop()
{
    QTemporaryDir dir;
    BusRig rig;
    QVERIFY(rig.start());
    StageInputHost host;
    for (int round = 0; round < 40; ++round) {
        QVERIFY(host.start(inputSetup(dir.path()), &rig.host));
        std::atomic<bool> go {true};
        std::thread feeder([&] {
            while (go.load())
                host.feedMidi(QByteArray::fromHex("B0 07 40"));
        });
        // The pause grows from 0.5 ms to 4.4 ms over the rounds, so that stop meets the feeder at
        // different points.
        QThread::usleep(500 + 100 * round);
        host.stop();
        // Cleared only after stop has returned, so the feeder keeps calling feedMidi before,
        // during and after it.
        go = false;
        // The join has to come before any check: a failing QVERIFY returns at once, and destroying
        // a thread that was not joined ends the program.
        feeder.join();
        QVERIFY(!host.running());
    }
    host.feedMidi(QByteArray::fromHex("B0 07 40"));
    rig.settle();
}

KM_TEST(TestStageInput, "tst_stageinput")
#include "tst_stageinput.moc"
