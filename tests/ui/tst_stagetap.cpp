/*
 * Checks an output wrapper that remembers the last frame of each universe while passing writes on,
 * and the static functions that turn such frames back into colours, pan and tilt. The first tests
 * write to a live tap and look at its stored frames, its change count and what the recording
 * output behind it received. The others need no tap: they build frames by hand with framesWith(),
 * describe fixtures by a list of channel roles, and compare what is read back. Colours are
 * compared as "r,g,b" text through rgb() and rgbs().
 */
#include "kmtest.h"
#include "recordingoutput.h"
#include "rigbuilder.h"

#include "engine/frames.h"
#include "ui/uicore/stagetap.h"

#include <QTest>

#include <limits>

using namespace km;
using namespace km::test;
using km::ui::StageTap;

namespace {

QByteArray frameOf(char fill) { return QByteArray(kDmxChannels, fill); }

// One universe's frame with the given cells set (slot counted from 1).
FrameSet framesWith(int universe, const QList<std::pair<int, int>> &cells)
{
    // The frame must exist before cells are set: the loop writes in place at slot - 1, so slots
    // have to stay within 1 to kDmxChannels. Values above 127 are stored as the same byte and must
    // be read back as unsigned.
    FrameSet frames = blankFrames({universe});
    for (const auto &[slot, value] : cells)
        frames[universe][slot - 1] = char(value);
    return frames;
}

// Text gives readable failures and compares 8-bit values only; QColor's own equality also looks at
// the colour spec and its 16-bit components. An invalid colour gets its own word, so it cannot
// pass for black.
QString rgb(const QColor &c) { return c.isValid() ? QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue()) : QStringLiteral("invalid"); }

QStringList rgbs(const QList<QColor> &colours)
{
    QStringList out;
    for (const QColor &c : colours)
        out << rgb(c);
    return out;
}

} // namespace

// The stage tap: what it keeps and forwards, and how it reads lights back out of frames.
class TestStageTap : public QObject {
    Q_OBJECT

private slots:
    // A slot with a _data partner runs once per table row; the others run once.
    void keepsAndForwards();
    void withoutInner();
    void repeatedFrameIsShared();
    void channelValue_data();
    void channelValue();
    void headColours_data();
    void headColours();
    void fixtureStates();
    void outOfRangeAddresses_data();
    void outOfRangeAddresses();
    void sharedChannels();
};

void TestStageTap::keepsAndForwards()
{
    RecordingOutput inner;
    StageTap tap(&inner);
    // The tap answers with the name of the output it wraps, so callers see "recording" here.
    QCOMPARE(tap.name(), QStringLiteral("recording"));
    QVERIFY(tap.open({1, 2}, nullptr));
    QCOMPARE(inner.opened, (std::vector<int> {1, 2}));
    QVERIFY(tap.sendingFlag() == nullptr);

    tap.write(1, frameOf(5), true);
    tap.write(1, frameOf(5), false); // the same bytes: stored once
    QCOMPARE(tap.changeCount(), quint64(1));
    // Frames are compared per universe: these bytes equal those held for universe 1, yet this is
    // the first write to universe 2 and counts as a change.
    tap.write(2, frameOf(5), true);
    tap.write(1, frameOf(6), false); // a change the player did not flag still counts
    tap.write(1, QByteArray(10, 6), true); // a shorter frame differs
    // Five writes, four changes: only the repeated frame is left out. The tap compares bytes
    // itself and does not rely on the flag it is given.
    QCOMPARE(tap.changeCount(), quint64(4));
    QCOMPARE(tap.frames().value(1), QByteArray(10, 6));
    QCOMPARE(tap.frames().value(2), frameOf(5));

    QCOMPARE(inner.writes.size(), 5);
    const QList<bool> flags {inner.writes[0].changed, inner.writes[1].changed, inner.writes[2].changed,
                             inner.writes[3].changed, inner.writes[4].changed};
    // The flags reach the inner output as they were passed in. The fourth stays false although the
    // tap counted that write as a change, and the repeated second frame is still forwarded.
    QCOMPARE(flags, (QList<bool> {true, false, true, false, true}));
    QCOMPARE(inner.writes[1].frame, frameOf(5));
    tap.close();
    QCOMPARE(inner.closes, 1);
}

void TestStageTap::withoutInner()
{
    // With no inner output the tap still opens and keeps frames. Universe 3 is stored although
    // only 1 was opened, and an unflagged first write counts as a change.
    StageTap tap(nullptr);
    QCOMPARE(tap.name(), QStringLiteral("none"));
    QVERIFY(tap.open({1}, nullptr));
    tap.write(3, frameOf(1), false);
    tap.close();
    QCOMPARE(tap.changeCount(), quint64(1));
    QCOMPARE(tap.frames().value(3), frameOf(1));
}

void TestStageTap::repeatedFrameIsShared()
{
    StageTap tap(nullptr);
    // Holding this copy keeps its buffer alive, so an equal address later on means the same buffer
    // and not reused memory. constData() matters too: a non-const data() call could detach and
    // copy.
    const QByteArray first = frameOf(9);
    tap.write(1, first, true);
    QVERIFY(tap.frames().value(1).constData() == first.constData()); // no copy of the bytes
    // This is a new buffer with equal bytes. The tap must keep the one it already has, so the
    // address stays that of the first frame.
    tap.write(1, frameOf(9), false);
    QVERIFY(tap.frames().value(1).constData() == first.constData());
}

void TestStageTap::channelValue_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<qint64>("channel");
    QTest::addColumn<int>("value");
    QTest::newRow("first") << 1 << qint64(1) << 10;
    // Channels count from 1, so 512 is the last cell. Its 250 also catches signed reading, which
    // would give -6.
    QTest::newRow("last") << 1 << qint64(512) << 250;
    QTest::newRow("channel 0") << 1 << qint64(0) << -1;
    QTest::newRow("channel 513") << 1 << qint64(513) << -1;
    QTest::newRow("negative") << 1 << qint64(-5) << -1;
    // The cast comes before the addition, so the sum is made in 64 bits: 2147483648. Narrowing it
    // to int before the range check would lose the real number.
    QTest::newRow("beyond 32 bits") << 1 << qint64(std::numeric_limits<int>::max()) + 1 << -1;
    // -1 means "no value", which a universe without a frame must give as well; 0 would claim a
    // channel that is really at zero.
    QTest::newRow("never written") << 2 << qint64(1) << -1;
}

void TestStageTap::channelValue()
{
    QFETCH(int, universe);
    QFETCH(qint64, channel);
    QFETCH(int, value);
    const FrameSet frames = framesWith(1, {{1, 10}, {512, 250}});
    QCOMPARE(StageTap::channelValue(frames, universe, channel), value);
}

void TestStageTap::headColours_data()
{
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<QList<int>>("values"); // from the fixture's address on, universe 1 address 1
    QTest::addColumn<QStringList>("heads");

    const QStringList rgbDim {"dim", "red", "green", "blue"};
    QTest::newRow("rgb with dim 128") << rgbDim << QList<int> {128, 255, 0, 0} << QStringList {"128,0,0"};
    // 128 * 1 / 255 is just over 0.5 and rounds up to 1; cutting would turn a faint light black.
    QTest::newRow("rgb dim rounds half away") << rgbDim << QList<int> {1, 128, 0, 0} << QStringList {"1,0,0"};
    // Black from real channels is a valid colour, so the head is listed and not left out.
    QTest::newRow("rgb all 0, no dim") << QStringList {"red", "green", "blue"} << QList<int> {0, 0, 0}
                                       << QStringList {"0,0,0"};
    // Cyan, magenta and yellow take light away: red is 255 - 0, green and blue are 255 - 255.
    QTest::newRow("cmy red") << QStringList {"cyan", "magenta", "yellow"} << QList<int> {0, 255, 255}
                             << QStringList {"255,0,0"};
    // Without yellow the trio is not complete and is not used as a mix; with no dimmer either, the
    // head reads black.
    QTest::newRow("cyan and magenta alone") << QStringList {"cyan", "magenta"} << QList<int> {0, 255}
                                            << QStringList {"0,0,0"};
    // A slot with two colours reads as their middle: (255 + 0) / 2 is 127.5, cut to 127. With no
    // dimmer channel the wheel colour is taken at full.
    QTest::newRow("split wheel slot") << QStringList {"color_wheel"} << QList<int> {5} << QStringList {"127,0,127"};
    QTest::newRow("wheel slot with one colour, dimmed") << QStringList {"dim", "color_wheel"} << QList<int> {51, 20}
                                                      << QStringList {"0,51,0"};
    // A value that matches no wheel range reads as white, here scaled by the dimmer to 200.
    QTest::newRow("wheel value in no range") << QStringList {"dim", "color_wheel"} << QList<int> {200, 250}
                                             << QStringList {"200,200,200"};
    // With no colour mix and no wheel the dimmer alone sets a grey level. The amber row below has
    // no dimmer, so it stays black even at 255.
    QTest::newRow("white with a dimmer") << QStringList {"dim", "white"} << QList<int> {90, 255}
                                         << QStringList {"90,90,90"};
    QTest::newRow("amber without a dimmer") << QStringList {"amber"} << QList<int> {255} << QStringList {"0,0,0"};
    // The later red (200) replaces 10, and the later dimmer (255) replaces 0. Taking the first of
    // either would give a different colour.
    QTest::newRow("a repeated role: the last counts") << QStringList {"red", "green", "blue", "red", "dim", "dim"}
                                                      << QList<int> {10, 0, 0, 200, 0, 255} << QStringList {"200,0,0"};
    // The wheel value 5 alone would read 127,0,127, so the green result shows which source was
    // used.
    QTest::newRow("cmy then a wheel: cmy wins") << QStringList {"color_wheel", "cyan", "magenta", "yellow"}
                                                << QList<int> {5, 255, 0, 255} << QStringList {"0,255,0"};
    QTest::newRow("no roles") << QStringList {} << QList<int> {} << QStringList {};
}

void TestStageTap::headColours()
{
    QFETCH(QStringList, roles);
    QFETCH(QList<int>, values);
    QFETCH(QStringList, heads);
    FixtureProfile profile = makeProfile(QStringLiteral("p"), roles);
    // Wheel: 0-10 red and blue, 11-30 green only.
    const int wheel = int(roles.indexOf(QStringLiteral("color_wheel")));
    // indexOf() gives -1 for profiles without a wheel. The ranges are stored under the channel's
    // 0-based place in the role list, which is why the index is looked up and not fixed.
    if (wheel >= 0) {
        CapabilityRange split;
        split.min = 0;
        split.max = 10;
        split.color = QStringLiteral("#ff0000");
        split.color2 = QStringLiteral("#0000ff");
        CapabilityRange green;
        green.min = 11;
        green.max = 30;
        green.color = QStringLiteral("#00ff00");
        profile.capabilities.insert(wheel, {split, green});
    }
    QList<std::pair<int, int>> cells;
    // The fixture sits at address 1, so value i belongs in slot 1 + i.
    for (int i = 0; i < values.size(); ++i)
        cells.append({1 + i, values.at(i)});
    const FrameSet frames = framesWith(1, cells);
    QCOMPARE(rgbs(StageTap::headColours(makeFixture(QStringLiteral("f"), QStringLiteral("p"), 1, 1), profile, frames)),
             heads);
}

void TestStageTap::fixtureStates()
{
    ProfileIndex profiles;
    // Two heads of RGB with a shared dimmer and pan and tilt.
    profiles.insert(QStringLiteral("bar"), makeProfile(QStringLiteral("bar"),
                                                      {"dim", "pan", "tilt", "red", "green", "blue", "red", "green", "blue"},
                                                      {{3, 4, 5}, {6, 7, 8}}));
    profiles.insert(QStringLiteral("panonly"), makeProfile(QStringLiteral("panonly"), {"pan", "red", "green", "blue"}));
    Rig rig;
    rig.fixtures = {makeFixture(QStringLiteral("bar"), QStringLiteral("bar"), 1, 1),
                    makeFixture(QStringLiteral("unwritten"), QStringLiteral("bar"), 2, 1),
                    makeFixture(QStringLiteral("panonly"), QStringLiteral("panonly"), 1, 20),
                    makeFixture(QStringLiteral("unknown"), QStringLiteral("nobody"), 1, 30)};
    // These differ from the 0.5 and 0.35 seen for the untouched fixtures, so the check below
    // proves that the fixture's own home position is used.
    rig.fixtures[1].panHome = 0.25;
    rig.fixtures[1].tiltHome = 0.75;
    // For the bar at address 1 these are dimmer 255, pan 51, tilt 102 and the first head's red
    // 255; the second head's slots 7 to 9 stay 0. For the fixture at address 20 they are pan 200,
    // red 0 and green 9.
    const FrameSet frames = framesWith(1, {{1, 255}, {2, 51}, {3, 102}, {4, 255}, {20, 200}, {21, 0}, {22, 9}});
    const QList<StageTap::FixtureState> states = StageTap::fixtureStates(rig, profiles, frames);
    // Fixtures that cannot be read still get an entry, so states line up with rig.fixtures by
    // index.
    QCOMPARE(states.size(), 4);

    QCOMPARE(rgbs(states[0].heads), (QStringList {"255,0,0", "0,0,0"}));
    // The fixture's colour is the mean of its heads: (255 + 0) / 2 = 127.5, rounded up to 128.
    QCOMPARE(rgb(states[0].colour), QStringLiteral("128,0,0"));
    QVERIFY(states[0].lit);
    // Pan and tilt are the byte as a share of 255: 51 / 255 = 0.2 and 102 / 255 = 0.4.
    QCOMPARE(states[0].pan, 0.2);
    QCOMPARE(states[0].tilt, 0.4);

    // Universe 2 has no frame. That leaves the colour invalid and the heads empty, unlike a
    // fixture read as black, and the position falls back to home.
    QVERIFY(!states[1].lit);
    QVERIFY(!states[1].colour.isValid());
    QVERIFY(states[1].heads.isEmpty());
    QCOMPARE(states[1].pan, 0.25);
    QCOMPARE(states[1].tilt, 0.75);

    QCOMPARE(rgbs(states[2].heads), QStringList {"0,9,0"});
    QVERIFY(states[2].lit);
    QCOMPARE(states[2].pan, 0.5); // pan without tilt: both stay home
    QCOMPARE(states[2].tilt, 0.35);

    // The profile name "nobody" is not in the index, so there are no roles to read by.
    QVERIFY(!states[3].lit);
    QVERIFY(states[3].heads.isEmpty());

    // An empty profile index reads nothing.
    const QList<StageTap::FixtureState> none = StageTap::fixtureStates(rig, ProfileIndex(), frames);
    QVERIFY(!none[0].lit);
    QVERIFY(none[0].heads.isEmpty());
}

void TestStageTap::outOfRangeAddresses_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("address");
    QTest::addColumn<QStringList>("heads");
    // Adding a channel offset to the largest int would overflow, so the address has to be checked,
    // or widened to 64 bits, before the sum.
    QTest::newRow("largest address, universe 0") << 0 << std::numeric_limits<int>::max() << QStringList {};
    QTest::newRow("largest address, written universe") << 1 << std::numeric_limits<int>::max() << QStringList {};
    QTest::newRow("negative address") << 1 << std::numeric_limits<int>::min() << QStringList {};
    // Partly inside: the cells that exist are read, the others have no value.
    QTest::newRow("runs off the end") << 1 << 511 << QStringList {"0,0,0"};
}

void TestStageTap::outOfRangeAddresses()
{
    QFETCH(int, universe);
    QFETCH(int, address);
    QFETCH(QStringList, heads);
    ProfileIndex profiles;
    profiles.insert(QStringLiteral("mh"), makeProfile(QStringLiteral("mh"), {"pan", "tilt", "red", "green", "blue", "dim"}));
    Rig rig;
    rig.fixtures = {makeFixture(QStringLiteral("mh"), QStringLiteral("mh"), universe, address)};
    FrameSet frames = framesWith(1, {{511, 100}, {512, 200}});
    // Universe 0 is filled with 255, so a stray read there would show up as light or as a pan of
    // 1.0, not pass unnoticed as zero.
    frames.insert(0, QByteArray(kDmxChannels, char(255)));
    const QList<StageTap::FixtureState> states = StageTap::fixtureStates(rig, profiles, frames);
    QCOMPARE(rgbs(states[0].heads), heads);
    // No heads expected means that no cell of the fixture exists, so pan and tilt stay home. At
    // address 511 pan and tilt take slots 511 and 512, while the colours and the dimmer fall past
    // the end and the one head reads black.
    if (heads.isEmpty()) {
        QCOMPARE(states[0].pan, 0.5);
        QCOMPARE(states[0].tilt, 0.35);
    } else {
        QCOMPARE(states[0].pan, 100 / 255.0);
        QCOMPARE(states[0].tilt, 200 / 255.0);
    }
}

void TestStageTap::sharedChannels()
{
    const FixtureProfile profile = makeProfile(QStringLiteral("p"), {"dim", "red", "red", "strobe"}, {{1}, {2}});
    // Shared channels are those that no head claims: the heads own 1 and 2, which leaves 0 and 3.
    // A profile given no heads has both of its channels returned.
    QCOMPARE(StageTap::sharedChannels(profile), (QSet<int> {0, 3}));
    QCOMPARE(StageTap::sharedChannels(makeProfile(QStringLiteral("q"), {"red", "green"})), (QSet<int> {0, 1}));
}

KM_TEST(TestStageTap, "tst_stagetap")
#include "tst_stagetap.moc"
