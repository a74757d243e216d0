#include "ui/keyeddiff.h"

#include <algorithm>

namespace km::ui::detail {

namespace {

// The places, in order, of one longest run of targets that already rise (patience sorting,
// O(n log n)): those rows stay put.
QList<bool> risingRun(const QList<int> &targets)
{
    QList<int> tails; // index into targets of the smallest tail of each run length
    QList<int> previous(targets.size(), -1);
    for (int k = 0; k < targets.size(); ++k) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), targets[k],
                                         [&targets](int index, int target) { return targets[index] < target; });
        const auto length = at - tails.begin();
        previous[k] = length > 0 ? tails[length - 1] : -1;
        if (at == tails.end())
            tails.append(k);
        else
            *at = k;
    }
    QList<bool> kept(targets.size(), false);
    for (int k = tails.isEmpty() ? -1 : tails.last(); k >= 0; k = previous[k])
        kept[k] = true;
    return kept;
}

} // namespace

void applyKeyedTargets(QList<int> targets, int newCount, KeyedDiffRows &rows, KeyedMoves moves)
{
    // The rows that went, last first, a run of neighbours at a time; none of them moves the
    // places above it, so the targets are pruned once afterwards.
    for (int end = int(targets.size()) - 1; end >= 0;) {
        if (targets[end] >= 0) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && targets[first - 1] < 0)
            --first;
        rows.removeRows(first, end);
        end = first - 1;
    }
    targets.removeIf([](int target) { return target < 0; });

    QList<bool> taken(newCount, false);
    for (const int target : std::as_const(targets))
        taken[target] = true;
    // A settled row is in order among the rows that stay; the others move once each.
    QList<bool> settled = moves == KeyedMoves::Fewest ? risingRun(targets) : QList<bool>(targets.size(), true);

    const auto move = [&](int from, int before) {
        rows.moveRow(from, before);
        const int to = before > from ? before - 1 : before;
        targets.move(from, to);
        settled.move(from, to);
    };

    // Place by place: above `at` every row is final, and the settled rows below rise. Every
    // row left is wanted somewhere at or below `at`, so the rows end as many as the new list.
    for (int at = 0; at < newCount;) {
        if (at < targets.size() && targets[at] == at) {
            rows.updateRow(at);
            settled[at] = true;
            ++at;
            continue;
        }
        if (!taken[at]) {
            // New keys that follow one another go in as one run.
            int last = at;
            while (last + 1 < newCount && !taken[last + 1])
                ++last;
            rows.insertRows(at, last);
            const int inserted = last - at + 1;
            targets.insert(at, inserted, 0);
            settled.insert(at, inserted, true);
            for (int i = at; i <= last; ++i)
                targets[i] = i;
            at = last + 1;
            continue;
        }
        int from = at + 1;
        while (targets[from] != at)
            ++from;
        if (!settled[at] && settled[from]) {
            // The row here belongs further down: before the first settled row that follows it.
            int before = at + 1;
            while (before < targets.size() && !(settled[before] && targets[before] > targets[at]))
                ++before;
            settled[at] = true;
            move(at, before);
            continue;
        }
        move(from, at);
        rows.updateRow(at);
        settled[at] = true;
        ++at;
    }
}

} // namespace km::ui::detail
