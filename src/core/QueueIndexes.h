#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// Zeroed slots for a table. A table of a million rows spans tens of megabytes, and
// every add touches it at a random place: in huge pages the processor finds that
// place without a page-table walk (a third of the time of listing a big tree).
class SlotMemory {
public:
    SlotMemory() = default;
    explicit SlotMemory(size_t bytes);
    ~SlotMemory();
    SlotMemory(SlotMemory&& other) noexcept;
    SlotMemory& operator=(SlotMemory&& other) noexcept;
    void* data() const { return m_data; }
    size_t bytes() const { return m_bytes; }

private:
    void* m_data = nullptr;
    size_t m_bytes = 0;
    bool m_mapped = false;
};

// The slot a key starts its search at, in a table of `slots` (a power of two): the top
// bits of the key times an odd constant. Ids counted up one by one spread over the
// whole table, and a table twice the size splits each slot into two neighbours, so
// growing copies the entries in order rather than scattering them (at a million rows,
// the copies cost more than the adds).
inline size_t ProbeStart(std::uint64_t key, size_t slots)
{
    const int bits = __builtin_ctzll(slots);
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

// A flat table with open addressing and linear probing, the mechanism of both indexes
// of the upload queue: at a million rows a node-based map spends more on its nodes
// than the rows themselves take. A slot is empty while its `id` is 0; its place comes
// from its Key(). A removal shifts the entries after it back, so no tombstones pile
// up. Slots stay at most three quarters full.
template <class Slot>
class ProbedSlots {
public:
    size_t Size() const { return m_size; }  // slots; 0 until the first Put
    Slot& operator[](size_t i) { return static_cast<Slot*>(m_memory.data())[i]; }
    const Slot& operator[](size_t i) const { return static_cast<const Slot*>(m_memory.data())[i]; }
    // Where the search for a key starts, and the slot after `i`; while Size() > 0.
    size_t Home(std::uint64_t key) const { return ProbeStart(key, m_size); }
    size_t Next(size_t i) const { return (i + 1) & (m_size - 1); }

    // Puts in an entry, without a search for it first.
    void Put(const Slot& slot)
    {
        if (m_size == 0 || (m_count + 1) * 4 > m_size * 3)
            Grow();
        size_t i = Home(slot.Key());
        while ((*this)[i].id != 0)
            i = Next(i);
        (*this)[i] = slot;
        ++m_count;
    }
    // Empties the slot, moving back each entry after it whose search would not find it
    // across the hole: one whose start lies cyclically after the hole.
    void EraseAt(size_t hole)
    {
        for (size_t at = Next(hole); (*this)[at].id != 0; at = Next(at)) {
            const size_t home = Home((*this)[at].Key());
            if (at > hole ? (home <= hole || home > at) : (home <= hole && home > at)) {
                (*this)[hole] = (*this)[at];
                hole = at;
            }
        }
        (*this)[hole] = Slot{};
        --m_count;
    }
    void Clear()
    {
        m_memory = SlotMemory();
        m_size = 0;
        m_count = 0;
    }
    size_t MemoryUsed() const { return m_memory.bytes(); }

private:
    static constexpr size_t kFirstSize = 16;

    void Grow()
    {
        const size_t oldSize = m_size;
        m_size = oldSize ? oldSize * 2 : kFirstSize;
        SlotMemory old = std::exchange(m_memory, SlotMemory(m_size * sizeof(Slot)));
        m_count = 0;
        const Slot* from = static_cast<const Slot*>(old.data());
        for (size_t i = 0; i < oldSize; ++i)
            if (from[i].id != 0)
                Put(from[i]);
    }

    SlotMemory m_memory;
    size_t m_size = 0;  // slots
    size_t m_count = 0;
};

// Row id -> the row's sequence number (its position plus the queue's base).
class IdPositions {
public:
    // Adds the id or changes its number.
    void Set(std::uint64_t id, long long seq);
    // Adds an id that is not in the table: no search for it first.
    void Insert(std::uint64_t id, long long seq) { m_slots.Put(Slot{id, seq}); }
    bool Get(std::uint64_t id, long long* seq) const;
    void Erase(std::uint64_t id);
    void Clear() { m_slots.Clear(); }
    size_t MemoryUsed() const { return m_slots.MemoryUsed(); }

private:
    struct Slot {
        std::uint64_t id;  // 0: empty
        long long seq;
        std::uint64_t Key() const { return id; }
    };
    size_t Find(std::uint64_t id) const;  // the slot, or the table's size when absent

    ProbedSlots<Slot> m_slots;
};

// The hash of each row's path (folded to one letter case) with the row's id: a
// multiset, since an edited path may equal another row's. The queue compares the
// paths of the ids a hash gives.
class PathHashes {
public:
    void Add(std::uint32_t hash, std::uint64_t id) { m_slots.Put(Slot{id, hash}); }
    void Erase(std::uint32_t hash, std::uint64_t id);
    void Clear() { m_slots.Clear(); }
    size_t MemoryUsed() const { return m_slots.MemoryUsed(); }

    // Calls match(id) for each id with this hash until it returns true; true then.
    template <class Match>
    bool Any(std::uint32_t hash, Match match) const
    {
        if (m_slots.Size() == 0)
            return false;
        for (size_t i = m_slots.Home(hash);; i = m_slots.Next(i)) {
            const Slot& slot = m_slots[i];
            if (slot.id == 0)
                return false;
            if (slot.hash == hash && match(slot.id))
                return true;
        }
    }

private:
    struct Slot {
        std::uint64_t id;  // 0: empty
        std::uint32_t hash;
        std::uint64_t Key() const { return hash; }
    };

    ProbedSlots<Slot> m_slots;
};
