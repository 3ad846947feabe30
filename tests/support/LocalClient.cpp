/*
 * Builds the channel's messages as byte strings and moves them over one Unix stream socket.
 * Connect, Request and Poke are put together from Text, which puts a Le32 length before its bytes;
 * LocalClient sends and receives raw bytes and knows nothing of that framing. A Flooder writes to
 * a client it holds by reference from its own thread, so the client must outlive it.
 */
#include "support/LocalClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/TestSupport.h"

using Clock = std::chrono::steady_clock;

// Shifts rather than a memory copy, so the order does not depend on the machine: 300 (0x12c) gives
// the bytes 2c 01 00 00.
std::string Le32(std::uint32_t n)
{
    return {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char((n >> 24) & 0xff)};
}

// The length counts the bytes alone, not itself, and no zero byte is added: "ab" becomes 02 00 00
// 00 61 62.
std::string Text(const std::string& s)
{
    return Le32(static_cast<std::uint32_t>(s.size())) + s;
}

std::string Connect(const std::string& topic)
{
    return "\x0a" + Text(topic);
}

std::string Request(const std::string& item)
{
    return "\x02" + Text(item) + "\x01";
}

std::string Poke(const std::string& item, const std::string& data)
{
    return "\x03" + Text(item) + "\x01" + Text(data);
}

// The explicit 8 keeps the zero byte, which a plain literal would lose. The whole reply is 1 + 4 +
// 8 = 13 bytes.
const std::string kSuccessReply = "\x08" + Le32(8) + std::string("SUCCESS\0", 8);

LocalClient::LocalClient(const std::string& path)
{
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A failed connect leaves m_fd at -1, which is how Ok() tells it.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        Close();
}

LocalClient::~LocalClient()
{
    Close();
}

void LocalClient::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second Close, such as the destructor's, do nothing.
    m_fd = -1;
}

// m_fd stays open and unchanged: a Send blocked in another thread fails, and its descriptor number
// cannot pass to another file meanwhile.
void LocalClient::Shutdown()
{
    ::shutdown(m_fd, SHUT_RDWR);
}

bool LocalClient::Send(const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string LocalClient::Receive(size_t n, std::chrono::milliseconds timeout)
{
    std::string got;
    // Fixed once, so bytes that trickle in do not extend the wait.
    const auto end = Clock::now() + timeout;
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[65536];
        // Asks for no more than is missing, so later bytes stay in the socket for the next call.
        const ssize_t r = ::recv(m_fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

bool LocalClient::Closed(std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[4096];
        // 0 is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (::recv(m_fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
}

Flooder::Flooder(LocalClient& client, std::string burst)
    : m_thread([this, &client, burst = std::move(burst)] {
          // m_ok is set before m_done, because Ended reads it as soon as it sees m_done.
          m_ok = client.Send(burst);
          m_done = true;
      })
{
}

Flooder::Flooder(LocalClient& client, const std::string& request, size_t most)
    : m_thread([this, &client, request, most] {
          // A thousand requests a write.
          std::string chunk;
          for (int i = 0; i < 1000; ++i)
              chunk += request;
          // Counts whole chunks, so m_sent can pass `most`: with 2500 it stops at 3000. A chunk
          // cut off midway is not counted.
          while (m_sent < most && client.Send(chunk))
              m_sent += 1000;
          m_ok = m_sent < most;
          m_done = true;
      })
{
}

Flooder::~Flooder()
{
    // Waits for the writing to end, so a thread blocked in Send needs the peer to read or close,
    // or the client's Shutdown, first.
    m_thread.join();
}

bool Flooder::Ended(std::chrono::milliseconds timeout)
{
    return WaitFor([this] { return m_done.load(); }, timeout, std::chrono::milliseconds(20)) && m_ok;
}

size_t FirstDifference(const std::string& a, const std::string& b)
{
    const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    // Where one string is the start of the other, the answer is the shorter length: "ab" and "abc"
    // give 2.
    return differ.first == a.end() && differ.second == b.end() ? std::string::npos : size_t(differ.first - a.begin());
}
