/*
 * Puts a LampCheckOutput in front of a recording output, writes player frames through it and
 * compares what arrives. Two static functions work out channel values from a show, for all rigs or
 * for one fixture id; writes then pass on the player's frame, the lamp check's or a held one. A
 * switch that takes effect arms each universe, so that its next frame goes out marked changed even
 * if the player calls it unchanged. The output reads the show through a pointer, so tests edit the
 * show in place and call setShow to have the frames worked out anew.
 */
#include "kmtest.h"
#include "recordingoutput.h"
#include "rigbuilder.h"

#include "engine/frames.h"
#include "show/show.h"
#include "ui/uicore/lampcheckoutput.h"

#include <QTest>

#include <algorithm>
#include <limits>

using namespace km;
using namespace km::test;
using km::ui::LampCheckOutput;

namespace {

// A wash on universe 1 and the moving head of the lamp check's example on universe 2,
// address 10; a variant rig repeats the wash's id on universe 2.
Show lampShow()
{
    Show show;
    // The order of the names gives each channel's place after the fixture's address: the head at
    // 10 has dim on 10, pan and tilt on 11 and 12, and red to white on 13 to 16.
    show.profiles = {makeProfile(QStringLiteral("mh"), {"dim", "pan", "tilt", "red", "green", "blue", "white"}),
                     makeProfile(QStringLiteral("wash"), {"red", "green", "blue", "strobe", "amber"})};
    show.mainRig.fixtures = {makeFixture(QStringLiteral("wash"), QStringLiteral("wash"), 1, 1),
                             makeFixture(QStringLiteral("head"), QStringLiteral("mh"), 2, 10)};
    Rig variant;
    variant.rigId = QStringLiteral("variant");
    // Five channels from 100 on, clear of the head's 10 to 16, so each slot in the expected lists
    // belongs to one fixture.
    variant.fixtures = {makeFixture(QStringLiteral("wash"), QStringLiteral("wash"), 2, 100)};
    show.rigs = {variant};
    return show;
}

// Universe:slot for each value, in order.
QStringList slotsOf(const ChannelValues &values)
{
    QStringList out;
    for (const ChannelValues::Entry entry : values)
        out << QStringLiteral("%1:%2=%3").arg(entry.universe).arg(entry.channel).arg(entry.value);
    return out;
}

// 7 occurs in neither the lamp check's frames (0 and 255) nor the held ones (0 and 99), so a frame
// that comes through from the player cannot be taken for either.
QByteArray playerFrame() { return QByteArray(kDmxChannels, char(7)); }

} // namespace

// The lamp check output: its frames, and which frame goes out marked how after each switch.
class TestLampCheckOutput : public QObject {
    Q_OBJECT

private slots:
    void lampValues();
    void outOfRangeAddresses_data();
    void outOfRangeAddresses();
    void fixtureFrames();
    void switches_data();
    void switches();
    void universeWithoutHeldFrame();
    void setShowFollowsTheShow();
    void withoutInner();
};

void TestLampCheckOutput::lampValues()
{
    // Every rig counts, the variant too. Strobe, pan and tilt are left out, which explains the
    // gaps: strobe is the wash's fourth channel, so 1:4 is missing, and 2:103 for the variant's
    // wash at 100.
    const ChannelValues values = LampCheckOutput::lampValues(lampShow());
    QCOMPARE(slotsOf(values), (QStringList {"1:1=255", "1:2=255", "1:3=255", "1:5=255", "2:10=255", "2:13=255",
                                            "2:14=255", "2:15=255", "2:16=255", "2:100=255", "2:101=255",
                                            "2:102=255", "2:104=255"}));

    // Through the output: channels 11 and 12 (pan, tilt) stay at 0.
    const Show show = lampShow();
    RecordingOutput inner;
    LampCheckOutput output(&inner, &show);
    output.setLampCheck(true);
    output.write(2, playerFrame(), false);
    const QByteArray sent = inner.writes.at(0).frame;
    QCOMPARE(sent.size(), kDmxChannels);
    // Slots count from 1 and bytes from 0, so slot 10 is byte 9.
    for (int slot : {10, 13, 14, 15, 16})
        QCOMPARE(quint8(sent.at(slot - 1)), quint8(255));
    // 9 and 17 lie just outside the head; a 7 there would mean that the player's frame shows
    // through.
    for (int slot : {9, 11, 12, 17})
        QCOMPARE(quint8(sent.at(slot - 1)), quint8(0));

    // No profile in the index: the lamp check blacks the stage.
    Show unknown = lampShow();
    unknown.profiles.clear();
    QVERIFY(LampCheckOutput::lampValues(unknown).isEmpty());
    RecordingOutput dark;
    LampCheckOutput blacking(&dark, &unknown);
    blacking.setLampCheck(true);
    blacking.write(1, playerFrame(), false);
    QCOMPARE(dark.writes.at(0).frame, QByteArray(kDmxChannels, char(0)));
}

void TestLampCheckOutput::outOfRangeAddresses_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("address");
    QTest::addColumn<QStringList>("wanted");
    // The head's later channels lie at address plus 1 to 6, a sum that does not fit an int here,
    // so the range has to be checked without forming it.
    QTest::newRow("largest address, universe 0") << 0 << std::numeric_limits<int>::max() << QStringList {};
    QTest::newRow("largest address, universe 1") << 1 << std::numeric_limits<int>::max() << QStringList {};
    QTest::newRow("negative address") << 1 << std::numeric_limits<int>::min() << QStringList {};
    // Dim falls on 510, pan and tilt on 511 and 512, and red would be 513, past the last slot:
    // only dim is left to light.
    QTest::newRow("runs off the end") << 1 << 510 << QStringList {"1:510=255"};
}

void TestLampCheckOutput::outOfRangeAddresses()
{
    QFETCH(int, universe);
    QFETCH(int, address);
    QFETCH(QStringList, wanted);
    Show show;
    show.profiles = {makeProfile(QStringLiteral("mh"), {"dim", "pan", "tilt", "red", "green", "blue", "white"})};
    show.mainRig.fixtures = {makeFixture(QStringLiteral("head"), QStringLiteral("mh"), universe, address)};
    QCOMPARE(slotsOf(LampCheckOutput::lampValues(show)), wanted);
    QCOMPARE(slotsOf(LampCheckOutput::fixtureFrames(show, QStringLiteral("head"))), wanted);
}

void TestLampCheckOutput::fixtureFrames()
{
    const Show show = lampShow();
    // The id both rigs have lights the main rig's wash only.
    QCOMPARE(slotsOf(LampCheckOutput::fixtureFrames(show, QStringLiteral("wash"))),
             (QStringList {"1:1=255", "1:2=255", "1:3=255", "1:5=255"}));
    QVERIFY(LampCheckOutput::fixtureFrames(show, QStringLiteral("nobody")).isEmpty());
    QVERIFY(LampCheckOutput::fixtureFrames(show, QString()).isEmpty());
    QVERIFY(LampCheckOutput::fixtureFrames(show, QStringLiteral("WASH")).isEmpty());

    // Holding empty values sends all-zero frames.
    RecordingOutput inner;
    LampCheckOutput output(&inner, &show);
    output.hold(ChannelValues());
    output.write(1, playerFrame(), false);
    output.write(2, playerFrame(), false);
    QCOMPARE(inner.writes.at(0).frame, QByteArray(kDmxChannels, char(0)));
    QCOMPARE(inner.writes.at(1).frame, QByteArray(kDmxChannels, char(0)));
}

void TestLampCheckOutput::switches_data()
{
    // Actions: "lamp+", "lamp-", "hold", "release", "handback", "tick" (the player writes universes 1 and 2,
    // marked changed as "tick" or "tick!" says). Each tick gives what went out per universe:
    // P the player's frame, L the lamp check's, H the held one, 1 or 0 the changed flag.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("ticks");
    QTest::newRow("new output keeps the player's flags")
        << QStringList {"tick", "tick!"} << QStringList {"P0 P0", "P1 P1"};
    // Switching on arms both universes. The first write of each spends that, and from then on the
    // frame stays the same, so even the player's tick! goes out as 0.
    QTest::newRow("lamp check: only the first tick is changed")
        << QStringList {"lamp+", "tick", "tick!", "tick"} << QStringList {"L1 L1", "L0 L0", "L0 L0"};
    QTest::newRow("lamp check on twice re-arms once")
        << QStringList {"lamp+", "tick", "lamp+", "tick"} << QStringList {"L1 L1", "L0 L0"};
    // The lights last got L, so the first P is marked changed although the player says unchanged;
    // after that its own flags count again.
    QTest::newRow("lamp check off")
        << QStringList {"lamp+", "tick", "lamp-", "tick", "tick", "tick!"}
        << QStringList {"L1 L1", "P1 P1", "P0 P0", "P1 P1"};
    QTest::newRow("a hold beats the lamp check")
        << QStringList {"lamp+", "tick", "hold", "tick", "tick"} << QStringList {"L1 L1", "H1 H1", "H0 H0"};
    QTest::newRow("a release gives the lamp check back")
        << QStringList {"lamp+", "hold", "tick", "release", "tick", "tick"}
        << QStringList {"H1 H1", "L1 L1", "L0 L0"};
    // Switching the lamp check off arms the universes at once even though the held frame stays,
    // hence the second H1; the release arms them again for the player's frame.
    QTest::newRow("lamp check off during a hold shows at the release")
        << QStringList {"lamp+", "hold", "tick", "lamp-", "tick", "tick", "release", "tick", "tick"}
        << QStringList {"H1 H1", "H1 H1", "H0 H0", "P1 P1", "P0 P0"};
    QTest::newRow("a release with no hold changes nothing")
        << QStringList {"tick", "release", "tick", "tick!"} << QStringList {"P0 P0", "P0 P0", "P1 P1"};
    QTest::newRow("release without hold during the lamp check")
        << QStringList {"lamp+", "tick", "release", "tick"} << QStringList {"L1 L1", "L0 L0"};
    // The end of a run: the show's dark frames must reach the lights, whatever was switched on.
    QTest::newRow("hand back during a hold over the lamp check")
        << QStringList {"lamp+", "hold", "tick", "handback", "tick", "tick"} << QStringList {"H1 H1", "P1 P1", "P0 P0"};
    QTest::newRow("hand back during the lamp check")
        << QStringList {"lamp+", "tick", "handback", "tick"} << QStringList {"L1 L1", "P1 P1"};
    QTest::newRow("hand back with nothing switched on")
        << QStringList {"tick", "handback", "tick!"} << QStringList {"P0 P0", "P1 P1"};
}

void TestLampCheckOutput::switches()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, ticks);
    const Show show = lampShow();
    RecordingOutput inner;
    LampCheckOutput output(&inner, &show);
    // Channel 4 of universe 1 is the wash's strobe, which the lamp check leaves at 0, so the held
    // frame differs from the lamp check's in both universes: in universe 2 it is all zeros.
    ChannelValues held;
    held.insert(1, 4, 99);
    FrameSet lamp = blankFrames({1, 2});
    writeChannels(LampCheckOutput::lampValues(show), lamp);
    FrameSet hold = blankFrames({1, 2});
    writeChannels(held, hold);

    QStringList sent;
    for (const QString &action : std::as_const(actions)) {
        if (action == QLatin1String("lamp+"))
            output.setLampCheck(true);
        else if (action == QLatin1String("lamp-"))
            output.setLampCheck(false);
        else if (action == QLatin1String("hold"))
            output.hold(held);
        else if (action == QLatin1String("release"))
            output.release();
        else if (action == QLatin1String("handback"))
            output.handBack();
        else {
            const bool changed = action == QLatin1String("tick!");
            output.write(1, playerFrame(), changed);
            output.write(2, playerFrame(), changed);
            QStringList tick;
            for (const RecordedWrite &write : inner.take()) {
                const QByteArray &frame = write.frame;
                // The question mark stands for a frame that is none of the three, so a mixed one
                // shows up in the comparison.
                const QString what = frame == playerFrame()            ? QStringLiteral("P")
                    : frame == lamp.value(write.universe)              ? QStringLiteral("L")
                    : frame == hold.value(write.universe)              ? QStringLiteral("H")
                                                                       : QStringLiteral("?");
                tick << what + QString::number(int(write.changed));
            }
            sent << tick.join(QLatin1Char(' '));
        }
    }
    QCOMPARE(sent, ticks);
    // lastIndexOf gives -1 for an action that never came. With lamp+ at 0 and neither lamp- nor
    // handback, 0 > -1 expects on; with handback at 3, 0 > 3 expects off; with no lamp+ at all, -1
    // is never greater.
    const qsizetype lampOff = std::max(actions.lastIndexOf(QStringLiteral("lamp-")), actions.lastIndexOf(QStringLiteral("handback")));
    QCOMPARE(output.lampCheck(), actions.lastIndexOf(QStringLiteral("lamp+")) > lampOff);
}

void TestLampCheckOutput::universeWithoutHeldFrame()
{
    Show show = lampShow();
    RecordingOutput inner;
    LampCheckOutput output(&inner, &show);
    output.hold(ChannelValues());
    // A light moved to universe 5 during the hold: the player's frame passes there.
    show.mainRig.fixtures[1].universe = 5;
    // The variant's wash keeps universe 2 in use, so the show now has 1, 2 and 5; the hold began
    // when it had only 1 and 2.
    output.setShow(); // re-arms for three universes
    output.write(1, playerFrame(), false);
    output.write(2, playerFrame(), false);
    output.write(5, playerFrame(), false);
    output.write(5, playerFrame(), true);
    const QList<RecordedWrite> writes = inner.take();
    QCOMPARE(writes.size(), 4);
    // Writes 2 and 3 are the two to universe 5: the first spends the arming, though the player
    // called it unchanged.
    QCOMPARE(writes[2].frame, playerFrame());
    QVERIFY(writes[2].changed);
    QCOMPARE(writes[3].frame, playerFrame());
    QVERIFY(!writes[3].changed); // the player's flag counts for nothing while holding
    QVERIFY(output.isHolding());
}

void TestLampCheckOutput::setShowFollowsTheShow()
{
    Show show = lampShow();
    RecordingOutput inner;
    LampCheckOutput output(&inner, &show);
    output.setLampCheck(true);
    // Two writes spend the arming from setLampCheck, so the changed flag checked below can only
    // come from setShow.
    output.write(2, playerFrame(), false);
    output.write(2, playerFrame(), false);
    inner.take();
    show.mainRig.fixtures[1].address = 200; // a venue edit, in place
    output.setShow();
    output.write(2, playerFrame(), false);
    const QList<RecordedWrite> writes = inner.take();
    QVERIFY(writes[0].changed);
    // The head's dim moved from slot 10 to slot 200, bytes 9 and 199.
    QCOMPARE(quint8(writes[0].frame.at(9)), quint8(0));
    QCOMPARE(quint8(writes[0].frame.at(199)), quint8(255));
}

void TestLampCheckOutput::withoutInner()
{
    const Show show = lampShow();
    LampCheckOutput output(nullptr, &show);
    QCOMPARE(output.name(), QStringLiteral("null"));
    QVERIFY(!output.open({1, 2}, nullptr));
    output.setLampCheck(true);
    // With nothing behind it, the write has nowhere to go and has only to return, also with the
    // lamp check on.
    output.write(1, playerFrame(), true);
    output.close();
    QVERIFY(output.sendingFlag() == nullptr);

    RecordingOutput inner;
    LampCheckOutput forwarding(&inner, &show);
    QCOMPARE(forwarding.name(), QStringLiteral("recording"));
    QVERIFY(forwarding.open({1, 2}, nullptr));
    QCOMPARE(inner.opened, (std::vector<int> {1, 2}));
    forwarding.close();
    QCOMPARE(inner.closes, 1);
}

KM_TEST(TestLampCheckOutput, "tst_lampcheckoutput")
#include "tst_lampcheckoutput.moc"
