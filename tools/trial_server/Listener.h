#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

// Accepts connections and hands each to a serving thread once its first bytes
// have arrived. Until then it waits in a waiting room watched by one poll(): a
// connection that sends nothing costs a descriptor, not a thread, so idle clients
// cannot starve the others. A silent connection is closed when the head time-out
// is up; when the room is full, the one that has waited longest makes way.
// A connection kept open after a request goes back to the waiting room for its
// next one, and is closed there when it stays idle past the idle time-out (or the
// head time-out, if that is shorter).
class Listener {
public:
    using Clock = std::chrono::steady_clock;
    // Serves one request. `since` is when the connection was accepted or its last
    // answer went out; `served` counts the requests it carried before. Returns true
    // to keep the connection open for another request.
    using Serve = std::function<bool(Poco::Net::StreamSocket& socket, Clock::time_point since, std::size_t served)>;

    struct Limits {
        std::size_t maxConnections = 4096;  // open at once: waiting, queued and served
        std::size_t maxThreads = 128;       // serving threads
        std::chrono::milliseconds headTimeout{10000};
        std::chrono::milliseconds idleTimeout{5000};  // a kept connection waiting for its next request
    };

    Listener(Poco::Net::ServerSocket socket, const Limits& limits, Serve serve);
    ~Listener();  // Stop()
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void Start();
    // Stops accepting and closes the connections not yet served; `cutServed` runs
    // next (it should make the connections being served end), then the serving
    // threads are joined.
    void Stop(const std::function<void()>& cutServed = {});

private:
    struct Pending {
        Poco::Net::StreamSocket socket;
        Clock::time_point since;     // accepted, or its last answer sent
        Clock::time_point deadline;  // closed in the waiting room when silent until then
        std::size_t served = 0;
    };

    void AcceptLoop();
    bool AcceptOne();
    void TakeReturned();
    void Dispatch(Pending pending);
    void GiveBack(Pending pending);
    void Work();

    Poco::Net::ServerSocket m_socket;
    Limits m_limits;
    Serve m_serve;
    std::atomic<bool> m_stopping{false};
    int m_wake[2] = {-1, -1};  // a pipe that ends the acceptor's poll() at once: Stop(), a kept connection
    std::atomic<std::size_t> m_open{0};
    std::thread m_acceptor;
    std::deque<Pending> m_waiting;  // acceptor thread only

    std::mutex m_mutex;  // guards what follows
    std::condition_variable m_ready;
    std::deque<Pending> m_queue;
    std::deque<Pending> m_returned;  // kept connections on their way back to the waiting room
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    bool m_closed = false;
};
