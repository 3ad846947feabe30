#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

// The files a folder watcher waits for: each by its folder (the watcher's number for
// it) and its name, with the moment it may be taken. Only files waiting are held, so
// a quiet tree costs nothing here; a wait moved by a later change is one entry still,
// which is what makes a file that keeps changing come out once.
class SettleQueue {
public:
    using Clock = std::chrono::steady_clock;

    // The file waits until `due`, whatever it waited for before.
    void Wait(std::uint32_t folder, const std::string& name, Clock::time_point due);
    bool Waiting(std::uint32_t folder, const std::string& name) const;
    void Forget(std::uint32_t folder, const std::string& name);
    // Every file of the folder (gone, or no longer watched).
    void ForgetFolder(std::uint32_t folder);

    // The file whose wait ended first, if one has ended by `now`: removed from the queue.
    bool TakeDue(Clock::time_point now, std::uint32_t* folder, std::string* name);
    // When the next wait ends; none when nothing waits.
    std::optional<Clock::time_point> Next() const;

    std::size_t size() const { return m_waits.size(); }

private:
    using Key = std::pair<std::uint32_t, std::string>;
    // By file, ordered so that a folder's files lie together; and by moment, pointing
    // at the keys of the first map, whose nodes stay where they are.
    std::map<Key, Clock::time_point> m_waits;
    std::set<std::pair<Clock::time_point, const Key*>> m_byDue;
};
