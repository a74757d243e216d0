/*
 * Stores computed DMX values in one block per universe, with a presence bitmap and a flat array
 * for slots 1..512 and sorted side lists for other slot numbers. Writes find or add the universe's
 * block and then set the slot, while reads, iteration and the copy into output frames walk the
 * same blocks in order. Blocks and emptied block lists go back to a thread-local store when a
 * value is cleared or destroyed, and later values on that thread draw from it. Because the store
 * can be destroyed before the last value of a thread, each exchange with it first checks that it
 * still exists.
 */
#include "channelvalues.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <array>
#include <bit>

namespace km {

namespace {

constexpr int kSlots = 512;

// Returns the first entry whose slot is not below the one asked for, which is also where a new
// entry must go to keep the list ascending. Callers have to compare the slot themselves before
// treating it as a match. The list type is a template parameter so that const and mutable lists
// both work.
template <typename List>
auto sideFind(List &list, int slot)
{
    return std::lower_bound(list.begin(), list.end(), slot,
                            [](const std::pair<int, int> &entry, int key) { return entry.first < key; });
}

} // namespace

struct detail::ChannelBlock {
    int universe = 0;
    // Slot s is bit (s - 1) % 64 of word (s - 1) / 64, so slot 65 is bit 0 of word 1 and slot 512
    // is bit 63 of word 7.
    std::array<std::uint64_t, kSlots / 64> present {};
    std::array<int, kSlots> values; // meaningful only where present
    std::vector<std::pair<int, int>> below; // slots < 1, ascending
    std::vector<std::pair<int, int>> above; // slots > 512, ascending

    // Only for slots 1..512: slot 0 would wrap to a huge unsigned index and read outside the
    // bitmap.
    bool has(int slot) const { return (present[unsigned(slot - 1) / 64] >> (unsigned(slot - 1) % 64)) & 1u; }
};

namespace {

using Block = detail::ChannelBlock;

// Spare blocks of this thread. Enough for a large rig's values and a copy of them.
constexpr std::size_t kSpareBlocks = 160;

struct SpareBlocks {
    std::vector<Block *> blocks;
    std::vector<std::vector<Block *>> lists; // emptied block lists that keep their room
    ~SpareBlocks()
    {
        // Set before the deletes. The flag is a plain bool with no destructor, so values destroyed
        // later in the thread's exit can still read it.
        gone = true;
        for (Block *block : blocks)
            delete block;
    }
    static thread_local bool gone; // values destroyed after this thread's spares delete their own
};

thread_local bool SpareBlocks::gone = false;
thread_local SpareBlocks t_spares;

// A recycled block still holds its old values. Clearing the presence bits is enough to hide them,
// which saves wiping 2 KiB, and the side lists keep their capacity.
Block *takeBlock(int universe)
{
    Block *block = nullptr;
    if (!SpareBlocks::gone && !t_spares.blocks.empty()) {
        block = t_spares.blocks.back();
        t_spares.blocks.pop_back();
        block->present.fill(0);
        block->below.clear();
        block->above.clear();
    } else {
        block = new Block;
    }
    block->universe = universe;
    return block;
}

// A value's list of blocks takes its room from the spares, so that a fresh value each tick
// does not ask the heap for it.
void takeList(std::vector<Block *> &list)
{
    if (!SpareBlocks::gone && !t_spares.lists.empty()) {
        // The swapped-out list is thrown away by the pop, so the caller's list must own no blocks
        // here. blockFor calls this only when the capacity is 0.
        list.swap(t_spares.lists.back());
        t_spares.lists.pop_back();
    }
}

void giveBackList(std::vector<Block *> &list)
{
    constexpr std::size_t kSpareLists = 4;
    if (list.capacity() == 0 || SpareBlocks::gone || t_spares.lists.size() >= kSpareLists)
        return;
    list.clear();
    // The swap leaves the caller with a list of no capacity, which is what makes blockFor ask the
    // spares again on the next insert.
    t_spares.lists.emplace_back().swap(list);
}

void giveBack(Block *block)
{
    if (!SpareBlocks::gone && t_spares.blocks.size() < kSpareBlocks)
        t_spares.blocks.push_back(block);
    else
        delete block;
}

} // namespace

ChannelValues::ChannelValues(const ChannelValues &other)
    : m_size(other.m_size)
{
    m_blocks.reserve(other.m_blocks.size());
    for (const Block *block : other.m_blocks) {
        // The assignment that follows copies the universe, bitmap, values and side lists together,
        // so the two objects share no block. The source is in ascending order, so appending keeps
        // the order.
        Block *copy = takeBlock(block->universe);
        *copy = *block;
        m_blocks.push_back(copy);
    }
}

ChannelValues::ChannelValues(ChannelValues &&other) noexcept
    : m_blocks(std::move(other.m_blocks)), m_size(other.m_size), m_last(other.m_last)
{
    // The blocks now belong to the new object. The source must forget them and its count, or both
    // destructors would give back the same blocks.
    other.m_blocks.clear();
    other.m_size = 0;
    other.m_last = 0;
}

ChannelValues &ChannelValues::operator=(const ChannelValues &other)
{
    if (this != &other) {
        // Copies first and then moves, so the old contents stay in place until the copy is
        // complete.
        ChannelValues copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ChannelValues &ChannelValues::operator=(ChannelValues &&other) noexcept
{
    if (this != &other) {
        // Gives back the current blocks first, so the swaps leave the other object empty and not
        // holding this one's old values.
        clear();
        std::swap(m_blocks, other.m_blocks);
        std::swap(m_size, other.m_size);
        std::swap(m_last, other.m_last);
    }
    return *this;
}

ChannelValues::~ChannelValues() { clear(); }

// The const lookup searches each time and leaves m_last alone, so reading a const object writes
// nothing to it.
const ChannelValues::Block *ChannelValues::blockOf(int universe) const
{
    const auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), universe,
                                     [](const Block *block, int key) { return block->universe < key; });
    return it != m_blocks.end() && (*it)->universe == universe ? *it : nullptr;
}

ChannelValues::Block *ChannelValues::blockOf(int universe)
{
    // m_last is only a hint. The bounds and universe checks turn a stale index, such as one
    // shifted by an insertion, into an ordinary search.
    if (m_last < m_blocks.size() && m_blocks[m_last]->universe == universe)
        return m_blocks[m_last];
    const auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), universe,
                                     [](const Block *block, int key) { return block->universe < key; });
    if (it == m_blocks.end() || (*it)->universe != universe)
        return nullptr;
    m_last = std::size_t(it - m_blocks.begin());
    return *it;
}

// The new block holds no slot yet, so the caller must store one at once to keep the rule that no
// block is empty. insert, its user here, does so on both of its paths.
ChannelValues::Block &ChannelValues::blockFor(int universe)
{
    if (Block *block = blockOf(universe))
        return *block;
    if (m_blocks.capacity() == 0) {
        takeList(m_blocks);
        if (m_blocks.capacity() == 0)
            m_blocks.reserve(16);
    }
    const auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), universe,
                                     [](const Block *block, int key) { return block->universe < key; });
    // Inserting at the lower bound keeps the universes ascending, which the binary searches, the
    // iteration order and the comparison rely on.
    const auto inserted = m_blocks.insert(it, takeBlock(universe));
    m_last = std::size_t(inserted - m_blocks.begin());
    return **inserted;
}

void ChannelValues::clear()
{
    for (Block *block : m_blocks)
        giveBack(block);
    m_blocks.clear();
    // The blocks were given back above, so only the list's room is handed on here. When the spares
    // are full, this object keeps that room.
    giveBackList(m_blocks);
    m_size = 0;
    m_last = 0;
}

void ChannelValues::insert(int universe, int channel, int value)
{
    Block &block = blockFor(universe);
    if (channel >= 1 && channel <= kSlots) {
        std::uint64_t &word = block.present[unsigned(channel - 1) / 64];
        const std::uint64_t bit = std::uint64_t(1) << (unsigned(channel - 1) % 64);
        // The size counts distinct keys, so overwriting a slot that is already present must not
        // raise it.
        if (!(word & bit)) {
            word |= bit;
            ++m_size;
        }
        block.values[std::size_t(channel - 1)] = value;
        return;
    }
    auto &side = channel < 1 ? block.below : block.above;
    const auto it = sideFind(side, channel);
    if (it != side.end() && it->first == channel) {
        it->second = value;
        return;
    }
    side.insert(it, {channel, value});
    ++m_size;
}

const int *ChannelValues::find(int universe, int channel) const
{
    const Block *block = blockOf(universe);
    if (!block)
        return nullptr;
    if (channel >= 1 && channel <= kSlots)
        return block->has(channel) ? &block->values[std::size_t(channel - 1)] : nullptr;
    const auto &side = channel < 1 ? block->below : block->above;
    const auto it = sideFind(side, channel);
    return it != side.end() && it->first == channel ? &it->second : nullptr;
}

int *ChannelValues::find(int universe, int channel)
{
    Block *block = blockOf(universe);
    if (!block)
        return nullptr;
    if (channel >= 1 && channel <= kSlots)
        return block->has(channel) ? &block->values[std::size_t(channel - 1)] : nullptr;
    auto &side = channel < 1 ? block->below : block->above;
    const auto it = sideFind(side, channel);
    return it != side.end() && it->first == channel ? &it->second : nullptr;
}

int ChannelValues::value(int universe, int channel, int defaultValue) const
{
    const int *found = find(universe, channel);
    return found ? *found : defaultValue;
}

bool operator==(const ChannelValues &a, const ChannelValues &b)
{
    // Iteration order depends only on the keys, so values built in different insertion orders
    // still compare equal. The size check settles most mismatches without a walk.
    return a.m_size == b.m_size && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void ChannelValues::writeInto(QHash<int, QByteArray> &frames) const
{
    // Only slots 1..512 can reach a frame, and those are held densely per universe.
    for (const Block *block : m_blocks) {
        const auto found = frames.find(block->universe);
        // Universes without a frame are skipped, never added.
        if (found == frames.end())
            continue;
        QByteArray &frame = found.value();
        // A frame may be shorter than 512 bytes, and slots beyond its end are dropped.
        const qsizetype size = std::min<qsizetype>(frame.size(), kSlots);
        char *bytes = frame.data();
        for (std::size_t w = 0; w < block->present.size(); ++w) {
            std::uint64_t word = block->present[w];
            while (word) {
                const qsizetype index = qsizetype(w * 64) + std::countr_zero(word);
                // Clears the lowest set bit, so the loop runs once per present slot and not once
                // per possible slot.
                word &= word - 1;
                if (index < size)
                    bytes[index] = char(block->values[std::size_t(index)] & 0xff);
            }
        }
    }
}

ChannelValues::const_iterator::const_iterator(const ChannelValues *owner, qsizetype block)
    : m_owner(owner), m_block(block)
{
    settle();
}

// Moves forward to the nearest existing entry at or after the current position, and stays put if
// it is already on one. Past the last block it stops with phase and position 0, exactly the state
// end() is built with, so the two compare equal.
void ChannelValues::const_iterator::settle()
{
    const auto &blocks = m_owner->m_blocks;
    while (m_block < qsizetype(blocks.size())) {
        const Block &block = *blocks[std::size_t(m_block)];
        if (m_phase == 0) {
            if (m_pos < qsizetype(block.below.size()))
                return;
            m_phase = 1;
            // In phase 1 the position is a slot number from 1, while in phases 0 and 2 it is an
            // index into a side list.
            m_pos = 1;
        }
        if (m_phase == 1) {
            // The next present slot at or after m_pos.
            for (qsizetype index = m_pos - 1; index < kSlots;) {
                // The shift drops slots already passed. From position 70, index 69 shifts word 1
                // by 5; if slot 75 is the next one present, 5 zero bits remain and the position
                // becomes 69 + 5 + 1 = 75.
                const std::uint64_t word = block.present[std::size_t(index / 64)] >> (index % 64);
                if (word) {
                    m_pos = index + std::countr_zero(word) + 1;
                    return;
                }
                // Nothing is left in this word, so go to the start of the next one.
                index = (index / 64 + 1) * 64;
            }
            m_phase = 2;
            m_pos = 0;
        }
        if (m_pos < qsizetype(block.above.size()))
            return;
        ++m_block;
        m_phase = 0;
        m_pos = 0;
    }
}

// Entries are assembled on the fly and returned by value, as no Entry is stored anywhere. The
// iterator must not be at the end.
ChannelValues::Entry ChannelValues::const_iterator::operator*() const
{
    const Block &block = *m_owner->m_blocks[std::size_t(m_block)];
    switch (m_phase) {
    case 0:
        return {block.universe, block.below[std::size_t(m_pos)].first, block.below[std::size_t(m_pos)].second};
    case 1:
        return {block.universe, int(m_pos), block.values[std::size_t(m_pos - 1)]};
    default:
        return {block.universe, block.above[std::size_t(m_pos)].first, block.above[std::size_t(m_pos)].second};
    }
}

ChannelValues::const_iterator &ChannelValues::const_iterator::operator++()
{
    // The position may now point at a gap or past a list, which settle() resolves.
    ++m_pos;
    settle();
    return *this;
}

ChannelValues::const_iterator ChannelValues::const_iterator::operator++(int)
{
    const_iterator before = *this;
    ++*this;
    return before;
}

} // namespace km
