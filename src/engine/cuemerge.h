#pragma once
// Live cues merged slot by slot: a held channel takes the value of the cue that started last
// (on equal starts the later entry), any other channel the highest value.

#include "channelvalues.h"
#include "flattable.h"

#include <array>
#include <cstdint>
#include <vector>

namespace km {

class CueMerge {
public:
    // Starts a merge; the buffers of the last one are kept for reuse.
    void reset();
    // One value of a cue: start and position order the held channels.
    void merge(int universe, std::int64_t slot, int value, bool held, double start, int position);
    // A fixture's values, channel k at address + k; held[k] tells the held channels.
    template <typename Value>
    void mergeFixture(int universe, std::int64_t address, const Value *values, std::size_t count,
                      const std::uint8_t *held, double start, int position);
    ChannelValues finish();
    // The same added to result, which holds no slot of this merge's universes.
    void finishInto(ChannelValues &result);

private:
    // Slots 1..512 of one universe, held densely so that merging touches no map.
    struct Universe {
        int universe = 0;
        std::array<std::uint64_t, 8> present{};
        std::array<std::uint64_t, 8> won{}; // a held value was written: the winner is recorded
        std::array<int, 512> values{};
        std::array<double, 512> winnerStart{};
        std::array<int, 512> winnerPosition{};
    };
    // A slot outside 1..512 (a fixture patched past the frame); kept for the result all the same.
    struct OutsideKey {
        int universe = 0;
        std::int64_t slot = 0;
        friend bool operator==(const OutsideKey &, const OutsideKey &) = default;
    };
    struct OutsideKeyHash {
        std::size_t operator()(const OutsideKey &key) const
        {
            const std::uint64_t bits = (std::uint64_t(std::uint32_t(key.universe)) << 32) ^ std::uint64_t(key.slot);
            return std::size_t((bits * 0x9e3779b97f4a7c15ull) >> 17);
        }
    };
    struct Outside {
        bool present = false;
        bool won = false;
        int value = 0;
        double winnerStart = 0;
        int winnerPosition = 0;
    };

    Universe &universeFor(int universe);
    // One slot of 1..512 (index = slot - 1): held slots go to the latest start, the rest
    // to the highest value.
    static void mergeSlot(Universe &u, std::size_t index, int value, bool held, double start, int position);
    Outside &outsideFor(int universe, std::int64_t slot);

    std::vector<Universe> m_universes; // only the first m_used are in use
    // Frame universes straight to their place in m_universes, valid for the merge whose
    // generation they carry: a rig spreads its fixtures over the universes in any order.
    struct Place {
        std::uint32_t generation = 0;
        int index = 0;
    };
    std::vector<Place> m_places;
    std::vector<int> m_order;          // of the ones in use, by universe
    int m_used = 0;
    int m_last = -1;
    FlatTable<OutsideKey, Outside, OutsideKeyHash> m_outside;
    std::uint32_t m_generation = 0;
};

} // namespace km
