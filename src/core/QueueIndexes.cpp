/*
 * Supplies the zeroed memory behind the probed tables and the searches of the two indexes built on
 * them. Zeroed bytes read as empty slots, because an id of 0 marks one, so a new table needs no
 * set-up. Searches start at the key's home slot and step on until they meet the entry or an empty
 * slot.
 */
#include "core/QueueIndexes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

SlotMemory::SlotMemory(size_t bytes) : m_bytes(bytes)
{
    if (bytes >= kHugePage) {
        // Whole huge pages, aligned to one: mapped anew, so zeroed.
        const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        // mmap promises page alignment only, so one huge page extra is mapped and the surplus cut
        // off at both ends. For 3 MiB, whole is 4 MiB and 6 MiB are mapped; if the first boundary
        // lies 0.5 MiB in, 0.5 MiB goes in front and 1.5 MiB behind.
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
        // The rounded size, since the destructor must unmap the whole area.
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
        // Takes over the old block and frees it at the end of this scope. Without the self check,
        // assigning an object to itself would free its own data.
        SlotMemory gone(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
        m_mapped = std::exchange(other.m_mapped, false);
    }
    return *this;
}

size_t IdPositions::Find(std::uint64_t id) const
{
    // An empty table has no home slot, and id 0 would match an empty slot as if it were an entry.
    if (m_slots.Size() == 0 || id == 0)
        return m_slots.Size();
    // Ends even for an absent id, as a quarter of the slots or more stay empty.
    for (size_t i = m_slots.Home(id);; i = m_slots.Next(i)) {
        if (m_slots[i].id == id)
            return i;
        if (m_slots[i].id == 0)
            return m_slots.Size();
    }
}

void IdPositions::Set(std::uint64_t id, long long seq)
{
    const size_t found = Find(id);
    if (found < m_slots.Size())
        m_slots[found].seq = seq;
    else
        Insert(id, seq);
}

// Leaves *seq untouched when the id is absent.
bool IdPositions::Get(std::uint64_t id, long long* seq) const
{
    const size_t found = Find(id);
    if (found >= m_slots.Size())
        return false;
    *seq = m_slots[found].seq;
    return true;
}

void IdPositions::Erase(std::uint64_t id)
{
    const size_t found = Find(id);
    if (found < m_slots.Size())
        m_slots.EraseAt(found);
}

void PathHashes::Erase(std::uint32_t hash, std::uint64_t id)
{
    if (m_slots.Size() == 0)
        return;
    for (size_t i = m_slots.Home(hash);; i = m_slots.Next(i)) {
        const Slot& slot = m_slots[i];
        if (slot.id == 0)
            return;
        // Both must match: rows with equal paths share a hash, and other hashes can lie in the
        // same run of slots.
        if (slot.id == id && slot.hash == hash) {
            m_slots.EraseAt(i);
            return;
        }
    }
}
