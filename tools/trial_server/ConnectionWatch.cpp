/*
 * Cuts off connections that overrun a deadline or deliver their body too slowly, from one
 * background thread. A serving thread registers its socket with a Ticket, reports phases and
 * received bytes through it, and learns from the cut flag why a read ended. The mutex guards the
 * entries, which Run walks at each tick. A ticket must end before its socket is closed, or a
 * shutdown could hit a reused descriptor, and before the watch itself goes.
 */
#include "ConnectionWatch.h"

#include <algorithm>

#include <sys/socket.h>

ConnectionWatch::ConnectionWatch(const ConnectionLimits& limits) : m_limits(limits)
{
    m_thread = std::thread([this] { Run(); });
}

ConnectionWatch::~ConnectionWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

ConnectionWatch::Ticket::Ticket(ConnectionWatch& watch, int fd, Clock::time_point accepted) : m_watch(watch)
{
    std::lock_guard<std::mutex> lock(watch.m_mutex);
    // The ticket keeps this iterator until its destructor erases the entry, so the container must
    // leave iterators valid while other tickets come and go.
    m_entry = watch.m_entries.emplace(watch.m_entries.end());
    m_entry->fd = fd;
    m_entry->deadline = accepted + watch.m_limits.headTimeout;
}

ConnectionWatch::Ticket::~Ticket()
{
    std::lock_guard<std::mutex> lock(m_watch.m_mutex);
    m_watch.m_entries.erase(m_entry);
}

void ConnectionWatch::Ticket::Enter(Phase phase)
{
    std::lock_guard<std::mutex> lock(m_watch.m_mutex);
    const auto now = Clock::now();
    m_entry->phase = phase;
    m_entry->windowStart = now;
    // Bytes counted before this phase are the baseline, so they do not help the first window. The
    // deadline set below is ignored during Body.
    m_entry->windowStartBytes = m_entry->received.load(std::memory_order_relaxed);
    m_entry->deadline = now + m_watch.m_limits.lingerTime;
}

void ConnectionWatch::Cut(Entry& entry, int how)
{
    // Marked first: the serving thread, woken by the shutdown, asks at once why.
    entry.cut.store(true);
    ::shutdown(entry.fd, how);
}

void ConnectionWatch::CutAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutAll.store(true);
    // Both directions are shut, so unlike after a cut by Run, no answer can be sent.
    for (auto& entry : m_entries)
        Cut(entry, SHUT_RDWR);
}

void ConnectionWatch::Run()
{
    // A tenth of the shortest limit between checks: cut-offs land close to their
    // time without the thread waking more than needed.
    const auto shortest = std::min({m_limits.headTimeout, m_limits.minRateWindow, m_limits.lingerTime});
    // A shortest limit of 1 s gives a 100 ms tick; one of 30 s would give 3 s and is held to 250
    // ms.
    const auto tick = std::clamp(shortest / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
    std::unique_lock<std::mutex> lock(m_mutex);
    // The mutex is released while waiting and held during a pass, so no entry can vanish under the
    // loop.
    while (!m_wake.wait_for(lock, tick, [this] { return m_stopping; })) {
        const auto now = Clock::now();
        for (auto& entry : m_entries) {
            if (entry.cut.load())
                continue;
            if (entry.phase != Phase::Body) {
                if (now >= entry.deadline)
                    Cut(entry, SHUT_RD);  // the serving thread may still answer
                continue;
            }
            if (now - entry.windowStart < m_limits.minRateWindow)
                continue;
            const std::uint64_t received = entry.received.load(std::memory_order_relaxed);
            // Windows follow one another rather than slide: with 10 s windows, a client that sends
            // enough at once and then stalls passes the first check and is cut at about 20 s.
            if (received - entry.windowStartBytes < m_limits.minRateBytes) {
                Cut(entry, SHUT_RD);
                continue;
            }
            entry.windowStart = now;
            entry.windowStartBytes = received;
        }
    }
}
