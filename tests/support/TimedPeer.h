#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>

// An HTTP peer on a free loopback port that reads each request as fast as it comes
// and notes when each read returned and how many bytes it brought: what a paced
// sender really put on the wire, and when. Each request is answered with 200 and
// "FILE UPLOAD: OK" once its last chunk is in. Connections one after the other.
class TimedPeer {
public:
    using Clock = std::chrono::steady_clock;
    struct Read {
        Clock::time_point at;
        std::size_t bytes;
    };

    TimedPeer();
    ~TimedPeer();
    TimedPeer(const TimedPeer&) = delete;
    TimedPeer& operator=(const TimedPeer&) = delete;

    int port() const { return m_port; }
    std::vector<Read> reads() const;
    std::size_t received() const { return m_received.load(); }
    int answered() const { return m_answered.load(); }

private:
    void Run();

    Poco::Net::ServerSocket m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Read> m_reads;
    std::atomic<std::size_t> m_received{0};
    std::atomic<int> m_answered{0};
    std::atomic<bool> m_quit{false};
};

// What a list of reads (in time order) says about the pace.
// The most bytes that arrived within any span of `width` that starts at or after
// `from`.
std::size_t MostInAnyWindow(const std::vector<TimedPeer::Read>& reads, TimedPeer::Clock::duration width,
                            TimedPeer::Clock::time_point from);
// Bytes per second from the first read to the last.
double AverageRate(const std::vector<TimedPeer::Read>& reads);
// The reads of several peers as one list in time order.
std::vector<TimedPeer::Read> Merged(const std::vector<std::vector<TimedPeer::Read>>& lists);
