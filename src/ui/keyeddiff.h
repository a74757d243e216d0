#pragma once
// The keyed diff of the screens' list models: given the keys of the rows a model holds and the
// keys of the list it is handed, it tells the model, one change at a time and in an order a view
// can follow, how to turn the one into the other. Rows whose key went are removed, a run of
// neighbours at a time from the bottom (so the places above a run stay what they were); then,
// place by place from the top, a row that stayed is told to compare its roles, new keys are
// inserted a run at a time, and rows in another order are moved one by one. What a row's roles
// are and which of them changed is the model's own business (`updateRow`).
//
// A key may come more than once (a list fed by a show or a phone can repeat one): the k-th row
// of a key held is the k-th row of that key handed in, so namesakes keep their order and extra
// ones come and go at the end of their kind. Keys are compared whole, never joined into text
// (two keys whose parts run together stay apart).
//
// Cost: rows that kept their key and place from the top are matched in one pass, without a
// table; only the rows after the first difference go through a hash table and, with
// `KeyedMoves::Fewest`, a longest rising run (O(n log n)). Each change the model is told costs it
// what the same change costs its list. An unchanged list allocates nothing here.
//
// Main thread, as the model. The diff calls back into `KeyedDiffRows` only, and reads every key
// before its first call.

#include <QHash>
#include <QList>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace km::ui {

// Which rows move when rows that stayed come in another order.
enum class KeyedMoves {
    // As few as keep the rest in order: the rows of one longest run whose new places already
    // rise stay where they are, every other row moves once.
    Fewest,
    // Place by place from the top, the row that belongs here is pulled up from where it is.
    Upward,
};

// What the diff drives: the model's rows and its begin and end calls. Each member is one change,
// done in full (begin, the rows, end) before it returns.
class KeyedDiffRows {
public:
    // Rows first to last went.
    virtual void removeRows(int first, int last) = 0;
    // The new list's rows first to last come in at those places; every row above is final.
    virtual void insertRows(int first, int last) = 0;
    // The row at `from` goes before the row now at `before` (as beginMoveRows counts).
    virtual void moveRow(int from, int before) = 0;
    // The row at `at` is final and stands for the new list's row `at`: the model tells what
    // changed in it, if anything.
    virtual void updateRow(int at) = 0;

protected:
    ~KeyedDiffRows() = default;
};

// The changes on a list model that holds its rows as a QList of the values handed in: the
// model's begin and end calls around each, and `Model::update(at, row)` for a row that stayed.
// The begin and end calls are protected: the model names this class its friend.
template <typename Model, typename Row>
class KeyedListRows final : public KeyedDiffRows {
public:
    KeyedListRows(Model &model, QList<Row> &held, const QList<Row> &given)
        : m_model(model)
        , m_held(held)
        , m_given(given)
    {
    }

    void removeRows(int first, int last) override
    {
        m_model.beginRemoveRows({}, first, last);
        m_held.remove(first, last - first + 1);
        m_model.endRemoveRows();
    }
    void insertRows(int first, int last) override
    {
        m_model.beginInsertRows({}, first, last);
        m_held.insert(first, last - first + 1, Row {});
        std::copy(m_given.cbegin() + first, m_given.cbegin() + last + 1, m_held.begin() + first);
        m_model.endInsertRows();
    }
    void moveRow(int from, int before) override
    {
        m_model.beginMoveRows({}, from, from, {}, before);
        m_held.move(from, before > from ? before - 1 : before);
        m_model.endMoveRows();
    }
    void updateRow(int at) override { m_model.update(at, m_given[at]); }

private:
    Model &m_model;
    QList<Row> &m_held;
    const QList<Row> &m_given;
};

namespace detail {
// The key-free part: `targets` holds, for each row held, its place in the new list, or -1 for
// a row that goes; every new place that no row names is a row to insert.
void applyKeyedTargets(QList<int> targets, int newCount, KeyedDiffRows &rows, KeyedMoves moves);
} // namespace detail

// Takes `rows` from the oldCount rows held, whose keys `oldKey(i)` reads, to the newCount rows
// of the list handed in, whose keys `newKey(i)` reads. A key is any value with == and qHash.
template <typename OldKey, typename NewKey>
void applyKeyedDiff(int oldCount, OldKey &&oldKey, int newCount, NewKey &&newKey, KeyedDiffRows &rows,
                    KeyedMoves moves)
{
    using Key = std::decay_t<decltype(newKey(0))>;
    int same = 0;
    while (same < oldCount && same < newCount && oldKey(same) == newKey(same))
        ++same;
    if (same == oldCount && same == newCount) {
        for (int at = 0; at < same; ++at)
            rows.updateRow(at);
        return;
    }

    // Below the rows that stayed in place, the places of each new key, first to last: `first`
    // holds the first one not yet taken (plus one, so that 0 is none), `next` the one after each.
    QList<int> next(newCount - same);
    QHash<Key, int> first;
    first.reserve(newCount - same);
    for (int i = newCount - 1; i >= same; --i) {
        int &head = first[newKey(i)];
        next[i - same] = head;
        head = i + 1;
    }
    QList<int> targets(oldCount);
    for (int i = 0; i < same; ++i)
        targets[i] = i;
    for (int i = same; i < oldCount; ++i) {
        const auto found = first.find(oldKey(i));
        if (found == first.end() || *found == 0) {
            targets[i] = -1;
            continue;
        }
        targets[i] = *found - 1;
        *found = next[*found - 1 - same];
    }
    detail::applyKeyedTargets(std::move(targets), newCount, rows, moves);
}

} // namespace km::ui
