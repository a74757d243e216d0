/*
 * Checks the stage controller behind the screens while a show is set up: the song, cue and band
 * rows it hands out, its lights, MIDI and wall messages, and the signals it emits for tests. Cases
 * that need a controller fill a ScreensRig first and then call build(), because the controller
 * takes its show, bands, wiring and output from the rig. Expected rows are built by small helpers
 * from one made-up show. Two cases send real packets over loopback and are skipped when
 * initTestCase() could not enter a private network.
 */
#include "kmtest.h"
#include "screensrig.h"

#include "../dmx/loopbacknet.h"
#include "../ui/venueshow.h"
#include "dmx/artnetoutput.h"
#include "dmx/wiretest.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace km::test;

namespace {

// A duration of 0 leaves the cue open-ended. As the last cue of a timeline song it also leaves the
// song without a length.
km::Cue cueAt(double timeMs, double durationMs, const QString &lookId)
{
    km::Cue cue = venueCue(timeMs, lookId);
    cue.durationMs = durationMs;
    return cue;
}

// The venue show with three songs: a 120 s timeline song with cues at 0 and 60 s, a per-cue
// song without a title, and a timeline song that holds its only cue open-ended.
km::Show runningShow()
{
    km::Show show = venueShow();
    km::Song one;
    one.songId = QStringLiteral("one");
    one.title = QStringLiteral("One");
    one.songSelect = 1;
    // The last cue's start plus its duration gives the song's length: 60000 + 60000 = 120000 ms,
    // shown as 2:00.
    one.cues = {cueAt(0, 0, QStringLiteral("wash")), cueAt(60000, 60000, QStringLiteral("aimed"))};
    km::Song two;
    // No title is set, so the song's row has to fall back to the id.
    two.songId = QStringLiteral("two");
    two.songSelect = 5;
    two.triggerMode = QStringLiteral("per_cue");
    two.cues = {cueAt(0, 0, QStringLiteral("nowhere")), cueAt(1000, 0, QStringLiteral("wash"))};
    km::Song three;
    three.songId = QStringLiteral("three");
    three.title = QStringLiteral("Three");
    three.songSelect = 9;
    three.cues = {cueAt(0, 0, QStringLiteral("wash"))};
    show.songs = {one, two, three};
    return show;
}

// The maps are compared whole, so a key that the controller adds, drops or renames fails the
// comparison. "video" is fixed at 0 because none of the songs here sets one.
QVariantMap songRow(int index, const QString &title, int select, int cues, bool perCue, double lengthMs,
                    const QString &length)
{
    return {{"index", index}, {"title", title},   {"select", select},        {"cues", cues},
            {"video", 0},     {"perCue", perCue}, {"lengthMs", lengthMs}, {"length", length}};
}

// Index counts from 0 and number from 1, so cue 0 is shown as number 1.
QVariantMap cueRow(int index, const QString &look, const QString &at)
{
    return {{"index", index}, {"number", index + 1}, {"look", look}, {"at", at}};
}

// Adds or removes one rule that drops outgoing UDP to port 6454, the Art-Net port; change is the
// iptables switch, -A or -D. True means iptables ran to its end within 10 s and exited with 0.
// With -D, false also tells the caller that no such rule is left.
bool firewall(const QString &iptables, const char *change)
{
    QProcess rule;
    rule.start(iptables, {QLatin1String(change), QStringLiteral("OUTPUT"), QStringLiteral("-p"), QStringLiteral("udp"),
                          QStringLiteral("--dport"), QStringLiteral("6454"), QStringLiteral("-j"), QStringLiteral("DROP")});
    return rule.waitForFinished(10000) && rule.exitStatus() == QProcess::NormalExit && rule.exitCode() == 0;
}

int loopbackLine() { return int(km::ArtNetOutput::lines().indexOf(QStringLiteral("127.0.0.1"))); }

} // namespace

class TestScreensRunning : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rows();
    void cueMarks_data();
    void cueMarks();
    void faults_data();
    void faults();
    void screensAndWall();
    void testRequests();
    void lightsNotLeaving();
    void wireTestReachesTheScreens();

private:
    // Empty when the process has its own network; otherwise the reason, which the network cases
    // give as their skip message.
    QString m_noNetwork;
};

void TestScreensRunning::initTestCase()
{
    isolateConfig();
    QString why;
    // The failure is kept rather than skipped on here, since a skip in initTestCase() would drop
    // the cases that need no network too.
    if (!enterOwnNetwork(&why))
        m_noNetwork = QStringLiteral("no network of our own: ") + why;
}

void TestScreensRunning::rows()
{
    ScreensRig rig;
    rig.useShow(runningShow(), rig.dir.filePath(QStringLiteral("Running")));
    km::BandProfile anchor;
    anchor.id = QStringLiteral("anchor");
    anchor.name = QStringLiteral("The Anchor Band");
    // A band without a name, to show that its row uses the id as the name.
    km::BandProfile bare;
    bare.id = QStringLiteral("bare");
    rig.bands.bands = {anchor, bare};
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    // The three length forms: 120000 ms gives "2:00", a per-cue song gives 0 and "by cue", and a
    // timeline song whose last cue has no duration gives 0 and "open".
    QCOMPARE(stage.songs(), (QVariantList {songRow(0, "One", 1, 2, false, 120000, "2:00"),
                                           songRow(1, "two", 5, 2, true, 0, "by cue"),
                                           songRow(2, "Three", 9, 1, false, 0, "open")}));
    // Nothing has been armed yet, so these are the cues of the first song.
    QCOMPARE(stage.cues(), (QVariantList {cueRow(0, "Red wash", "0:00"), cueRow(1, "aimed", "1:00")}));
    QCOMPARE(stage.bands(), (QVariantList {QVariantMap {{"id", "anchor"}, {"name", "The Anchor Band"}},
                                           QVariantMap {{"id", "bare"}, {"name", "bare"}}}));
    QCOMPARE(stage.showName(), QStringLiteral("Running"));
    // A show file plays from its unpack cache: the screens name the file that was given.
    {
        ScreensRig packed;
        packed.useShow(runningShow(), packed.dir.filePath(QStringLiteral("Running-0123456789abcdef")));
        // The unpacked folder and the given file now differ, so the name expected below can only
        // come from running.showFolder. It has to be set before build().
        packed.running.showFolder = packed.dir.filePath(QStringLiteral("Tour.obshow"));
        packed.build();
        QCOMPARE(packed.controller->showName(), QStringLiteral("Tour.obshow"));
    }
    QVERIFY(stage.showLoaded());
    QCOMPARE(stage.version(), QStringLiteral("1.4.0"));

    QSignalSpy changed(&stage, &km::ui::StageController::changed);
    stage.armSongAt(1);
    QVERIFY(!changed.isEmpty());
    // cues() follows the armed song: these are the second song's two cues, the later one at 1000
    // ms, shown as 0:01.
    QCOMPARE(stage.cues(), (QVariantList {cueRow(0, "nowhere", "0:00"), cueRow(1, "Red wash", "0:01")}));
    QCOMPARE(stage.showTile().value(QStringLiteral("label")).toString(), QStringLiteral("Show"));

    ScreensRig empty;
    empty.build();
    QVERIFY(empty.controller->songs().isEmpty());
    QVERIFY(empty.controller->cues().isEmpty());
    QCOMPARE(empty.controller->showName(), QStringLiteral("No show loaded"));
}

void TestScreensRunning::cueMarks_data()
{
    QTest::addColumn<int>("song");
    QTest::addColumn<QVariantList>("marks");
    // Marks are fractions of the song's length: 0 / 120000 = 0.0 and 60000 / 120000 = 0.5. The
    // other two songs have no length to divide by, so they give no marks.
    QTest::newRow("120 s timeline") << 0 << QVariantList {0.0, 0.5};
    QTest::newRow("per cue") << 1 << QVariantList {};
    QTest::newRow("open-ended") << 2 << QVariantList {};
}

void TestScreensRunning::cueMarks()
{
    QFETCH(int, song);
    QFETCH(QVariantList, marks);
    ScreensRig rig;
    rig.useShow(runningShow(), rig.dir.filePath(QStringLiteral("Running")));
    rig.build();
    rig.controller->armSongAt(song);
    QCOMPARE(rig.controller->armedIndex(), song);
    QCOMPARE(rig.controller->cueMarks(), marks);
}

void TestScreensRunning::faults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("lightsFault");
    QTest::addColumn<bool>("midiOpen");
    QTest::addColumn<QString>("midiError");
    QTest::addColumn<QString>("midiFault");
    // The output is closed and has an error, yet the null kind reports nothing. The MIDI error "x"
    // is dropped because that line is open.
    QTest::newRow("null never faults") << "null" << false << "broken" << "" << true << "x" << "";
    // An error of blanks counts as no words, so the lights get a stock sentence. A closed MIDI
    // line with an empty error is no fault at all.
    QTest::newRow("art-net without words") << "artnet" << false << "  " << "The lights would not open." << false << ""
                                           << "";
    QTest::newRow("usb with words") << "dmxusb" << false << " No adapter on line 2. " << "No adapter on line 2." << false
                                    << "  The MIDI line is busy.\n" << "The MIDI line is busy.";
    QTest::newRow("opened") << "artnet" << true << "ignored" << "" << true << "ignored" << "";
}

void TestScreensRunning::faults()
{
    QFETCH(QString, kind);
    QFETCH(bool, open);
    QFETCH(QString, error);
    QFETCH(QString, lightsFault);
    QFETCH(bool, midiOpen);
    QFETCH(QString, midiError);
    QFETCH(QString, midiFault);
    ScreensRig rig;
    rig.build();
    // The copy changes only what this row is about, and a second controller is built from it. The
    // rig is declared first, so it outlives that controller.
    km::ui::StageWiring wiring = rig.wiring;
    wiring.outputKind = kind;
    wiring.outputOpen = open;
    wiring.outputError = error;
    wiring.midiOpen = midiOpen;
    wiring.midiError = midiError;
    const km::ui::StageController stage(wiring, rig.running);
    QCOMPARE(stage.lightsFault(), lightsFault);
    QCOMPARE(stage.midiFault(), midiFault);
}

void TestScreensRunning::screensAndWall()
{
    ScreensRig rig;
    rig.wiring.screens = QStringList {"Screen 1"};
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    QSignalSpy changed(&stage, &km::ui::StageController::changed);
    // The same list again must not signal, or the screens would redraw for nothing.
    stage.setScreens(QStringList {"Screen 1"});
    QVERIFY(changed.isEmpty());
    stage.setScreens(QStringList {"Screen 1", "Screen 2  1920 x 1080"});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(stage.screens().size(), 2);
    // No wall and no words is already the state, so the count stays at 1; the failure text below
    // is a change and raises it to 2.
    stage.setWall(nullptr, QString());
    QCOMPARE(changed.size(), 1);
    stage.setWall(nullptr, QStringLiteral("The wall would not start."));
    QCOMPARE(changed.size(), 2);
    const QVariantMap wall = stage.wallTile();
    QCOMPARE(wall.value(QStringLiteral("label")).toString(), QStringLiteral("Wall"));
    // Headline and detail are joined so that the check does not depend on which of them carries
    // the message.
    const QString words = wall.value(QStringLiteral("headline")).toString() + QLatin1Char(' ')
        + wall.value(QStringLiteral("detail")).toString();
    QVERIFY2(words.contains(QStringLiteral("The wall would not start.")), qPrintable(words));
}

void TestScreensRunning::testRequests()
{
    ScreensRig rig;
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    QSignalSpy wire(&stage, &km::ui::StageController::artNetWireTestRequested);
    QSignalSpy wall(&stage, &km::ui::StageController::wallTestRequested);
    QSignalSpy stop(&stage, &km::ui::StageController::wallTestStopRequested);
    QSignalSpy running(&stage, &km::ui::StageController::wallTestRunningChanged);
    // With no wall test running there is nothing to stop, so no request goes out.
    stage.stopWallTest();
    QVERIFY(stop.isEmpty());
    stage.wireTestArtNet();
    stage.wireTestWall();
    QCOMPARE(wire.size(), 1);
    QCOMPARE(wall.size(), 1);
    stage.setWallTestRunning(true);
    // The repeated value is swallowed: two calls with true give one signal.
    stage.setWallTestRunning(true);
    QCOMPARE(running.size(), 1);
    stage.stopWallTest();
    QCOMPARE(stop.size(), 1);
    // stopWallTest() only asks; the running state changes when it is set here, which brings the
    // second signal.
    stage.setWallTestRunning(false);
    QCOMPARE(running.size(), 2);
    QVERIFY(!stage.wallTestRunning());
}

void TestScreensRunning::lightsNotLeaving()
{
    if (!m_noNetwork.isEmpty())
        QSKIP(qPrintable(m_noNetwork));
    // The sbin folders are named outright because they are often not in an ordinary user's PATH.
    const QString iptables = QStandardPaths::findExecutable(QStringLiteral("iptables"), {QStringLiteral("/usr/sbin"),
                                                                                         QStringLiteral("/sbin")});
    if (iptables.isEmpty())
        QSKIP("iptables is not installed");
    ScreensRig rig;
    rig.output = std::make_unique<km::ArtNetOutput>(loopbackLine(), QStringLiteral("127.0.0.2"));
    QVERIFY(rig.loadDemo());
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    rig.player->play();
    // Wait for healthy lights first, so that the trouble seen later comes from the firewall rule
    // and not from a slow start.
    QTRY_COMPARE_WITH_TIMEOUT(stage.lightsTile().value(QStringLiteral("health")).toString(), QStringLiteral("good"),
                              3000);
    // Runs in this process's own network namespace, so the machine's firewall is never touched.
    if (!firewall(iptables, "-A"))
        QSKIP("no firewall inside this network namespace");
    // Deletes the rule until iptables finds no more of them. As a scope guard it also runs when a
    // check below fails and returns early.
    const auto lift = qScopeGuard([&iptables] { while (firewall(iptables, "-D")) {} });
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(stage.lightsTile().value(QStringLiteral("headline")).toString(),
                              QStringLiteral("Not leaving"), 9000);
    // The tile must not cry trouble too soon: with the 9 s limit above, the change has to come
    // between 4.5 and 9 s after the rule went in.
    QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(stage.lightsTile().value(QStringLiteral("health")).toString(), QStringLiteral("trouble"));
}

void TestScreensRunning::wireTestReachesTheScreens()
{
    if (!m_noNetwork.isEmpty())
        QSKIP(qPrintable(m_noNetwork));
    ScreensRig rig;
    rig.build();
    km::ui::StageController &stage = *rig.controller;
    km::WireTest test;
    // As start-up connects it: the test's lines go to the screens through report().
    connect(&stage, &km::ui::StageController::artNetWireTestRequested, &test, [&] {
        test.start(loopbackLine(), QStringLiteral("127.0.0.2"), [&stage](const QString &line) { stage.report(line); });
    });
    // Set up before the request, so that the very first line is caught.
    QSignalSpy said(&stage, &km::ui::StageController::said);
    stage.wireTestArtNet();
    QTRY_VERIFY_WITH_TIMEOUT(!test.isRunning(), 15000);
    QStringList lines;
    for (const QList<QVariant> &words : std::as_const(said))
        lines << words.first().toString();
    QCOMPARE(lines.first(), QStringLiteral("wire test: button pressed"));
    // Only the start is compared, because the time the frames took differs from run to run.
    QVERIFY2(lines.last().startsWith(QStringLiteral("wire test sent: 105 frames in ")), qPrintable(lines.join('\n')));
    QVERIFY(stage.activity().isEmpty()); // reported, not kept
}

KM_TEST(TestScreensRunning, "tst_screensrunning")
#include "tst_screensrunning.moc"
