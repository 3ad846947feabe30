/*
 * Keeps waiting files in two containers that must stay in step: a map by file with its moment, and
 * a set ordered by moment whose entries point at the map's keys. A set entry is erased before its
 * map node, or its pointer would be left dangling. TakeDue hands out at most one file a call, so a
 * caller repeats it until it returns false.
 */
#include "service/SettleQueue.h"

void SettleQueue::Wait(std::uint32_t folder, const std::string& name, Clock::time_point due)
{
    auto [at, added] = m_waits.try_emplace(Key(folder, name), due);
    if (!added) {
        m_byDue.erase({at->second, &at->first});
        at->second = due;
    }
    m_byDue.insert({due, &at->first});
}

bool SettleQueue::Waiting(std::uint32_t folder, const std::string& name) const
{
    // Nothing waiting, as through most of a walk: no key is put together.
    return !m_waits.empty() && m_waits.count(Key(folder, name)) != 0;
}

void SettleQueue::Forget(std::uint32_t folder, const std::string& name)
{
    const auto at = m_waits.find(Key(folder, name));
    if (at == m_waits.end())
        return;
    m_byDue.erase({at->second, &at->first});
    m_waits.erase(at);
}

void SettleQueue::ForgetFolder(std::uint32_t folder)
{
    auto at = m_waits.lower_bound(Key(folder, std::string()));
    while (at != m_waits.end() && at->first.first == folder) {
        m_byDue.erase({at->second, &at->first});
        at = m_waits.erase(at);
    }
}

bool SettleQueue::TakeDue(Clock::time_point now, std::uint32_t* folder, std::string* name)
{
    if (m_byDue.empty() || m_byDue.begin()->first > now)
        return false;
    const Key* key = m_byDue.begin()->second;
    m_byDue.erase(m_byDue.begin());
    *folder = key->first;
    *name = key->second;
    // The key is built from the copies, since `key` points into the node being erased.
    m_waits.erase(Key(*folder, *name));
    return true;
}

std::optional<SettleQueue::Clock::time_point> SettleQueue::Next() const
{
    if (m_byDue.empty())
        return std::nullopt;
    return m_byDue.begin()->first;
}
