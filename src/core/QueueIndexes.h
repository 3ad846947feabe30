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

// The two indexes of the upload queue, as flat tables: at a million rows a node-based
// map spends more on its nodes than the rows themselves take. Open addressing with
// linear probing; a removal shifts the entries after it back, so no tombstones pile up.

// Row id -> the row's sequence number (its position plus the queue's base).
class IdPositions {
public:
    // Adds the id or changes its number.
    void Set(std::uint64_t id, long long seq);
    // Adds an id that is not in the table: no search for it first.
    void Insert(std::uint64_t id, long long seq);
    bool Get(std::uint64_t id, long long* seq) const;
    void Erase(std::uint64_t id);
    void Clear();
    size_t MemoryUsed() const { return m_memory.bytes(); }

private:
    struct Slot {
        std::uint64_t id;  // 0: empty
        long long seq;
    };
    Slot* slots() const { return static_cast<Slot*>(m_memory.data()); }
    size_t Home(std::uint64_t id) const;
    size_t Find(std::uint64_t id) const;  // the slot, or the table's size when absent
    void Grow();

    SlotMemory m_memory;
    size_t m_size = 0;  // slots
    size_t m_count = 0;
};

// The hash of each row's path (folded to one letter case) with the row's id: a
// multiset, since an edited path may equal another row's. The queue compares the
// paths of the ids a hash gives.
class PathHashes {
public:
    void Add(std::uint32_t hash, std::uint64_t id);
    void Erase(std::uint32_t hash, std::uint64_t id);
    void Clear();
    size_t MemoryUsed() const { return m_memory.bytes(); }

    // Calls match(id) for each id with this hash until it returns true; true then.
    template <class Match>
    bool Any(std::uint32_t hash, Match match) const
    {
        if (m_size == 0)
            return false;
        const size_t mask = m_size - 1;
        for (size_t i = Home(hash);; i = (i + 1) & mask) {
            const Slot& slot = slots()[i];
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
    };
    Slot* slots() const { return static_cast<Slot*>(m_memory.data()); }
    size_t Home(std::uint32_t hash) const;
    void Grow();

    SlotMemory m_memory;
    size_t m_size = 0;  // slots
    size_t m_count = 0;
};
