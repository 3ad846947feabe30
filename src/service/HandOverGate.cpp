#include "service/HandOverGate.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>

#include "service/HandOverWire.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A client sends its connect at once; a message once begun arrives at once. An idle
// connection may stay as long as the toolkit's own channel lets it wait.
constexpr auto kFirstMessageWithin = 10s;
constexpr auto kMessageWithin = 10s;
constexpr auto kIdleFor = 600s;
constexpr int kMaxClients = 8;
// Waiting connections are cheap and each is served in turn; a burst of them (a script
// handing over one file per connection) must not have its later ones dropped.
constexpr int kMaxWaiting = 512;

}  // namespace

struct BRMHandOverGate::Shared {
    std::string serverPath;
    std::mutex mutex;
    std::set<Poco::Net::StreamSocket*> open;
    bool stopping = false;
};

namespace {

using Shared = BRMHandOverGate::Shared;

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

class GateConnection : public Poco::Net::TCPServerConnection {
public:
    GateConnection(const Poco::Net::StreamSocket& socket, std::shared_ptr<Shared> shared)
        : TCPServerConnection(socket), m_shared(std::move(shared))
    {
    }

    void run() override
    {
        // Listed while it runs, so that stopping the gate can cut it off.
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_shared->stopping)
                return;
            m_shared->open.insert(&socket());
        }
        try {
            Serve();
        } catch (const Poco::Exception&) {
        } catch (const std::exception&) {
        }
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->open.erase(&socket());
    }

private:
    void Serve()
    {
        const int client = socket().impl()->sockfd();
        std::string pending;  // received from the client, not yet passed on
        Clock::time_point deadline = Clock::now() + kFirstMessageWithin;
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return Refuse(client);
            pollfd fds[2] = {{client, POLLIN, 0}, {m_connected ? ServerFd() : -1, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return;
            if (fds[1].revents) {
                // The toolkit's answers go back as they are.
                const ssize_t n = ::recv(fds[1].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !SendAll(client, buffer, static_cast<size_t>(n)))
                    return;
            }
            if (!fds[0].revents)
                continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            if (pending.empty())
                deadline = Clock::now() + kMessageWithin;
            pending.append(buffer, static_cast<size_t>(n));
            for (;;) {
                const handover::MessageCheck check =
                    handover::CheckClientMessage(pending.data(), pending.size(), m_connected);
                if (check.verdict == handover::Verdict::Invalid)
                    return Refuse(client);
                if (check.verdict == handover::Verdict::Incomplete)
                    break;
                if (!m_connected && !ConnectToServer())
                    return Refuse(client);
                m_connected = true;
                // An item goes on as the name its bytes are (see ItemAsFileNameText).
                const std::string message = check.code == handover::kRequest
                                                ? handover::ItemAsFileNameText(pending.data(), check.length)
                                                : pending.substr(0, check.length);
                if (!SendAll(ServerFd(), message.data(), message.size()))
                    return;
                pending.erase(0, check.length);
                if (check.code == handover::kDisconnect)
                    return;
                deadline = Clock::now() + (pending.empty() ? kIdleFor : kMessageWithin);
            }
        }
    }

    int ServerFd() { return m_server.impl()->sockfd(); }

    bool ConnectToServer()
    {
        try {
            m_server.connect(Poco::Net::SocketAddress(Poco::Net::SocketAddress::UNIX_LOCAL, m_shared->serverPath));
            // A main loop that does not read must not hold this worker for ever.
            m_server.setSendTimeout(Poco::Timespan(10, 0));
            return true;
        } catch (const Poco::Exception&) {
            return false;
        }
    }

    // The toolkit's own failure code tells a toolkit client that its message was not
    // taken; the connection then ends.
    void Refuse(int client)
    {
        const char fail = static_cast<char>(handover::kFail);
        SendAll(client, &fail, 1);
    }

    std::shared_ptr<Shared> m_shared;
    Poco::Net::StreamSocket m_server;
    bool m_connected = false;
};

class GateFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    explicit GateFactory(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
    {
        return new GateConnection(socket, m_shared);
    }

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace

BRMHandOverGate::BRMHandOverGate(const std::string& path, const std::string& serverPath)
    : m_path(path), m_shared(std::make_shared<Shared>()), m_pool("handover", 1, kMaxClients + 1)
{
    m_shared->serverPath = serverPath;
}

bool ClearForSocket(const std::string& path, std::string& why)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        why = std::string("it cannot be examined: ") + std::strerror(errno);
        return false;
    }
    // Only a socket is ours to replace: a file of the same name is the user's.
    if (!S_ISSOCK(st.st_mode)) {
        why = "something that is not a socket is in its place; it was left as it is";
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        why = std::string("an old socket in its place cannot be removed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool BRMHandOverGate::Start(std::string& why)
{
    if (m_path.size() > kLongestSocketPath) {
        why = "the path is longer than a socket's path may be (" + std::to_string(kLongestSocketPath) + " bytes)";
        return false;
    }
    if (!ClearForSocket(m_path, why))
        return false;
    try {
        Poco::Net::ServerSocket listener;
        listener.bind(Poco::Net::SocketAddress(Poco::Net::SocketAddress::UNIX_LOCAL, m_path));
        listener.listen(16);
        // The folder already keeps others out; the socket itself says so too.
        ::chmod(m_path.c_str(), 0600);
        auto* params = new Poco::Net::TCPServerParams;
        params->setMaxThreads(kMaxClients);
        params->setMaxQueued(kMaxWaiting);
        m_server = std::make_unique<Poco::Net::TCPServer>(new GateFactory(m_shared), m_pool, listener, params);
        m_server->start();
        return true;
    } catch (const Poco::Exception& e) {
        why = e.displayText();
        m_server.reset();
        return false;
    }
}

BRMHandOverGate::~BRMHandOverGate()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stopping = true;
        for (Poco::Net::StreamSocket* socket : m_shared->open)
            ::shutdown(socket->impl()->sockfd(), SHUT_RDWR);
    }
    if (m_server) {
        m_server->stop();
        ::unlink(m_path.c_str());
    }
    m_server.reset();
    m_pool.joinAll();
}
