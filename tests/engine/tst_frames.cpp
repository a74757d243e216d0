/*
 * Pins down a sparse store of channel levels, ordered by universe and then by channel, and the
 * 512-byte frames those levels are written into. The store accepts keys that no frame has room
 * for, and writeChannels is the step that drops them, so the tests check the two apart and then
 * together. Universe lists are gathered from the fixtures of a rig or of a whole show, sorted and
 * without repeats; blankFrames makes one zeroed frame for each usable universe it is given.
 * Warnings about unusable universes are checked by redirecting the process's standard error for
 * the length of a call.
 */
#include "channelvaluesprint.h"
#include "kmtest.h"

#include "engine/frames.h"
#include "show/show.h"

#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

using Entries = km::test::ChannelEntries;
using km::test::entriesOf;

km::Fixture fixtureAt(const QString &id, int universe, int address = 1)
{
    km::Fixture fixture;
    fixture.fixtureId = id;
    fixture.universe = universe;
    fixture.address = address;
    return fixture;
}

// Makes one fixture for each list entry, repeats included, so that callers can check that repeats
// are merged.
km::Rig rigOf(const QString &id, const QList<int> &universes)
{
    km::Rig rig;
    rig.rigId = id;
    // The size is read before the append, so the ids count up from 0: "a-0", "a-1" and so on.
    for (int universe : universes)
        rig.fixtures.append(fixtureAt(QStringLiteral("%1-%2").arg(id).arg(rig.fixtures.size()), universe));
    return rig;
}

// Standard error of the block, as text.
template <typename F>
QByteArray captureStderr(F &&run)
{
    // Sends anything buffered earlier to the real stream, which keeps it out of the captured text.
    std::fflush(stderr);
    QTemporaryFile file;
    if (!file.open())
        qFatal("no temporary file");
    // Descriptor 2 is about to be pointed at the file; this duplicate is the only way back to the
    // real stream.
    const int saved = ::dup(2);
    ::dup2(file.handle(), 2);
    run();
    // Must come before descriptor 2 is restored, or text still buffered would miss the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The redirected writes moved the file offset they share with this object, so reading needs a
    // rewind first.
    file.seek(0);
    return file.readAll();
}

} // namespace

class TestFrames : public QObject {
    Q_OBJECT

private slots:
    void valuesOrderAndReplace();
    void valuesOutsideTheFrame();
    void valuesEquality();
    void valuesCopyAndReuse();
    void rigUniverses();
    void showUniverses();
    void badUniversesWarnOnce();
    void blankFrames();
    void writeChannels();
};

void TestFrames::valuesOrderAndReplace()
{
    km::ChannelValues values;
    QVERIFY(values.isEmpty());
    QVERIFY(values.begin() == values.end());
    values.insert(2, 5, 50);
    values.insert(1, 512, 9);
    values.insert(1, 1, 10);
    values.insert(2, 1, 20);
    values.insert(1, 64, 64);
    values.insert(1, 65, 65);
    values.insert(1, 1, 11); // replaces
    QCOMPARE(values.size(), 6);
    // Seven inserts leave six entries. The universe sorts first, so channel 512 of universe 1
    // comes before channel 1 of universe 2.
    QCOMPARE(entriesOf(values), Entries({{1, 1, 11}, {1, 64, 64}, {1, 65, 65}, {1, 512, 9}, {2, 1, 20}, {2, 5, 50}}));

    QVERIFY(values.contains(2, 5));
    QVERIFY(!values.contains(2, 6));
    QVERIFY(!values.contains(3, 5));
    QCOMPARE(values.value(2, 5), 50);
    // The third argument is what an absent key yields.
    QCOMPARE(values.value(2, 6, -1), -1);
    // Absent is not 0.
    values.insert(3, 7, 0);
    QVERIFY(values.contains(3, 7));
    QCOMPARE(values.find(3, 8), nullptr);

    // The pointer leads into the store itself, so a write through it shows in the next lookup.
    int *stored = values.find(1, 64);
    QVERIFY(stored);
    *stored = 99;
    QCOMPARE(values.value(1, 64), 99);

    values.clear();
    QVERIFY(values.isEmpty());
    QCOMPARE(entriesOf(values), Entries());
}

void TestFrames::valuesOutsideTheFrame()
{
    // A bad address can give slots below 1 and beyond 512, and odd universes: they are
    // kept, in key order, and frame writing drops them.
    km::ChannelValues values;
    values.insert(1, 513, 1);
    values.insert(1, 0, 2);
    values.insert(1, 300, 3);
    values.insert(1, -4, 4);
    values.insert(1, 100000, 5);
    values.insert(-2, 1, 6);
    values.insert(1, 513, 7);
    // Channel 513 was given twice, and its second value, 7, replaced the first.
    QCOMPARE(values.size(), 6);
    QCOMPARE(entriesOf(values), Entries({{-2, 1, 6}, {1, -4, 4}, {1, 0, 2}, {1, 300, 3}, {1, 513, 7}, {1, 100000, 5}}));
    QCOMPARE(values.value(1, -4), 4);
    QCOMPARE(values.value(1, 513), 7);
    QVERIFY(!values.contains(1, 514));

    km::FrameSet frames = km::blankFrames({1, 2});
    km::writeChannels(values, frames);
    QByteArray expected(512, '\0');
    // Channels count from 1 and bytes from 0, so channel 300 is byte 299. It is the one entry here
    // that falls inside a frame that exists.
    expected[299] = 3;
    QCOMPARE(frames.value(1), expected);
    QCOMPARE(frames.value(2), QByteArray(512, '\0'));
}

void TestFrames::valuesEquality()
{
    km::ChannelValues a, b;
    QVERIFY(a == b);
    a.insert(1, 2, 3);
    QVERIFY(!(a == b));
    b.insert(1, 2, 4);
    QVERIFY(!(a == b));
    b.insert(1, 2, 3);
    QVERIFY(a == b);
    // Same value, different channels, both beyond 512: equality has to compare the keys out there
    // as well.
    a.insert(1, 600, 1);
    b.insert(1, 601, 1);
    QVERIFY(!(a == b));
}

void TestFrames::valuesCopyAndReuse()
{
    km::ChannelValues original;
    original.insert(4, 5, 50);
    original.insert(4, 600, 60);
    original.insert(2, -1, 10);
    const Entries expected = entriesOf(original);

    km::ChannelValues copy(original);
    copy.insert(4, 5, 51);
    // One replaced and one added entry bring the copy to four, while the original must keep its
    // three.
    copy.insert(9, 1, 1);
    QCOMPARE(entriesOf(original), expected);
    QCOMPARE(copy.size(), 4);

    km::ChannelValues assigned;
    // Gives the target an entry of its own, which the assignment has to discard for the two to be
    // equal.
    assigned.insert(7, 7, 7);
    assigned = original;
    QVERIFY(assigned == original);
    assigned = std::move(copy);
    QCOMPARE(assigned.value(9, 1), 1);
    QCOMPARE(assigned.size(), 4);

    km::ChannelValues moved(std::move(assigned));
    QCOMPARE(moved.size(), 4);
    // A moved-from store must be empty and still usable, not merely destructible.
    QVERIFY(assigned.isEmpty());
    QVERIFY(assigned.begin() == assigned.end());

    // Storage given back by one set of values must come back empty for the next.
    for (int round = 0; round < 3; ++round) {
        {
            km::ChannelValues full;
            for (int universe = 1; universe <= 40; ++universe) {
                // Slots run -2, 1, 4 and on to 514, so each universe gets entries both inside and
                // outside the 1 to 512 range.
                for (int slot = -2; slot <= 515; slot += 3)
                    full.insert(universe, slot, round + 1);
            }
        }
        // Built only after the inner block has destroyed the full store. Slots 1 and -2 of
        // universe 3 were written there, so leftovers would show up below.
        km::ChannelValues fresh;
        fresh.insert(3, 100, 9);
        QCOMPARE(entriesOf(fresh), Entries({{3, 100, 9}}));
        QVERIFY(!fresh.contains(3, 1));
        QVERIFY(!fresh.contains(3, -2));
        QVERIFY(!fresh.contains(3, 515));
    }
}

void TestFrames::rigUniverses()
{
    QCOMPARE(km::rigUniverses(rigOf("a", {3, 1, 3, 2, 1})), std::vector<int>({1, 2, 3}));
    QCOMPARE(km::rigUniverses(km::Rig()), std::vector<int>());
    // Universes no output can address are left out.
    QCOMPARE(km::rigUniverses(rigOf("b", {0, -1, 32768, 32769, 4})), std::vector<int>({4, 32768}));
}

void TestFrames::showUniverses()
{
    km::Show show;
    show.mainRig = rigOf("main", {2, 1});
    show.rigs.append(rigOf("variant", {1, 3}));
    QCOMPARE(km::showUniverses(show), std::vector<int>({1, 2, 3}));
    QCOMPARE(km::showUniverses(km::Show()), std::vector<int>());
}

void TestFrames::badUniversesWarnOnce()
{
    km::Show show;
    show.mainRig = rigOf("main", {1});
    show.mainRig.fixtures.append(fixtureAt(QStringLiteral("lost-par"), 0));
    show.rigs.append(rigOf("variant", {2}));
    show.rigs.last().fixtures.append(fixtureAt(QStringLiteral("far-wash"), 40000));

    std::vector<int> universes;
    // No other test here uses these two fixture ids, so this is the first call to meet them.
    const QByteArray first = captureStderr([&] { universes = km::showUniverses(show); });
    QCOMPARE(universes, std::vector<int>({1, 2}));
    // Trimming removes the final newline, which would otherwise add an empty third line.
    const QList<QByteArray> lines = first.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains("\"lost-par\"") && lines[0].contains(" 0,"), lines[0].constData());
    QVERIFY2(lines[1].contains("\"far-wash\"") && lines[1].contains("40000"), lines[1].constData());

    // Asked again (the lamp check asks often): no second warning.
    const QByteArray second = captureStderr([&] { universes = km::showUniverses(show); });
    QCOMPARE(universes, std::vector<int>({1, 2}));
    QCOMPARE(second, QByteArray());
}

void TestFrames::blankFrames()
{
    QVERIFY(km::blankFrames({}).isEmpty());
    // Three of the seven survive: the repeated 3 is merged, and 0, -7 and 32769 lie outside 1 to
    // 32768.
    const km::FrameSet frames = km::blankFrames({3, 1, 3, 0, -7, 32769, 32768});
    QCOMPARE(frames.size(), 3);
    for (int universe : {1, 3, 32768}) {
        QVERIFY(frames.contains(universe));
        QCOMPARE(frames.value(universe), QByteArray(512, '\0'));
    }
}

void TestFrames::writeChannels()
{
    km::ChannelValues values;
    values.insert(1, 0, 77);
    values.insert(1, 513, 77);
    values.insert(1, 1, 10);
    values.insert(1, 512, 20);
    values.insert(1, 64, 0x1ff); // low 8 bits
    values.insert(1, 65, -1);
    values.insert(2, 100, 5);    // no frame for universe 2
    values.insert(3, 257, 30);

    km::FrameSet frames = km::blankFrames({1, 3});
    const km::FrameSet shared = frames; // writing must not reach a copy
    km::writeChannels(values, frames);

    QByteArray one(512, '\0');
    one[0] = 10;
    one[511] = 20;
    // 0x1ff is 511, whose low 8 bits are 255; -1 ends up as the same byte.
    one[63] = char(0xff);
    one[64] = char(0xff);
    QCOMPARE(frames.value(1), one);
    QByteArray three(512, '\0');
    three[256] = 30;
    QCOMPARE(frames.value(3), three);
    // The value for universe 2 must not have created a frame for it.
    QCOMPARE(frames.size(), 2);
    QCOMPARE(shared.value(1), QByteArray(512, '\0'));

    km::FrameSet none;
    km::writeChannels(values, none);
    QVERIFY(none.isEmpty());
}

KM_TEST(TestFrames, "tst_frames")
#include "tst_frames.moc"
