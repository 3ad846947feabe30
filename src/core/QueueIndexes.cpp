#include "core/QueueIndexes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace {

constexpr size_t kFirstSize = 16;
constexpr size_t kHugePage = size_t(2) << 20;

// A slot is chosen by the top bits of the key times an odd constant: ids counted up
// one by one spread over the whole table, and a table twice the size splits each
// slot into two neighbours, so growing copies the entries in order rather than
// scattering them (at a million rows, the copies cost more than the adds).
size_t SlotOf(std::uint64_t key, size_t slots)
{
    const int bits = __builtin_ctzll(slots);
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

// Whether the entry at `at`, whose home slot is `home`, may move back into the
// emptied slot `hole`: it may unless its home lies cyclically after the hole.
bool MayFill(size_t hole, size_t at, size_t home)
{
    return at > hole ? (home <= hole || home > at) : (home <= hole && home > at);
}

// Slots stay at most three quarters full.
bool Full(size_t count, size_t slots)
{
    return (count + 1) * 4 > slots * 3;
}

}  // namespace

SlotMemory::SlotMemory(size_t bytes) : m_bytes(bytes)
{
    if (bytes >= kHugePage) {
        // Whole huge pages, aligned to one: mapped anew, so zeroed.
        const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* area = ::mmap(nullptr, whole + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            throw std::bad_alloc();
        char* start = static_cast<char*>(area);
        char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) &
                                                ~(static_cast<std::uintptr_t>(kHugePage) - 1));
        if (aligned > start)
            ::munmap(start, static_cast<size_t>(aligned - start));
        const size_t tail = static_cast<size_t>(start + whole + kHugePage - (aligned + whole));
        if (tail > 0)
            ::munmap(aligned + whole, tail);
        ::madvise(aligned, whole, MADV_HUGEPAGE);
        m_data = aligned;
        m_bytes = whole;
        m_mapped = true;
        return;
    }
    m_data = std::calloc(1, bytes);
    if (!m_data)
        throw std::bad_alloc();
}

SlotMemory::~SlotMemory()
{
    if (m_mapped)
        ::munmap(m_data, m_bytes);
    else
        std::free(m_data);
}

SlotMemory::SlotMemory(SlotMemory&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)),
      m_mapped(std::exchange(other.m_mapped, false))
{
}

SlotMemory& SlotMemory::operator=(SlotMemory&& other) noexcept
{
    if (this != &other) {
        SlotMemory gone(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_mapped = std::exchange(other.m_mapped, false);
    }
    return *this;
}

size_t IdPositions::Home(std::uint64_t id) const
{
    return SlotOf(id, m_size);
}

size_t IdPositions::Find(std::uint64_t id) const
{
    if (m_size == 0 || id == 0)
        return m_size;
    const size_t mask = m_size - 1;
    for (size_t i = Home(id);; i = (i + 1) & mask) {
        if (slots()[i].id == id)
            return i;
        if (slots()[i].id == 0)
            return m_size;
    }
}

void IdPositions::Grow()
{
    const size_t oldSize = m_size;
    SlotMemory old = std::exchange(m_memory, SlotMemory((oldSize ? oldSize * 2 : kFirstSize) * sizeof(Slot)));
    m_size = oldSize ? oldSize * 2 : kFirstSize;
    m_count = 0;
    const Slot* from = static_cast<const Slot*>(old.data());
    for (size_t i = 0; i < oldSize; ++i)
        if (from[i].id != 0)
            Insert(from[i].id, from[i].seq);
}

void IdPositions::Set(std::uint64_t id, long long seq)
{
    const size_t found = Find(id);
    if (found < m_size) {
        slots()[found].seq = seq;
        return;
    }
    Insert(id, seq);
}

void IdPositions::Insert(std::uint64_t id, long long seq)
{
    if (m_size == 0 || Full(m_count, m_size))
        Grow();
    const size_t mask = m_size - 1;
    size_t i = Home(id);
    while (slots()[i].id != 0)
        i = (i + 1) & mask;
    slots()[i] = Slot{id, seq};
    ++m_count;
}

bool IdPositions::Get(std::uint64_t id, long long* seq) const
{
    const size_t found = Find(id);
    if (found >= m_size)
        return false;
    *seq = slots()[found].seq;
    return true;
}

void IdPositions::Erase(std::uint64_t id)
{
    size_t hole = Find(id);
    if (hole >= m_size)
        return;
    const size_t mask = m_size - 1;
    for (size_t at = (hole + 1) & mask; slots()[at].id != 0; at = (at + 1) & mask) {
        if (MayFill(hole, at, Home(slots()[at].id))) {
            slots()[hole] = slots()[at];
            hole = at;
        }
    }
    slots()[hole] = Slot{0, 0};
    --m_count;
}

void IdPositions::Clear()
{
    m_memory = SlotMemory();
    m_size = 0;
    m_count = 0;
}

size_t PathHashes::Home(std::uint32_t hash) const
{
    return SlotOf(hash, m_size);
}

void PathHashes::Grow()
{
    const size_t oldSize = m_size;
    SlotMemory old = std::exchange(m_memory, SlotMemory((oldSize ? oldSize * 2 : kFirstSize) * sizeof(Slot)));
    m_size = oldSize ? oldSize * 2 : kFirstSize;
    m_count = 0;
    const Slot* from = static_cast<const Slot*>(old.data());
    for (size_t i = 0; i < oldSize; ++i)
        if (from[i].id != 0)
            Add(from[i].hash, from[i].id);
}

void PathHashes::Add(std::uint32_t hash, std::uint64_t id)
{
    if (m_size == 0 || Full(m_count, m_size))
        Grow();
    const size_t mask = m_size - 1;
    size_t i = Home(hash);
    while (slots()[i].id != 0)
        i = (i + 1) & mask;
    slots()[i] = Slot{id, hash};
    ++m_count;
}

void PathHashes::Erase(std::uint32_t hash, std::uint64_t id)
{
    if (m_size == 0)
        return;
    const size_t mask = m_size - 1;
    size_t hole = Home(hash);
    for (;; hole = (hole + 1) & mask) {
        if (slots()[hole].id == 0)
            return;
        if (slots()[hole].id == id && slots()[hole].hash == hash)
            break;
    }
    for (size_t at = (hole + 1) & mask; slots()[at].id != 0; at = (at + 1) & mask) {
        if (MayFill(hole, at, Home(slots()[at].hash))) {
            slots()[hole] = slots()[at];
            hole = at;
        }
    }
    slots()[hole] = Slot{0, 0};
    --m_count;
}

void PathHashes::Clear()
{
    m_memory = SlotMemory();
    m_size = 0;
    m_count = 0;
}
