#pragma once
// The engine's small hash table: open addressing with linear probing over a power-of-two
// number of slots, never more than half full, so that every probe ends at a free slot.
// Emptying it is one counter step and keeps the slots: each slot carries the generation it was
// written in, and only slots of the current generation hold an entry. Lookups never allocate;
// inserts allocate only when the table grows, so a table sized by its first tick serves every
// later tick without the heap.
//
// Key needs == and a default value; Hash maps a key to std::size_t, alike for equal keys. A key
// that never equals itself (a NaN in it) is never found; each insert of one adds an entry.
// Pointers to values hold until the next insert, reserve or clear. One thread at a time.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace km {

template <typename Key, typename Value, typename Hash, typename Generation = std::uint32_t>
class FlatTable {
public:
    // The generation no entry is ever written in: a slot stamped with it has never held one.
    static constexpr Generation kNeverUsed = 0;
    // The fewest slots of a table that holds anything.
    static constexpr std::size_t kMinSlots = 16;

    explicit FlatTable(Hash hash = Hash())
        : m_hash(std::move(hash))
    {
    }

    // Forgets every entry and keeps the slots.
    void clear()
    {
        m_count = 0;
        if (++m_generation == kNeverUsed) {
            // Wrapped: slots written long ago would hold entries again.
            for (Slot &slot : m_slots)
                slot.generation = kNeverUsed;
            m_generation = kNeverUsed + 1;
        }
    }

    // Room for count entries in all without growing.
    void reserve(std::size_t count)
    {
        const std::size_t wanted = slotsFor(count);
        if (wanted > m_slots.size())
            rehash(wanted);
    }

    // The value stored under key, or null.
    const Value *find(const Key &key) const
    {
        if (m_count == 0)
            return nullptr;
        const Slot &slot = m_slots[probe(key)];
        return holds(slot) ? &slot.value : nullptr;
    }
    Value *find(const Key &key) { return const_cast<Value *>(std::as_const(*this).find(key)); }

    // The value under key, and true when the key is new: its value is then a default Value.
    std::pair<Value *, bool> insert(const Key &key)
    {
        if (m_count + 1 > m_slots.size() / 2)
            rehash(std::max(kMinSlots, m_slots.size() * 2));
        Slot &slot = m_slots[probe(key)];
        if (holds(slot))
            return {&slot.value, false};
        slot.generation = m_generation;
        slot.key = key;
        slot.value = Value{};
        ++m_count;
        return {&slot.value, true};
    }

    std::size_t size() const { return m_count; }
    std::size_t slotCount() const { return m_slots.size(); }

    // f(key, value) for every entry, in slot order.
    template <typename F>
    void forEach(F &&f) const
    {
        if (m_count == 0)
            return;
        for (const Slot &slot : m_slots) {
            if (holds(slot))
                f(slot.key, slot.value);
        }
    }

private:
    struct Slot {
        Generation generation = kNeverUsed;
        Key key{};
        Value value{};
    };

    static std::size_t slotsFor(std::size_t count) { return std::bit_ceil(std::max(kMinSlots, count * 2 + 2)); }

    bool holds(const Slot &slot) const { return slot.generation == m_generation; }

    // The slot holding key, or the free slot where it would go.
    std::size_t probe(const Key &key) const
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = m_hash(key) & mask;
        while (holds(m_slots[at]) && !(m_slots[at].key == key))
            at = (at + 1) & mask;
        return at;
    }

    void rehash(std::size_t slotCount)
    {
        std::vector<Slot> previous(slotCount);
        previous.swap(m_slots);
        for (Slot &slot : previous) {
            if (holds(slot))
                m_slots[probe(slot.key)] = std::move(slot);
        }
    }

    std::vector<Slot> m_slots;
    Generation m_generation = kNeverUsed + 1;
    std::size_t m_count = 0;
    [[no_unique_address]] Hash m_hash;
};

} // namespace km
