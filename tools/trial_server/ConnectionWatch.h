#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

// The time limits of open connections, kept by one thread for all of them.
struct ConnectionLimits {
    std::chrono::milliseconds headTimeout{10000};    // accept to the end of the request head
    std::chrono::milliseconds minRateWindow{30000};  // a body must bring minRateBytes in every window
    std::uint64_t minRateBytes = 1024;
    std::chrono::milliseconds lingerTime{5000};   // discarding the rest of a refused request
    std::chrono::milliseconds idleTimeout{5000};  // a kept connection waiting for its next request
    std::size_t maxRequests = 1000;               // carried by one connection
};

// Cuts off connections that overstay: a request head not complete within the head
// time-out of the accept (or, on a kept connection, of the previous answer), a
// body that brings less than the minimum in a window, a refused request whose
// remainder is still arriving when the lingering time is up. Cutting shuts the
// connection's receiving side down, so a read blocked on it returns at once and
// the serving thread can still send an answer.
class ConnectionWatch {
    struct Entry;

public:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Head, Body, Linger };

    explicit ConnectionWatch(const ConnectionLimits& limits);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    const ConnectionLimits& limits() const { return m_limits; }

    // One connection's registration, held by the thread serving it. It ends before
    // the socket is closed, so a descriptor is never cut after it has been reused.
    class Ticket {
    public:
        Ticket(ConnectionWatch& watch, int fd, Clock::time_point accepted);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // Starts the body (its rate windows) or the lingering (its deadline), from now.
        void Enter(Phase phase);
        // Counts body bytes received; cheap enough for every read.
        void Count(std::uint64_t n) { m_entry->received.fetch_add(n, std::memory_order_relaxed); }
        // True once the watch has cut the connection off.
        bool cut() const { return m_entry->cut.load(); }

    private:
        ConnectionWatch& m_watch;
        std::list<Entry>::iterator m_entry;
    };

    // Shuts every registered connection down both ways (the server is stopping).
    void CutAll();
    bool stopping() const { return m_cutAll.load(); }

private:
    struct Entry {
        int fd = -1;
        Phase phase = Phase::Head;
        Clock::time_point deadline;  // of the head or the lingering
        Clock::time_point windowStart;
        std::uint64_t windowStartBytes = 0;
        std::atomic<std::uint64_t> received{0};
        std::atomic<bool> cut{false};
    };

    void Run();
    void Cut(Entry& entry, int how);

    ConnectionLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::atomic<bool> m_cutAll{false};
    std::list<Entry> m_entries;
    std::thread m_thread;
};
