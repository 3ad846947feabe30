#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "service/HandOverServer.h"

// One client of the hand-over server, used on the server's thread alone. What the
// client sends is read into entries for the window and answers for the client, in
// the order sent; an answer goes out once every entry before it (its own included)
// has been taken in. The server says when to read and write, hands the entries on in
// batches and reports how many were taken in; the bounds are the server's
// (HandOverLimits, see HandOverServer.h).
class HandOverConnection {
public:
    using Clock = std::chrono::steady_clock;

    HandOverConnection(int fd, const HandOverLimits& limits);
    ~HandOverConnection();  // closes the socket
    HandOverConnection(const HandOverConnection&) = delete;
    HandOverConnection& operator=(const HandOverConnection&) = delete;

    // The socket, -1 once closed (the connection may outlive it while its entries
    // are on their way).
    int Fd() const { return m_fd; }
    // It is to be read: not at its end, and with room for more answers and entries
    // waiting.
    bool WantsInput() const { return m_fd >= 0 && !m_eof && !m_ended && Room(); }
    // Answers are ready to go out.
    bool Writing() const
    {
        return m_fd >= 0 && !m_writeFailed && (m_wirePos < m_wire.size() || m_owedPos < m_owed.size());
    }
    // Some of its entries are still to be taken in: then the window is waited for,
    // not the client, and no deadline of the client's runs.
    bool Busy() const { return !m_toHand.empty() || m_inFlight > 0; }
    Clock::time_point Deadline() const { return m_deadline; }
    // Nothing is left to do: it may go.
    bool Finished() const;

    // The socket is readable, or writable.
    void Read();
    void Write();
    // After each round of the server: a client past its deadline, or with more
    // answers unread than its bound, is cut off.
    void Check(Clock::time_point now);

    // Its next entry for a batch.
    bool HasEntry() const { return !m_toHand.empty(); }
    HandOverEntry TakeEntry();
    // `n` of the entries taken were taken in by the window: their answers go out, and
    // what was read while they waited is taken next.
    void Listed(std::size_t n);

private:
    void Parse();
    void Take(const char* message, std::size_t length, std::uint8_t code);
    void Answer(std::size_t need, char code);
    void Release();
    void Close();
    void Refuse();
    void CutOff();
    void Expire(Clock::time_point now);
    std::size_t Unread() const { return m_owed.size() - m_owedPos; }
    // Another message may be taken: a request waits for its answer and its entry
    // alike, a poke that asks for the window for its entry alone.
    bool Room() const
    {
        return m_waiting.size() < m_limits.perClient && m_toHand.size() + m_inFlight < m_limits.perClient;
    }

    int m_fd;
    const HandOverLimits& m_limits;
    std::string m_in;  // read and not yet taken, from m_inPos
    std::size_t m_inPos = 0;
    bool m_connected = false;
    bool m_eof = false;    // the socket has nothing more to read
    bool m_ended = false;  // no more messages are taken from it
    bool m_writeFailed = false;
    // Entries read and not yet in a batch; how many entries, and requests, there have
    // been, and how many entries are in a batch or have been taken in.
    std::deque<HandOverEntry> m_toHand;
    std::size_t m_entries = 0;
    std::size_t m_requests = 0;
    std::size_t m_inFlight = 0;
    std::size_t m_listed = 0;
    // Answers in order, each held until its client's first `need` entries are taken
    // in; then a code byte each in m_owed, and the bytes going out in m_wire.
    std::deque<std::pair<std::size_t, char>> m_waiting;
    std::string m_owed;
    std::size_t m_owedPos = 0;
    std::string m_wire;
    std::size_t m_wirePos = 0;
    Clock::time_point m_deadline;
};
