// The keyed diff the screens' list models share: the changes it asks for, replayed on a copy of
// the rows, for a table of hand-worked cases in both ways of moving, and for lists drawn at
// random (with many namesakes) against what every diff owes a view: it ends on the new list,
// keeps each row that stayed (the k-th of a key held is the k-th of that key handed in), tells a
// row that stayed once, where it ends, and touches it no more; removals and insertions come in
// whole runs, and the fewest moves are as few as keep the rest in order.

#include "kmtest.h"

#include "ui/keyeddiff.h"

#include <QHash>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace km::ui;

Q_DECLARE_METATYPE(km::ui::KeyedMoves)

namespace {

QStringList keysOf(const QString &words) { return words.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// For each key handed in, the place of its partner among the keys held (the k-th of a key
// held is the k-th of that key handed in), or -1 for a key that comes new.
QList<int> partnersOf(const QStringList &before, const QStringList &after)
{
    QHash<QString, QList<int>> places;
    for (int i = 0; i < before.size(); ++i)
        places[before[i]].append(i);
    QHash<QString, int> taken;
    QList<int> partners;
    for (const QString &key : after) {
        const int k = taken[key]++;
        partners.append(k < places.value(key).size() ? places.value(key).at(k) : -1);
    }
    return partners;
}

// How long the longest rising run of these numbers is, by the plain quadratic count.
int longestRise(const QList<int> &numbers)
{
    QList<int> length(numbers.size(), 1);
    int longest = 0;
    for (int i = 0; i < numbers.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (numbers[j] < numbers[i])
                length[i] = std::max(length[i], length[j] + 1);
        }
        longest = std::max(longest, length[i]);
    }
    return longest;
}

// The rows as a view sees them, changed by what the diff asks for, and every fault found on the
// way in words.
class Replay final : public KeyedDiffRows {
public:
    struct Row {
        QString key;
        int held; // its place among the rows held before, or -1 for a row inserted
    };

    Replay(const QStringList &before, const QStringList &after)
        : m_after(after)
    {
        for (int i = 0; i < before.size(); ++i)
            rows.append({before[i], i});
    }

    void removeRows(int first, int last) override
    {
        events << QStringLiteral("remove %1-%2").arg(first).arg(last);
        if (first < 0 || last < first || last >= rows.size())
            return fault(QStringLiteral("no such rows"));
        if (!m_lastRemoved.isEmpty() && last >= m_lastRemoved.first - 1)
            fault(QStringLiteral("not below the run removed before it, or run on from it"));
        if (m_final >= 0 || m_lastInserted >= 0 || m_moves > 0)
            fault(QStringLiteral("after the list began to change in place"));
        m_lastRemoved = {first, last};
        rows.remove(first, last - first + 1);
    }
    void insertRows(int first, int last) override
    {
        events << QStringLiteral("insert %1-%2").arg(first).arg(last);
        if (first != m_final + 1 || first > rows.size() || last < first || last >= m_after.size())
            return fault(QStringLiteral("not next to the final rows"));
        if (first == m_lastInserted + 1)
            fault(QStringLiteral("runs on from the run inserted before it"));
        m_lastInserted = last;
        m_final = last; // new rows come as they end
        for (int i = first; i <= last; ++i)
            rows.insert(i, {m_after[i], -1});
    }
    void moveRow(int from, int before) override
    {
        events << QStringLiteral("move %1 to %2").arg(from).arg(before);
        const bool next = from == m_final + 1 || before == m_final + 1;
        if (!next || from <= m_final || before <= m_final || from >= rows.size() || before > rows.size()
            || before == from || before == from + 1)
            return fault(QStringLiteral("not a move into the place next to the final rows"));
        ++m_moves;
        if (before > from)
            ++downward;
        rows.move(from, before > from ? before - 1 : before);
    }
    void updateRow(int at) override
    {
        updated.append(at);
        if (at != m_final + 1 || at >= rows.size() || rows[at].key != m_after.value(at))
            return fault(QStringLiteral("update %1 is not the next final row").arg(at));
        m_final = at;
    }

    int moves() const { return m_moves; }

    QList<Row> rows;
    QStringList events;  // every change but the updates, in words
    QList<int> updated;  // the places told to compare their roles, in order
    QStringList broken;  // what a view could not follow
    int downward = 0;    // moves that took a row down

private:
    void fault(const QString &what) { broken << events.value(events.size() - 1, QStringLiteral("update")) + QStringLiteral(": ") + what; }

    QStringList m_after;
    struct {
        int first = -1;
        int last = -1;
        bool isEmpty() const { return first < 0; }
    } m_lastRemoved;
    int m_final = -1;        // every row at or above it is final
    int m_lastInserted = -2; // the last place of the run inserted last
    int m_moves = 0;
};

std::unique_ptr<Replay> run(const QStringList &before, const QStringList &after, KeyedMoves moves)
{
    auto replay = std::make_unique<Replay>(before, after);
    applyKeyedDiff(
        int(before.size()), [&before](int i) { return before.at(i); }, int(after.size()),
        [&after](int i) { return after.at(i); }, *replay, moves);
    return replay;
}

// What every diff owes a view, whatever the lists: the new list at the end, each row that
// stayed kept (not removed and inserted again) and told once in its final place, and rows that
// stayed and rows that came nowhere else. Empty when it was paid, else what was not.
QString owedButNotPaid(const Replay &replay, const QStringList &before, const QStringList &after)
{
    if (!replay.broken.isEmpty())
        return replay.broken.join(QLatin1Char('\n'));
    QStringList keys;
    QList<int> held;
    for (const Replay::Row &row : replay.rows) {
        keys << row.key;
        held << row.held;
    }
    if (keys != after)
        return QStringLiteral("ends as \"%1\"").arg(keys.join(QLatin1Char(' ')));
    const QList<int> partners = partnersOf(before, after);
    if (held != partners)
        return QStringLiteral("a row that stayed was made again, or the wrong namesake stayed");
    QList<int> kept;
    for (int i = 0; i < partners.size(); ++i) {
        if (partners[i] >= 0)
            kept << i;
    }
    if (replay.updated != kept)
        return QStringLiteral("the rows that stayed were not each told once");
    return {};
}

// Of the rows that stayed, in the order they were held: where each ends.
QList<int> endsOfKept(const QStringList &before, const QStringList &after)
{
    const QList<int> partners = partnersOf(before, after);
    QList<int> ends(before.size(), -1);
    for (int i = 0; i < partners.size(); ++i) {
        if (partners[i] >= 0)
            ends[partners[i]] = i;
    }
    ends.removeAll(-1);
    return ends;
}

} // namespace

class TestKeyedDiff : public QObject {
    Q_OBJECT

private slots:
    void changes_data();
    void changes();
    void randomLists_data();
    void randomLists();
};

// Hand-worked: the changes a view is told for each way of moving. The fewest moves keep one
// longest run of rows whose new places rise and move the others down or up into it; upward
// pulls the row that belongs at each place up from wherever it is.
void TestKeyedDiff::changes_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<KeyedMoves>("moves");
    QTest::addColumn<QStringList>("events");

    const auto both = [](const char *name, const QString &before, const QString &after, const QStringList &fewest,
                         const QStringList &upward) {
        QTest::addRow("%s, fewest", name) << before << after << KeyedMoves::Fewest << fewest;
        QTest::addRow("%s, upward", name) << before << after << KeyedMoves::Upward << upward;
    };
    const auto same = [&both](const char *name, const QString &before, const QString &after,
                              const QStringList &events) { both(name, before, after, events, events); };

    same("nothing changed", "a b c", "a b c", {});
    same("from none", "", "a b", {"insert 0-1"});
    same("to none", "a b", "", {"remove 0-1"});
    same("runs came and went", "a b c d e", "a x y d f", {"remove 4-4", "remove 1-2", "insert 1-2", "insert 4-4"});
    same("all others", "a b", "c d", {"remove 0-1", "insert 0-1"});
    // a b c d: new places 3 0 1 2; b c d rise and stay, a goes down to the end.
    both("the first to the end", "a b c d", "b c d a", {"move 0 to 4"},
         {"move 1 to 0", "move 2 to 1", "move 3 to 2"});
    same("the last to the top", "a b c d", "d a b c", {"move 3 to 0"});
    // Only d can stay: a goes below it, then b below d and above a, then c below d.
    both("reversed", "a b c d", "d c b a", {"move 0 to 4", "move 0 to 3", "move 0 to 2"},
         {"move 3 to 0", "move 3 to 1", "move 3 to 2"});
    // c, then a go; b d are left with new places 1 0, and d stays.
    both("a move and a removal", "a b c d", "d b", {"remove 2-2", "remove 0-0", "move 0 to 2"},
         {"remove 2-2", "remove 0-0", "move 1 to 0"});
    same("a move, a removal and an insertion", "a b c d", "e d a c", {"remove 1-1", "insert 0-0", "move 3 to 1"});
    // The second a stays second: a b a have new places 0 2 1, and b goes below the second a.
    both("namesakes keep their order", "a b a", "a a b", {"move 1 to 3"}, {"move 2 to 1"});
    // The first a held is the first a handed in: new places 1 2 0, the a's stay and b moves.
    same("namesakes move together", "a a b", "b a a", {"move 2 to 0"});
    // The last a goes, not the first: new places 0 - 2 1 -.
    both("a namesake fewer", "a b a c a", "a c a", {"remove 4-4", "remove 1-1", "move 1 to 3"},
         {"remove 4-4", "remove 1-1", "move 2 to 1"});
    same("a namesake more, between", "a b", "a a b", {"insert 1-1"});
    same("one key only, one fewer", "a a a", "a a", {"remove 2-2"});
}

void TestKeyedDiff::changes()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(KeyedMoves, moves);
    const auto replay = run(keysOf(before), keysOf(after), moves);
    QTEST(replay->events, "events");
    const QString fault = owedButNotPaid(*replay, keysOf(before), keysOf(after));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestKeyedDiff::randomLists_data()
{
    QTest::addColumn<KeyedMoves>("moves");
    QTest::newRow("fewest") << KeyedMoves::Fewest;
    QTest::newRow("upward") << KeyedMoves::Upward;
}

// Lists of up to twelve rows of four keys, drawn from a fixed seed so that a failure comes back.
void TestKeyedDiff::randomLists()
{
    QFETCH(KeyedMoves, moves);
    QRandomGenerator random(89);
    const auto draw = [&random] {
        QStringList keys;
        const int size = int(random.bounded(13));
        for (int i = 0; i < size; ++i)
            keys << QString(QChar(u'a' + random.bounded(4)));
        return keys;
    };
    for (int trial = 0; trial < 3000; ++trial) {
        const QStringList before = draw();
        const QStringList after = draw();
        const QByteArray said = "from \"" + before.join(QLatin1Char(' ')).toUtf8() + "\" to \""
            + after.join(QLatin1Char(' ')).toUtf8() + "\": ";
        const auto replay = run(before, after, moves);
        const QString fault = owedButNotPaid(*replay, before, after);
        QVERIFY2(fault.isEmpty(), (said + fault.toUtf8()).constData());
        const QList<int> ends = endsOfKept(before, after);
        if (moves == KeyedMoves::Fewest)
            QVERIFY2(replay->moves() == ends.size() - longestRise(ends), (said + "more moves than needed").constData());
        else
            QVERIFY2(replay->downward == 0, (said + "a row moved down").constData());
    }
}

KM_TEST(TestKeyedDiff, "tst_keyeddiff")

#include "tst_keyeddiff.moc"
