#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <Poco/ThreadPool.h>

namespace Poco::Net {
class TCPServer;
}

// Stands in front of the toolkit's hand-over server. Other programs connect to the
// gate's socket; the gate passes on to the toolkit server's own socket only whole,
// well-formed messages within bounds, and passes every answer back unchanged.
//
// The toolkit server reads a message the moment its first byte arrives, on the main
// thread, and believes the lengths it reads: a sender that stops half way would hold
// the main loop, a length of 4 GiB would be allocated, and data beyond the
// connection's buffer raises a toolkit assertion. Behind the gate none of that
// reaches it. A client whose message is malformed or out of bounds gets the failure
// code and is disconnected; one that sends nothing, or stops inside a message, is
// disconnected after a while. Each client is served on a worker thread of the gate's
// own, so one slow client holds up no other.
class BRMHandOverGate {
public:
    BRMHandOverGate(const std::string& path, const std::string& serverPath);
    ~BRMHandOverGate();  // stops listening, cuts every open connection off, removes the socket
    BRMHandOverGate(const BRMHandOverGate&) = delete;
    BRMHandOverGate& operator=(const BRMHandOverGate&) = delete;

    // Makes the socket (replacing one left by a crash) and starts serving; false when
    // it cannot be made, and then `why` says why.
    bool Start(std::string& why);

    struct Shared;

private:
    std::string m_path;
    std::shared_ptr<Shared> m_shared;
    Poco::ThreadPool m_pool;
    std::unique_ptr<Poco::Net::TCPServer> m_server;
};

// The longest path a local socket can have (the system's sockaddr_un holds 108 bytes
// with the terminating zero).
constexpr std::size_t kLongestSocketPath = 107;

// Makes room for a socket at `path`: nothing there is fine, and a socket left there
// by a crash is removed. Anything else (a user's file, a folder, a link) is left as it
// is: false, and `why` says what is in the way.
bool ClearForSocket(const std::string& path, std::string& why);
