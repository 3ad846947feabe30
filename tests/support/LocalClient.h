#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// Programs of our own on the hand-over socket, as a broken, hostile or merely busy
// program would be: the channel's framing written out byte by byte (independently of
// the program's own wire code), one connection written and read as the test says,
// and a flood of requests from a thread of its own.

// A code byte, texts as a 32-bit little-endian length and the bytes.
std::string Le32(std::uint32_t n);
std::string Text(const std::string& s);
std::string Connect(const std::string& topic);
std::string Request(const std::string& item);
std::string Poke(const std::string& item, const std::string& data);
// What a request listed is answered: the reply code, the size 8, "SUCCESS" and its zero byte.
extern const std::string kSuccessReply;

// One connection to a local socket.
class LocalClient {
public:
    explicit LocalClient(const std::string& path);
    ~LocalClient();
    LocalClient(const LocalClient&) = delete;
    LocalClient& operator=(const LocalClient&) = delete;

    bool Ok() const { return m_fd >= 0; }
    // All of `bytes`, waiting while the other side does not read; false once it has
    // closed the connection.
    bool Send(const std::string& bytes);
    // Up to `n` bytes that arrive within `timeout`; fewer when the peer closes first.
    std::string Receive(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True once the peer has closed the connection (within `timeout`); what arrives
    // before is read and dropped.
    bool Closed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Closes the connection now.
    void Close();
    // Ends the connection both ways while another thread may still be writing to it.
    void Shutdown();

private:
    int m_fd = -1;
};

// Writes to a client from a thread of its own while the test reads the answers late
// or never: a burst written at once, or one request written over and over until the
// other side cuts the connection off.
class Flooder {
public:
    Flooder(LocalClient& client, std::string burst);
    Flooder(LocalClient& client, const std::string& request, size_t most);
    ~Flooder();
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    // The burst was taken whole, or the endless writing was cut off before `most`;
    // false also when the writing has not ended within `timeout`.
    bool Ended(std::chrono::milliseconds timeout);
    // Requests written so far by the endless kind.
    size_t Sent() const { return m_sent; }

private:
    std::atomic<size_t> m_sent{0};
    std::atomic<bool> m_ok{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;  // last: it starts at once and uses the others
};

// Where two byte strings first differ, or npos: a short message where the whole
// strings would be megabytes.
size_t FirstDifference(const std::string& a, const std::string& b);
