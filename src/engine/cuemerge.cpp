/*
 * Collects the values of overlapping cues into one value per slot. Slots 1 to 512 live in fixed
 * arrays per universe, with bit masks telling which entries count; other slot numbers go to a
 * separate keyed table. A compile calls reset, merges its fixtures, then reads the result with
 * finish or finishInto. Storage is kept between compiles, and generation stamps and masks keep old
 * contents from being read.
 */
#include "cuemerge.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "show/rig.h"

namespace km {

namespace {

// True when a held value from (start, position) replaces the recorded winner's.
bool takesOver(bool won, double winnerStart, int winnerPosition, double start, int position)
{
    // The later start wins, and on equal starts the higher position. With both equal the newcomer
    // wins, so where two fixtures of one cue overlap, the one merged last holds the slot.
    return !won || !(winnerStart > start || (winnerStart == start && winnerPosition > position));
}

} // namespace

void CueMerge::reset()
{
    m_used = 0;
    m_last = -1;
    // Raising the generation makes every place stale without touching the table. When the counter
    // wraps to 0, old stamps could match again, so they are all cleared and counting restarts at
    // 1; 0 never stands for a current compile.
    if (++m_generation == 0) {
        for (Place &place : m_places)
            place.generation = 0;
        m_generation = 1;
    }
    m_outside.clear();
}

CueMerge::Universe &CueMerge::universeFor(int universe)
{
    // Consecutive fixtures often share a universe, so the last one found is tried first. reset
    // sets m_last to -1 because its index would point at old data.
    if (m_last >= 0 && m_universes[std::size_t(m_last)].universe == universe)
        return m_universes[std::size_t(m_last)];
    Place *place = nullptr;
    if (isDmxUniverse(universe)) {
        if (m_places.empty())
            m_places.resize(kLastUniverse + 1);
        place = &m_places[std::size_t(universe)];
        if (place->generation == m_generation) {
            m_last = place->index;
            return m_universes[std::size_t(m_last)];
        }
    }
    // Runs only for universe numbers outside the DMX range, which have no place in the table and
    // are searched for one by one.
    for (int i = 0; place == nullptr && i < m_used; ++i) {
        if (m_universes[std::size_t(i)].universe == universe) {
            m_last = i;
            return m_universes[std::size_t(i)];
        }
    }
    // Entries past m_used are left from earlier compiles and are reused before the store grows.
    if (std::size_t(m_used) == m_universes.size())
        m_universes.emplace_back();
    Universe &fresh = m_universes[std::size_t(m_used)];
    fresh.universe = universe;
    // Clearing the two masks is enough: values and winners are read only where their bit is set.
    fresh.present.fill(0);
    fresh.won.fill(0);
    m_last = m_used++;
    if (place)
        *place = Place{m_generation, m_last};
    return fresh;
}

CueMerge::Outside &CueMerge::outsideFor(int universe, std::int64_t slot)
{
    return *m_outside.insert(OutsideKey{universe, slot}).first; // a new slot starts absent
}

inline void CueMerge::mergeSlot(Universe &u, std::size_t index, int value, bool held, double start, int position)
{
    // Slot 70 has index 69, which is bit 5 of word 1.
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    std::uint64_t &present = u.present[index / 64];
    if (held) {
        std::uint64_t &won = u.won[index / 64];
        // won is kept apart from present, so the first held value replaces one merged as not held,
        // even a higher one.
        if (!takesOver(won & bit, u.winnerStart[index], u.winnerPosition[index], start, position))
            return;
        won |= bit;
        u.winnerStart[index] = start;
        u.winnerPosition[index] = position;
        u.values[index] = value;
    } else if (!(present & bit) || value > u.values[index]) {
        u.values[index] = value;
    }
    present |= bit;
}

void CueMerge::merge(int universe, std::int64_t slot, int value, bool held, double start, int position)
{
    if (slot >= 1 && slot <= 512) {
        mergeSlot(universeFor(universe), std::size_t(slot - 1), value, held, start, position);
        return;
    }
    Outside &entry = outsideFor(universe, slot);
    if (held) {
        if (!takesOver(entry.won, entry.winnerStart, entry.winnerPosition, start, position))
            return;
        entry.won = true;
        entry.winnerStart = start;
        entry.winnerPosition = position;
        entry.value = value;
    } else if (!entry.present || value > entry.value) {
        entry.value = value;
    }
    entry.present = true;
}

template <typename Value>
void CueMerge::mergeFixture(int universe, std::int64_t address, const Value *values, std::size_t count,
                            const std::uint8_t *held, double start, int position)
{
    // Four channels at 509 end at 512 and fit. At 510 they would reach 513, so they go one by one:
    // three into the arrays, the last into the outside table.
    if (address < 1 || address + std::int64_t(count) - 1 > 512) {
        for (std::size_t k = 0; k < count; ++k)
            merge(universe, address + std::int64_t(k), int(values[k]), held[k], start, position);
        return;
    }
    // The whole fixture lies in the frame: one universe lookup for all its slots.
    Universe &u = universeFor(universe);
    for (std::size_t k = 0; k < count; ++k)
        mergeSlot(u, std::size_t(address - 1) + k, int(values[k]), held[k], start, position);
}

// The template is defined in this source file, so the value types callers use must be instantiated
// here.
template void CueMerge::mergeFixture<int>(int, std::int64_t, const int *, std::size_t, const std::uint8_t *, double,
                                          int);
template void CueMerge::mergeFixture<std::uint8_t>(int, std::int64_t, const std::uint8_t *, std::size_t,
                                                   const std::uint8_t *, double, int);

ChannelValues CueMerge::finish()
{
    ChannelValues result;
    finishInto(result);
    return result;
}

void CueMerge::finishInto(ChannelValues &result)
{
    m_order.clear();
    for (int i = 0; i < m_used; ++i)
        m_order.push_back(i);
    // Sorts indexes, not the universes themselves, which are large and are referred to by index
    // from m_places.
    std::sort(m_order.begin(), m_order.end(), [this](int a, int b) {
        return m_universes[std::size_t(a)].universe < m_universes[std::size_t(b)].universe;
    });
    for (int i : m_order) {
        const Universe &u = m_universes[std::size_t(i)];
        for (std::size_t word = 0; word < u.present.size(); ++word) {
            // Each step clears the lowest set bit, so slots come out in rising order and absent
            // ones cost nothing: bits 3 and 5 of word 0 give slots 4 and 6.
            for (std::uint64_t bits = u.present[word]; bits; bits &= bits - 1) {
                const std::size_t index = word * 64 + std::size_t(std::countr_zero(bits));
                result.insert(u.universe, int(index + 1), u.values[index]);
            }
        }
    }
    m_outside.forEach([&result](const OutsideKey &key, const Outside &entry) {
        // Slots that int cannot name are dropped: no frame holds them anyway.
        if (entry.present && key.slot >= INT_MIN && key.slot <= INT_MAX)
            result.insert(key.universe, int(key.slot), entry.value);
    });
}

} // namespace km
