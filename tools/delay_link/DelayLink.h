#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

// A loopback link with a round-trip time: accepts connections and forwards each
// to the target, delivering every chunk, in both directions, one-way delay (half
// the round trip) after it was read. Half-closes, closes and resets reach the
// other side after the same delay, behind the bytes read before them. Nothing
// limits the rate: whatever arrives is read at once and held until it is due, so
// a link holds bandwidth × delay bytes in flight (up to a cap per direction, far
// above what loopback fills in one delay).
//
// A new connection's handshake costs a round trip on a real link before the first
// byte can go. The kernel here completes it at once, so the link makes up for it:
// bytes the client sends in its first round trip are held until that round trip
// is over, then take the one-way delay like any others. A first request over a
// new connection thus takes two round trips, as it does on a real link.
//
// One thread, one epoll set: Run() serves every connection until Stop().
class DelayLink {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string bind = "127.0.0.1";
        int port = 0;  // 0: a free one
        std::string targetHost;
        int targetPort = 0;
        std::chrono::microseconds roundTrip{0};
        std::size_t maxHeldBytes = 256u << 20;  // per direction of a connection
    };

    // Listens at once; throws std::runtime_error when it cannot (a port in use,
    // a target that does not resolve).
    explicit DelayLink(const Options& options);
    ~DelayLink();
    DelayLink(const DelayLink&) = delete;
    DelayLink& operator=(const DelayLink&) = delete;

    // "ADDR:PORT" it listens on.
    std::string address() const;
    // Serves until `stopFd` becomes readable (a signalfd, a pipe).
    void Run(int stopFd);

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        enum Kind { Data, End, Reset } kind = Data;
    };
    struct Link;
    struct Tag {  // what an epoll event points at
        Link* link;
        bool server;
    };
    // One direction of a connection: what was read from `from`, waiting for its
    // time to be written to `to`.
    struct Direction {
        int from = -1;
        int to = -1;
        std::deque<Chunk> queue;
        std::size_t offset = 0;  // into the front chunk
        std::size_t held = 0;
        bool reading = true;    // `from` may still send
        bool blocked = false;   // `to` took no more; waiting until it is writable
        bool finished = false;  // its end was delivered
    };
    struct Link {
        int client = -1;
        int server = -1;
        Clock::time_point accepted;
        bool connected = false;
        bool dead = false;
        Direction up;                   // client to server
        Direction down;                 // server to client
        unsigned interest[2] = {0, 0};  // epoll events asked for the client, the server
        Tag tags[2];
    };

    void Accept();
    void OnEvent(Tag& tag, unsigned events);
    void Read(Link& link, Direction& direction, Clock::time_point notBefore);
    void Flush(Link& link, Direction& direction, Direction& other, Clock::time_point now);
    void Reset(Link& link, Direction& towards, Clock::time_point due);
    void Abort(Link& link, int fd);
    void UpdateInterest(Link& link);
    int NextTimeoutMs(Clock::time_point now) const;

    Options m_options;
    Clock::duration m_oneWay;
    sockaddr_storage m_target{};
    socklen_t m_targetLength = 0;
    int m_listen = -1;
    int m_epoll = -1;
    std::list<Link> m_links;  // a list: epoll events point into its elements
    std::string m_scratch;
};
