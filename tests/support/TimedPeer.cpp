/*
 * Takes uploads on a loopback port and notes when each read came and how many bytes it brought, so
 * that tests can judge their pace. One background thread serves one connection at a time, reading
 * until the last chunk and then sending a fixed answer. reads() copies the log under the mutex,
 * and the free functions work on such copies. Logs of several peers go through Merged() first,
 * because the measuring functions need time order.
 */
#include "support/TimedPeer.h"

#include <algorithm>
#include <cstring>

#include <Poco/Net/StreamSocket.h>

TimedPeer::TimedPeer() : m_server(Poco::Net::SocketAddress("127.0.0.1", 0))
{
    m_port = m_server.address().port();
    m_thread = std::thread([this] { Run(); });
}

TimedPeer::~TimedPeer()
{
    // Both loops in Run() poll for at most 50 ms before they look at this flag, so an idle client
    // cannot hold up the join.
    m_quit.store(true);
    m_thread.join();
}

std::vector<TimedPeer::Read> TimedPeer::reads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

void TimedPeer::Run()
{
    // The line end of the last data chunk followed by the zero-length chunk, 7 bytes in all.
    static const char kLastChunk[] = "\r\n0\r\n\r\n";
    const std::size_t markLength = std::strlen(kLastChunk);
    std::vector<char> buffer(1 << 20);
    while (!m_quit.load()) {
        if (!m_server.poll(Poco::Timespan(0, 50 * 1000), Poco::Net::Socket::SELECT_READ))
            continue;
        Poco::Net::StreamSocket socket = m_server.acceptConnection();
        std::string tail;  // the last bytes read, to see the body's end
        while (!m_quit.load()) {
            if (!socket.poll(Poco::Timespan(0, 50 * 1000), Poco::Net::Socket::SELECT_READ))
                continue;
            int n = 0;
            try {
                n = socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            } catch (const Poco::Exception&) {
                break;
            }
            if (n <= 0)
                break;
            // Taken before the lock, so that waiting for a reader of the log does not shift the
            // time.
            const Clock::time_point now = Clock::now();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_reads.push_back({now, static_cast<std::size_t>(n)});
            }
            m_received.fetch_add(static_cast<std::size_t>(n));
            // Sixteen bytes are enough to find the 7-byte mark even when it is split over reads:
            // 16 kept bytes plus a read of 3 make 19, cut back to the last 16.
            tail.append(buffer.data() + std::max(0, n - 16), buffer.data() + n);
            if (tail.size() > 16)
                tail.erase(0, tail.size() - 16);
            if (tail.size() >= markLength && tail.compare(tail.size() - markLength, markLength, kLastChunk) == 0) {
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
                                           "FILE UPLOAD: OK";
                try {
                    socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
                    socket.shutdownSend();
                } catch (const Poco::Exception&) {
                }
                m_answered.fetch_add(1);
                break;
            }
        }
    }
}

// Tries the window [at, at + width) at each read from `from` on. Reads of 10, 20 and 30 bytes at
// 0, 50 and 120 ms with a width of 100 ms give 30, 50 and 30, so the result is 50.
std::size_t MostInAnyWindow(const std::vector<TimedPeer::Read>& reads, TimedPeer::Clock::duration width,
                            TimedPeer::Clock::time_point from)
{
    std::size_t most = 0;
    std::size_t inWindow = 0;
    std::size_t end = 0;
    for (std::size_t begin = 0; begin < reads.size(); ++begin) {
        if (reads[begin].at < from)
            continue;
        // Reads before `from` are skipped without moving `end`, so it has to catch up here.
        if (end < begin) {
            end = begin;
            inWindow = 0;
        }
        while (end < reads.size() && reads[end].at < reads[begin].at + width)
            inWindow += reads[end++].bytes;
        most = std::max(most, inWindow);
        // The first read leaves the sum before the window moves on; `end` never goes back, so each
        // read is added once.
        inWindow -= reads[begin].bytes;
    }
    return most;
}

// Bytes per second between the first and last read: 10, 20 and 30 bytes at 0, 1 and 2 s give 50 /
// 2 = 25. With fewer than two reads, or no time between them, it is 0.
double AverageRate(const std::vector<TimedPeer::Read>& reads)
{
    if (reads.size() < 2)
        return 0;
    std::size_t total = 0;
    for (const auto& read : reads)
        total += read.bytes;
    // The first read's bytes came before the span began.
    total -= reads.front().bytes;
    const double seconds = std::chrono::duration<double>(reads.back().at - reads.front().at).count();
    return seconds > 0 ? static_cast<double>(total) / seconds : 0;
}

std::vector<TimedPeer::Read> Merged(const std::vector<std::vector<TimedPeer::Read>>& lists)
{
    std::vector<TimedPeer::Read> all;
    for (const auto& list : lists)
        all.insert(all.end(), list.begin(), list.end());
    // Reads with equal times keep the order of their lists.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return all;
}
