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
class Listener {
public:
    using Clock = std::chrono::steady_clock;
    using Serve = std::function<void(Poco::Net::StreamSocket& socket, Clock::time_point accepted)>;

    struct Limits {
        std::size_t maxConnections = 4096;  // open at once: waiting, queued and served
        std::size_t maxThreads = 128;       // serving threads
        std::chrono::milliseconds headTimeout{10000};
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
        Clock::time_point accepted;
    };

    void AcceptLoop();
    bool AcceptOne();
    void Dispatch(Pending pending);
    void Work();

    Poco::Net::ServerSocket m_socket;
    Limits m_limits;
    Serve m_serve;
    std::atomic<bool> m_stopping{false};
    int m_wake[2] = {-1, -1};  // a pipe that ends the acceptor's poll() at once on Stop()
    std::atomic<std::size_t> m_open{0};
    std::thread m_acceptor;
    std::deque<Pending> m_waiting;  // acceptor thread only

    std::mutex m_mutex;  // guards what follows
    std::condition_variable m_ready;
    std::deque<Pending> m_queue;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    bool m_closed = false;
};
