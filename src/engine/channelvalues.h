#pragma once
// The DMX values of one computation: (universe, slot counted from 1) -> value, iterated in
// universe order, then slot order. A key that is absent means nothing was computed for it,
// which is not the same as 0.

#include <QtCore/qcontainerfwd.h>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

class QByteArray;

namespace km {

namespace detail {
struct ChannelBlock;
}

class ChannelValues;
// frames.h; declared here so that it can read the blocks directly.
void writeChannels(const ChannelValues &values, QHash<int, QByteArray> &frames);

class ChannelValues {
public:
    struct Entry {
        int universe = 0;
        int channel = 0;
        int value = 0;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    class const_iterator {
    public:
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        using pointer = const Entry *;
        using reference = Entry;

        const_iterator() = default;
        Entry operator*() const;
        const_iterator &operator++();
        const_iterator operator++(int);
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_owner == b.m_owner && a.m_block == b.m_block && a.m_phase == b.m_phase && a.m_pos == b.m_pos;
        }

    private:
        friend class ChannelValues;
        const_iterator(const ChannelValues *owner, qsizetype block);
        void settle();

        const ChannelValues *m_owner = nullptr;
        qsizetype m_block = 0;
        int m_phase = 0; // 0: slots below 1, 1: slots 1..512, 2: slots above 512
        qsizetype m_pos = 0;
    };

    ChannelValues() = default;
    ChannelValues(const ChannelValues &other);
    ChannelValues(ChannelValues &&other) noexcept;
    ChannelValues &operator=(const ChannelValues &other);
    ChannelValues &operator=(ChannelValues &&other) noexcept;
    ~ChannelValues();

    bool isEmpty() const { return m_size == 0; }
    qsizetype size() const { return m_size; }
    void clear();

    // Sets the value of a key, adding the key when it is absent.
    void insert(int universe, int channel, int value);
    // The stored value, or null when the key is absent. The pointer is valid until the next
    // insert or clear.
    int *find(int universe, int channel);
    const int *find(int universe, int channel) const;
    bool contains(int universe, int channel) const { return find(universe, channel) != nullptr; }
    int value(int universe, int channel, int defaultValue = 0) const;

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, qsizetype(m_blocks.size())); }

    friend bool operator==(const ChannelValues &a, const ChannelValues &b);

private:
    friend class const_iterator;
    friend void writeChannels(const ChannelValues &, QHash<int, QByteArray> &);

    // One universe: slots 1..512 held densely, anything else (a bad address) in sorted side
    // lists. Blocks are recycled per thread, so a render at the frame rate does not ask the
    // heap for a fresh 2 KiB per universe each time.
    using Block = detail::ChannelBlock;

    const Block *blockOf(int universe) const;
    Block *blockOf(int universe);
    Block &blockFor(int universe); // adds the block when missing
    void writeInto(QHash<int, QByteArray> &frames) const;

    std::vector<Block *> m_blocks; // ascending universe, none empty; owned
    qsizetype m_size = 0;
    std::size_t m_last = 0; // the block used last; renders write one fixture after another
};

} // namespace km
