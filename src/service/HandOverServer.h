#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The hand-over service's server: other programs on this computer connect to a local
// socket, speak the toolkit channel's framing (see HandOverWire.h) with the topic
// "Tarnwick", and name one path a request; another start of the program first pokes
// "activation", to have the window come forward. The server does its socket work on
// a thread of its own, with no toolkit in it, and hands what it has read to the
// window in batches; a request is answered only once the window has taken its batch
// in, so "SUCCESS" means listed.
//
// However much a client sends, and whether or not it reads its answers, the window
// only ever sees one batch at a time, and the server's memory stays bounded:
// - it reads from a client only while few of that client's requests (and pokes) are
//   waiting to be taken in (HandOverLimits::perClient), and fills each batch from
//   every client in turn, one entry each, so one client's flood costs another client
//   only its turn;
// - answers a client has not read wait for it, one byte each, up to a bound of their
//   own (HandOverLimits::unreadAnswers); a client past that bound is cut off, and the
//   window gets one entry that says after how many requests. Whatever the server had
//   read from it is still taken in;
// - a client whose message is malformed or out of bounds, or whose topic is not
//   "Tarnwick", gets the failure code after the answers it is owed and is
//   disconnected; one that sends nothing, or stops inside a message, is disconnected
//   after a while.
// Requests of a client that went away are taken in all the same.

// What one request (or one cut-off client) comes to in the window.
struct HandOverEntry {
    enum class Kind {
        Path,     // `path` is to be listed
        Empty,    // an empty item: refused
        TooLong,  // an item longer than any path: refused; `count` is its length
        CutOff,   // the client did not read its answers; `count` requests had been taken from it
        // Another start asks for the window, with `token`, the activation token the
        // desktop gave it (none when empty). It is not answered.
        Activation,
    };
    Kind kind;
    std::string path;
    std::size_t count = 0;
    std::string token{};
};

struct HandOverBatch {
    std::uint64_t seq = 0;
    std::vector<HandOverEntry> entries;
};

// Receives the server's batches, on the server's thread; takes each in on a thread of
// its own choosing and then calls BRMHandOverServer::Listed with its seq.
class HandOverSink {
public:
    virtual ~HandOverSink() = default;
    virtual void Deliver(HandOverBatch batch) = 0;
};

struct HandOverLimits {
    // Entries in one batch, between which the window handles its input: a few
    // milliseconds of listing (bench/handover.sh lists 100,000 new paths handed over
    // in a quarter of a second, and a key is answered as fast during a flood as idle).
    std::size_t batch = 2048;
    // Answers of one client waiting for their batch.
    std::size_t perClient = 1024;
    // A client that writes a burst of 100,000 requests before it reads any answer
    // gets them all; one that never reads is cut off.
    std::size_t unreadAnswers = 262144;
    // Clients served at once; more wait to be accepted.
    std::size_t clients = 32;
    // A client sends its connect at once; a message once begun arrives at once. An
    // idle connection may stay as long as the toolkit's own channel lets it wait.
    std::chrono::milliseconds firstMessageWithin{10000};
    std::chrono::milliseconds messageWithin{10000};
    std::chrono::milliseconds idleFor{600000};
};

class BRMHandOverServer {
public:
    BRMHandOverServer(const std::string& path, HandOverSink& sink, HandOverLimits limits = {});
    // Stops the thread, cuts every client off and removes the socket. No batch is
    // delivered once this has begun.
    ~BRMHandOverServer();
    BRMHandOverServer(const BRMHandOverServer&) = delete;
    BRMHandOverServer& operator=(const BRMHandOverServer&) = delete;

    // Makes the socket (replacing one left by a crash) and starts serving; false when
    // it cannot be made, and then `why` says why.
    bool Start(std::string& why);

    // Any thread: the batch `seq` has been taken in, and its answers may go out.
    void Listed(std::uint64_t seq);

    class Loop;

private:
    std::unique_ptr<Loop> m_loop;
};

// The longest path a local socket can have (the system's sockaddr_un holds 108 bytes
// with the terminating zero).
constexpr std::size_t kLongestSocketPath = 107;

// Makes room for a socket at `path`: nothing there is fine, and a socket left there
// by a crash is removed. Anything else (a user's file, a folder, a link) is left as it
// is: false, and `why` says what is in the way.
bool ClearForSocket(const std::string& path, std::string& why);
