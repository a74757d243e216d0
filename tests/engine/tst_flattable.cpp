#include "kmtest.h"

#include "engine/flattable.h"

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QTest>

#include <cstdint>
#include <limits>
#include <utility>

namespace {

// How the test table spreads its keys: by the key itself, all onto one slot, or all onto
// the last slot, so that probes must wrap round to the first.
enum class Spread { ByKey, OneSlot, LastSlot };

struct TestHash {
    Spread spread = Spread::ByKey;
    std::size_t operator()(int key) const
    {
        switch (spread) {
        case Spread::ByKey:
            return std::size_t(unsigned(key));
        case Spread::OneSlot:
            return 0;
        case Spread::LastSlot:
            break;
        }
        return std::numeric_limits<std::size_t>::max();
    }
};

using Table = km::FlatTable<int, int, TestHash>;

int valueFor(int key) { return key * 7 + 1; }

struct TextHash {
    std::size_t operator()(QStringView text) const { return qHash(text); }
};

} // namespace

Q_DECLARE_METATYPE(Spread)

// The engine's open-addressing table: the id table, the group index, the move memo and the
// merge's stray slots all stand on it.
class TestFlatTable : public QObject {
    Q_OBJECT

private slots:
    void insertAndFind_data();
    void insertAndFind();
    void growsBeforeHalfFull_data();
    void growsBeforeHalfFull();
    void reserveMakesRoom();
    void clearForgetsEverything();
    void generationWrapForgetsOldEntries();
    void textKeysCompareByContent();
};

void TestFlatTable::insertAndFind_data()
{
    QTest::addColumn<Spread>("spread");
    QTest::addColumn<QList<int>>("keys");    // inserted in this order; repeats allowed
    QTest::addColumn<QList<int>>("missing"); // never inserted
    QTest::newRow("empty table") << Spread::ByKey << QList<int>{} << QList<int>{0, 1, -1};
    QTest::newRow("own slots") << Spread::ByKey << QList<int>{1, 2, 3} << QList<int>{0, 4, 17};
    // Empty slots hold a default key: 0 must not be found in them, and must be storable.
    QTest::newRow("key 0 is a key") << Spread::ByKey << QList<int>{0, 16} << QList<int>{32, 1};
    QTest::newRow("negative keys") << Spread::ByKey << QList<int>{-1, -2, -16} << QList<int>{1, -3};
    QTest::newRow("same key again") << Spread::ByKey << QList<int>{3, 3, 5, 3} << QList<int>{4};
    QTest::newRow("every key collides") << Spread::OneSlot << QList<int>{10, 20, 30, 40, 50}
                                        << QList<int>{60, 0};
    QTest::newRow("collisions wrap past the end") << Spread::LastSlot << QList<int>{1, 2, 3, 4, 5}
                                                  << QList<int>{6, 0};
    QTest::newRow("colliding repeats") << Spread::OneSlot << QList<int>{7, 8, 7, 9, 8} << QList<int>{10};
}

void TestFlatTable::insertAndFind()
{
    QFETCH(Spread, spread);
    QFETCH(QList<int>, keys);
    QFETCH(QList<int>, missing);

    Table table(TestHash{spread});
    for (int key : missing)
        QVERIFY(!table.find(key));

    QSet<int> seen;
    for (int key : keys) {
        const auto [value, fresh] = table.insert(key);
        QVERIFY(value);
        QCOMPARE(fresh, !seen.contains(key));
        if (fresh) {
            QCOMPARE(*value, 0); // a new key starts from a default value
            *value = valueFor(key);
        } else {
            QCOMPARE(*value, valueFor(key)); // the stored value, not a fresh one
        }
        seen.insert(key);
    }

    QCOMPARE(table.size(), std::size_t(seen.size()));
    for (int key : keys) {
        const int *value = std::as_const(table).find(key);
        QVERIFY2(value, qPrintable(QString::number(key)));
        QCOMPARE(*value, valueFor(key));
    }
    for (int key : missing)
        QVERIFY2(!table.find(key), qPrintable(QString::number(key)));

    QSet<int> visited;
    table.forEach([&](int key, int value) {
        QCOMPARE(value, valueFor(key));
        QVERIFY(!visited.contains(key));
        visited.insert(key);
    });
    QCOMPARE(visited, seen);
}

void TestFlatTable::growsBeforeHalfFull_data()
{
    QTest::addColumn<Spread>("spread");
    QTest::newRow("own slots") << Spread::ByKey;
    QTest::newRow("every key collides") << Spread::OneSlot;
}

void TestFlatTable::growsBeforeHalfFull()
{
    QFETCH(Spread, spread);
    Table table(TestHash{spread});
    QCOMPARE(table.slotCount(), std::size_t(0)); // nothing taken before the first insert
    const int count = 600;
    for (int key = 0; key < count; ++key) {
        *table.insert(key).first = valueFor(key);
        const std::size_t room = table.slotCount();
        QVERIFY2((room & (room - 1)) == 0, qPrintable(QString::number(room)));
        QVERIFY(room >= Table::kMinSlots);
        // At most half full, so a probe always meets a free slot.
        QVERIFY2(table.size() * 2 <= room, qPrintable(QStringLiteral("%1 in %2").arg(table.size()).arg(room)));
    }
    // The first block holds 8; the 9th entry doubles it.
    Table small(TestHash{spread});
    for (int key = 0; key < 8; ++key)
        small.insert(key);
    QCOMPARE(small.slotCount(), std::size_t(16));
    small.insert(8);
    QCOMPARE(small.slotCount(), std::size_t(32));

    // Nothing is lost on the way.
    QCOMPARE(table.size(), std::size_t(count));
    for (int key = 0; key < count; ++key) {
        const int *value = table.find(key);
        QVERIFY2(value, qPrintable(QString::number(key)));
        QCOMPARE(*value, valueFor(key));
    }
    QVERIFY(!table.find(count));
}

void TestFlatTable::reserveMakesRoom()
{
    Table table;
    table.reserve(100);
    const std::size_t room = table.slotCount();
    QCOMPARE(room, std::size_t(256)); // 2 * 100 + 2, up to a power of two
    for (int key = 0; key < 100; ++key)
        table.insert(key);
    QCOMPARE(table.slotCount(), room); // no growth, so no allocation, while filling it

    table.reserve(10); // never shrinks
    QCOMPARE(table.slotCount(), room);
    QCOMPARE(table.size(), std::size_t(100));
}

void TestFlatTable::clearForgetsEverything()
{
    Table table;
    for (int key : {0, 1, 2, 40})
        *table.insert(key).first = valueFor(key);
    const std::size_t room = table.slotCount();
    table.clear();

    QCOMPARE(table.size(), std::size_t(0));
    QCOMPARE(table.slotCount(), room); // the slots are kept for the next tick
    for (int key : {0, 1, 2, 40})
        QVERIFY(!table.find(key));
    int visits = 0;
    table.forEach([&](int, int) { ++visits; });
    QCOMPARE(visits, 0);

    // A key written before the clear is new again, with no trace of its old value.
    const auto [value, fresh] = table.insert(1);
    QVERIFY(fresh);
    QCOMPARE(*value, 0);
    // And keys that collided with cleared entries are not found through them.
    QVERIFY(!table.find(2));
    QCOMPARE(table.size(), std::size_t(1));
}

void TestFlatTable::generationWrapForgetsOldEntries()
{
    // An 8-bit generation wraps after 255 clears; a slot written at generation 1 must not
    // come back when the count passes 1 again. Each round writes another key, so that the
    // table is never simply empty.
    km::FlatTable<int, int, TestHash, std::uint8_t> table;
    *table.insert(5).first = 55;
    for (int round = 1; round <= 600; ++round) {
        table.clear();
        *table.insert(9).first = round;
        if (round == 300) // written once more, well after the first wrap
            *table.insert(6).first = 66;
        QVERIFY2(!table.find(5), qPrintable(QStringLiteral("after %1 clears").arg(round)));
        if (round > 300)
            QVERIFY2(!table.find(6), qPrintable(QStringLiteral("after %1 clears").arg(round)));
        QCOMPARE(*table.find(9), round);
        QCOMPARE(table.size(), std::size_t(round == 300 ? 2 : 1));
    }
    QVERIFY(table.insert(5).second);
}

void TestFlatTable::textKeysCompareByContent()
{
    // Keys are views into texts held elsewhere; a lookup with equal text in another buffer
    // finds them.
    const QStringList held{QStringLiteral("wash1"), QStringLiteral("wash1#2"), QString(), QStringLiteral("Wash1")};
    km::FlatTable<QStringView, int, TextHash> table;
    for (qsizetype i = 0; i < held.size(); ++i)
        *table.insert(held.at(i)).first = int(i);
    QCOMPARE(table.size(), std::size_t(4));
    QCOMPARE(*table.find(QString(QStringLiteral("wash")) + u'1'), 0);
    QCOMPARE(*table.find(QStringLiteral("wash1#2")), 1);
    QCOMPARE(*table.find(QStringLiteral("")), 2); // empty text is a key like any other
    QCOMPARE(*table.find(QStringLiteral("Wash1")), 3); // case matters
    QVERIFY(!table.find(QStringLiteral("wash1#")));
    QVERIFY(!table.find(QStringLiteral("WASH1")));
}

KM_TEST(TestFlatTable, "tst_flattable")
#include "tst_flattable.moc"
