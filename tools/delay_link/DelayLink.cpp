/*
 * Relays TCP connections to a target server and delivers everything late, by half the round trip
 * in each direction. Run waits on one epoll set, and its loop does all the work on a single
 * thread, so the links can share one read buffer. Read puts what arrives into a direction's queue
 * with a due time, and Flush sends what has come due. Ends and resets travel through the same
 * queues as the bytes, so they arrive in order and just as late. After each pass UpdateInterest
 * turns a link's state into the events to wait for, and NextTimeoutMs sets how long.
 */
#include "DelayLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// Large reads: a 64 MiB upload goes through in a few hundred of them.
constexpr std::size_t kReadSize = 1u << 20;
// The mark is kept in Link::interest and not handed to epoll. It can't equal a wanted mask,
// because UpdateInterest builds those from EPOLLIN and EPOLLOUT alone.
constexpr unsigned kGone = 1u << 31;  // no longer in the epoll set

// With Nagle's algorithm on, a small segment could wait for an acknowledgement and add a delay
// beyond the configured one.
void NoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string AddressText(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

void Resolve(const std::string& host, int port, sockaddr_storage& out, socklen_t& length)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (error != 0 || !found)
        throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(error));
    // Only the first address found is used. It is copied out because freeaddrinfo releases the
    // whole list.
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
}

}  // namespace

// A round trip of 50 ms gives a one-way delay of 25 ms. Once this returns, clients can connect,
// but they wait in the listener's backlog until Run accepts them.
DelayLink::DelayLink(const Options& options)
    : m_options(options), m_oneWay(std::chrono::duration_cast<Clock::duration>(options.roundTrip) / 2),
      m_scratch(kReadSize, '\0')
{
    Resolve(options.targetHost, options.targetPort, m_target, m_targetLength);
    sockaddr_storage local{};
    socklen_t localLength = 0;
    Resolve(options.bind, options.port, local, localLength);
    m_listen = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&local), localLength) != 0 ||
        ::listen(m_listen, 1024) != 0) {
        // The text is taken before the close, which may change errno. The close has to happen here
        // because no destructor runs for an object whose constructor throws.
        const std::string reason = std::strerror(errno);
        if (m_listen >= 0)
            ::close(m_listen);
        throw std::runtime_error("cannot listen on " + AddressText(local) + ": " + reason);
    }
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the listener
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &event);
}

DelayLink::~DelayLink()
{
    // Chunks still waiting in the queues are dropped, not delivered.
    for (auto& link : m_links) {
        if (link.client >= 0)
            ::close(link.client);
        if (link.server >= 0)
            ::close(link.server);
    }
    ::close(m_epoll);
    ::close(m_listen);
}

std::string DelayLink::address() const
{
    // The kernel is asked for the address, so with port 0 in the options this gives the port it
    // picked.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&local), &length);
    return AddressText(local);
}

void DelayLink::Run(int stopFd)
{
    // Only the address of this tag matters: it tells stopFd from the links. The null pointer
    // stands for the listener.
    static Tag stopTag{nullptr, true};
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.ptr = &stopTag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, stopFd, &stop);

    epoll_event events[64];
    for (;;) {
        // On a timeout or an interrupted wait n is 0 or -1, so the event loop is skipped and the
        // pass goes on to what has come due.
        const int n = ::epoll_wait(m_epoll, events, 64, NextTimeoutMs(Clock::now()));
        for (int i = 0; i < n; ++i) {
            auto* tag = static_cast<Tag*>(events[i].data.ptr);
            if (!tag)
                Accept();
            else if (tag == &stopTag)
                return;
            else
                OnEvent(*tag, events[i].events);
        }
        const auto now = Clock::now();
        // Every link is visited, with or without an event, because chunks come due by time alone.
        for (auto it = m_links.begin(); it != m_links.end();) {
            Link& link = *it;
            if (!link.dead) {
                Flush(link, link.up, link.down, now);
                // The first Flush may have aborted the link and closed both descriptors.
                if (!link.dead)
                    Flush(link, link.down, link.up, now);
            }
            // Both ends delivered, and no reset still on its way: an orderly close.
            if (!link.dead && link.up.finished && link.down.finished && link.up.queue.empty() &&
                link.down.queue.empty()) {
                ::close(link.client);
                ::close(link.server);
                link.client = link.server = -1;
                link.dead = true;
            }
            if (link.dead) {
                // Links are erased only here, after the whole batch of events: a later event in
                // the batch could still point to a tag inside an erased link.
                it = m_links.erase(it);
                continue;
            }
            UpdateInterest(link);
            ++it;
        }
    }
}

void DelayLink::Accept()
{
    for (;;) {
        // Takes all waiting clients. The listener doesn't block, so an empty backlog ends the loop
        // with an error.
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(m_target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (server < 0) {
            ::close(client);
            continue;
        }
        NoDelay(client);
        NoDelay(server);
        Link& link = m_links.emplace_back();
        link.client = client;
        link.server = server;
        link.accepted = Clock::now();
        // Up carries bytes from client to server, down from server to client.
        link.up.from = link.down.to = client;
        link.up.to = link.down.from = server;
        // The tags lie inside the link and point back to it, and epoll keeps their addresses. The
        // link must therefore not move in memory for as long as it is in m_links.
        link.tags[0] = Tag{&link, false};
        link.tags[1] = Tag{&link, true};
        for (int side = 0; side < 2; ++side) {
            // Both sockets join with an empty event mask; UpdateInterest sets the real one below.
            epoll_event event{};
            event.data.ptr = &link.tags[side];
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, side ? server : client, &event);
        }
        if (::connect(server, reinterpret_cast<sockaddr*>(&m_target), m_targetLength) == 0)
            link.connected = true;
        else if (errno != EINPROGRESS)
            Reset(link, link.down, link.accepted + 2 * m_oneWay);  // refused as a real link would: a round trip later
        UpdateInterest(link);
    }
}

void DelayLink::OnEvent(Tag& tag, unsigned events)
{
    Link& link = *tag.link;
    if (link.dead)
        return;
    const int fd = tag.server ? link.server : link.client;
    if (tag.server && !link.connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        // A connect that doesn't block reports its outcome through an event, and SO_ERROR tells
        // success from failure.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            // The refusal reaches the client no sooner than a round trip after accepting. With 25
            // ms each way that is 50 ms; if the real attempt took 80 ms, the reset is due at once.
            Reset(link, link.down, std::max(Clock::now(), link.accepted + 2 * m_oneWay));
            link.interest[1] = kGone;
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            return;
        }
        link.connected = true;
    }
    Direction& reading = tag.server ? link.down : link.up;
    Direction& writing = tag.server ? link.up : link.down;
    // Errors and hang-ups go through Read too, where recv turns them into an end or a reset in the
    // queue.
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
        // The client's first bytes wait out the handshake's round trip.
        Read(link, reading, tag.server ? Clock::time_point{} : link.accepted + 2 * m_oneWay);
    }
    if (events & EPOLLOUT)
        writing.blocked = false;
    // Nothing more to read from it and nothing waiting to be written to it: an
    // error or hang-up would otherwise be reported again and again.
    if ((events & (EPOLLERR | EPOLLHUP)) && !reading.reading && !writing.blocked) {
        link.interest[tag.server ? 1 : 0] = kGone;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    }
}

void DelayLink::Read(Link& link, Direction& direction, Clock::time_point notBefore)
{
    (void)link;
    if (!direction.reading)
        return;
    // One read per event is enough, as epoll reports the socket again while data is left.
    const ssize_t n = ::recv(direction.from, &m_scratch[0], m_scratch.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    Chunk chunk;
    // With 25 ms each way, client bytes read 1 ms after accepting count from 50 ms and are due at
    // 75 ms. Server bytes have no lower bound and are due 25 ms after they are read.
    chunk.due = std::max(Clock::now(), notBefore) + m_oneWay;
    if (n > 0) {
        chunk.bytes.assign(m_scratch.data(), static_cast<std::size_t>(n));
        direction.held += chunk.bytes.size();
    } else {
        chunk.kind = n == 0 ? Chunk::End : Chunk::Reset;
        direction.reading = false;
    }
    // Flush and NextTimeoutMs look only at the front, so a chunk never overtakes the one before
    // it.
    direction.queue.push_back(std::move(chunk));
}

void DelayLink::Flush(Link& link, Direction& direction, Direction& other, Clock::time_point now)
{
    if (direction.blocked || (&direction == &link.up && !link.connected))
        return;
    // After its end, only a reset still goes this way (the receiver left meanwhile).
    if (direction.finished && (direction.queue.empty() || direction.queue.front().kind != Chunk::Reset))
        return;
    while (!direction.queue.empty() && direction.queue.front().due <= now) {
        Chunk& chunk = direction.queue.front();
        // Only the sending half is shut down, so the opposite direction can go on.
        if (chunk.kind == Chunk::End) {
            ::shutdown(direction.to, SHUT_WR);
            direction.finished = true;
            direction.queue.pop_front();
            continue;
        }
        if (chunk.kind == Chunk::Reset) {
            // Abort closes both sockets, so nothing of this link may be touched after it.
            Abort(link, direction.to);
            return;
        }
        // The offset counts what the front chunk has already sent: if 300,000 bytes of a 1 MiB
        // chunk were taken, the next call starts there. MSG_NOSIGNAL turns a vanished receiver
        // into an error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(direction.to, chunk.bytes.data() + direction.offset,
                                 chunk.bytes.size() - direction.offset, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            direction.blocked = true;
            return;
        }
        if (n < 0) {
            // The receiver has gone: the sender learns of it a one-way delay later.
            direction.queue.clear();
            direction.held = 0;
            direction.reading = false;
            direction.finished = true;
            // The other direction leads back to the sender, so the reset queued there follows any
            // bytes still on their way to it.
            Reset(link, other, now + m_oneWay);
            return;
        }
        direction.offset += static_cast<std::size_t>(n);
        if (direction.offset < chunk.bytes.size()) {
            direction.blocked = true;
            return;
        }
        // A chunk counts in full until its last byte is sent.
        direction.held -= chunk.bytes.size();
        direction.offset = 0;
        direction.queue.pop_front();
    }
}

// Only queues the reset for the receiving end of `towards`; the sockets are closed when Flush
// reaches it.
void DelayLink::Reset(Link& link, Direction& towards, Clock::time_point due)
{
    (void)link;
    // Whatever `towards` still reads from its sender is of no use: that side is being reset.
    towards.reading = false;
    Chunk chunk;
    chunk.due = due;
    chunk.kind = Chunk::Reset;
    towards.queue.push_back(std::move(chunk));
}

void DelayLink::Abort(Link& link, int fd)
{
    // A reset, not an orderly close, as the other side saw.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(link.client);
    ::close(link.server);
    // The kernel may give these numbers to a new connection, so keeping them would risk closing a
    // stranger's socket.
    link.client = link.server = -1;
    link.dead = true;
}

void DelayLink::UpdateInterest(Link& link)
{
    // Once a direction holds maxHeldBytes, reading from its sender stops, and TCP slows that
    // sender down when the socket's buffer is full. The limit is checked before a read, so one
    // read of up to 1 MiB can go past it.
    const bool canHoldUp = link.up.held < m_options.maxHeldBytes;
    const bool canHoldDown = link.down.held < m_options.maxHeldBytes;
    // Index 0 is the client and 1 the server. EPOLLOUT is asked for only while a write is blocked
    // or the connect is pending, since a socket that is simply writable would wake the loop
    // constantly.
    const unsigned wanted[2] = {
        (link.up.reading && canHoldUp ? EPOLLIN : 0u) | (link.down.blocked ? EPOLLOUT : 0u),
        (link.connected && link.down.reading && canHoldDown ? EPOLLIN : 0u) |
            (!link.connected || link.up.blocked ? EPOLLOUT : 0u),
    };
    for (int side = 0; side < 2; ++side) {
        if (link.interest[side] == kGone || link.interest[side] == wanted[side])
            continue;
        epoll_event event{};
        event.events = wanted[side];
        event.data.ptr = &link.tags[side];
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, side ? link.server : link.client, &event);
        link.interest[side] = wanted[side];
    }
}

int DelayLink::NextTimeoutMs(Clock::time_point now) const
{
    Clock::time_point next = Clock::time_point::max();
    for (const auto& link : m_links) {
        for (const Direction* direction : {&link.up, &link.down}) {
            // A blocked direction waits for an event, not for time. Its front chunk is already due
            // and would make the timeout 0 again and again.
            if (direction->blocked || direction->queue.empty())
                continue;
            if (direction == &link.up && !link.connected)
                continue;
            next = std::min(next, direction->queue.front().due);
        }
    }
    if (next == Clock::time_point::max())
        return -1;
    if (next <= now)
        return 0;
    // Rounded up: waking early would only spin until the chunk is due.
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
    // 1200 microseconds give (1200 + 999) / 1000 = 2 ms.
    return static_cast<int>((wait + 999) / 1000);
}
