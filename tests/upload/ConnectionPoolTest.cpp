// Connections that outlive their files: kept open where the server allows, opened
// ahead for the next file, closed when nobody will use them; a kept connection the
// server closed while it waited, and the cut-off of a job on any of them. Real
// loopback sockets: the trial server, and scripted peers that serve several
// connections.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "support/TestSupport.h"
#include "upload/ConnectionPool.h"
#include "upload/RatePacer.h"
#include "upload/SecureTransport.h"
#include "upload/UploadTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Poco::Net::StreamSocket;

namespace {

// A peer on a free loopback port that serves each connection it accepts on a thread
// of its own with `script`, told the connection's number (0 for the first).
class ConnectionsPeer {
public:
    using Script = std::function<void(StreamSocket&, int, ConnectionsPeer&)>;

    explicit ConnectionsPeer(Script script)
        : m_server(Poco::Net::SocketAddress("127.0.0.1", 0)), m_script(std::move(script))
    {
        m_port = m_server.address().port();
        m_thread = std::thread([this] { Accept(); });
    }
    ~ConnectionsPeer()
    {
        m_quit = true;
        m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::thread& t : m_connections)
            t.join();
    }

    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }
    bool quitting() const { return m_quit.load(); }
    void Release() { m_released = true; }
    bool released() const { return m_released.load(); }

    // Reads one whole chunked request: the head, then up to the last chunk (a client
    // that keeps its connection sends nothing after it). Returns what came; fewer
    // bytes when the client closed first or the peer is going.
    std::string ReadRequest(StreamSocket& socket, std::size_t stopAfter = std::string::npos)
    {
        std::string request;
        char buffer[65536];
        while (!m_quit && request.size() < stopAfter) {
            if (!socket.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            int n = 0;
            try {
                n = socket.receiveBytes(buffer, sizeof buffer);
            } catch (...) {
                break;
            }
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
            const std::size_t head = request.find("\r\n\r\n");
            if (head != std::string::npos && request.size() >= 5 &&
                request.compare(request.size() - 5, 5, "0\r\n\r\n") == 0)
                break;
        }
        return request;
    }
    // Waits until the client closes, the test releases the peer or the peer goes;
    // true when the client closed (or reset) without sending a byte.
    bool ClosedSilently(StreamSocket& socket)
    {
        while (!m_quit) {
            if (!socket.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            char byte;
            try {
                return socket.receiveBytes(&byte, 1) <= 0;
            } catch (...) {
                return true;
            }
        }
        return false;
    }
    // Holds until Release() or the peer goes.
    void Hold() const
    {
        while (!m_released && !m_quit)
            std::this_thread::sleep_for(5ms);
    }

    static void Answer(StreamSocket& socket, bool keep, const std::string& body = "FILE UPLOAD: OK")
    {
        const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + std::to_string(body.size()) +
                                   (keep ? "\r\n" : "\r\nConnection: close\r\n") + "\r\n" + body;
        socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
    }

private:
    void Accept()
    {
        while (!m_quit) {
            if (!m_server.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            StreamSocket connection;
            try {
                connection = m_server.acceptConnection();
            } catch (...) {
                continue;
            }
            const int index = m_accepted++;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.emplace_back([this, connection, index]() mutable {
                try {
                    m_script(connection, index, *this);
                } catch (...) {
                }
                try {
                    connection.close();
                } catch (...) {
                }
            });
        }
    }

    Poco::Net::ServerSocket m_server;
    Script m_script;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_released{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::list<std::thread> m_connections;
};

// The request's body carries this file whole (the upload's own bytes, de-chunked).
bool Carries(const std::string& request, const std::string& content)
{
    return ParseRequest(request).body.find(content) != std::string::npos;
}

class ConnectionPoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pki = std::make_unique<TempDir>("brm-pool-pki");
        MakeTestPki(s_pki->path());
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    static void TearDownTestSuite() { s_pki.reset(); }

    std::string File(const std::string& name, const std::string& content)
    {
        WriteFile(m_dir / ("src/" + name), content);
        return m_dir / ("src/" + name);
    }
    UploadJob Job(int port, const std::string& path, bool secure = false)
    {
        UploadJob job;
        job.path = path;
        job.port = port;
        job.secure = secure;
        return job;
    }
    static std::shared_ptr<ConnectionPool> Pool() { return std::make_shared<ConnectionPool>(Poco::Timespan(60, 0)); }
    static ConnectionTarget Target(int port, bool secure = false)
    {
        return ConnectionTarget{"127.0.0.1", static_cast<Poco::UInt16>(port), secure};
    }
    static std::unique_ptr<UploadActivity> Start(const UploadJob& job, const std::shared_ptr<ConnectionPool>& pool)
    {
        auto activity = MakeUpload(job);
        activity->SetConnectionPool(pool);
        activity->Start();
        return activity;
    }
    static UploadEnd Finish(UploadActivity& activity)
    {
        if (!WaitFor([&] { return activity.isFinished(); }, 60s)) {
            activity.CutOff();
            WaitFor([&] { return activity.isFinished(); }, 30s);
            return {"<timed out>", JobFailure::None};
        }
        return {activity.result(), activity.Failure()};
    }
    static UploadEnd Run(const UploadJob& job, const std::shared_ptr<ConnectionPool>& pool)
    {
        return Finish(*Start(job, pool));
    }
    std::unique_ptr<TrialServer> Server(bool secure, bool closeEach, int idleTimeout = 0)
    {
        TrialServer::Options options(m_dir / "root");
        options.accounts = kUploadAccounts;
        options.closeEach = closeEach;
        options.idleTimeoutSeconds = idleTimeout;
        if (secure) {
            options.tlsCert = *s_pki / "server.pem";
            options.tlsKey = *s_pki / "server.key";
        }
        return std::make_unique<TrialServer>(options);
    }
    // The connections the trial server answered uploads on: its log names each
    // request's client address and port.
    static std::size_t ClientConnections(const TrialServer& server)
    {
        std::set<std::string> clients;
        for (const std::string& line : server.lines())
            if (line.find(" POST ") != std::string::npos)
                clients.insert(line.substr(0, line.find(' ')));
        return clients.size();
    }

    static std::unique_ptr<TempDir> s_pki;
    TempDir m_dir{"brm-pool"};
};
std::unique_ptr<TempDir> ConnectionPoolTest::s_pki;

TEST_F(ConnectionPoolTest, AServerThatKeepsItsConnectionsGetsSeveralFilesOnOneAndOneThatClosesEachGetsOneAFile)
{
    struct Case {
        const char* name;
        bool secure;
        bool closeEach;
        bool openAhead;           // each file's start opens the next one's connection, as a run does
        std::size_t connections;  // that carried uploads
    } cases[] = {
        {"HTTP, kept", false, false, false, 1},        {"HTTP, kept, opening ahead", false, false, true, 1},
        {"HTTP, closing each", false, true, false, 5}, {"HTTP, closing each, opening ahead", false, true, true, 5},
        {"HTTPS, kept", true, false, true, 1},         {"HTTPS, closing each, opening ahead", true, true, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "root");
        auto server = Server(c.secure, c.closeEach);
        auto pool = Pool();
        for (int i = 0; i < 5; ++i) {
            const std::string content = RandomBytes(4096 + i, static_cast<unsigned>(i + 1));
            auto job = Start(Job(server->port(), File("f" + std::to_string(i), content), c.secure), pool);
            // As the scheduler does for all but the last file.
            if (c.openAhead && i < 4)
                pool->OpenAhead(Target(server->port(), c.secure));
            ASSERT_EQ(Finish(*job).result, "") << "file " << i;
            EXPECT_EQ(ReadFile(m_dir / ("root/Photos/f" + std::to_string(i))), content);
        }
        EXPECT_EQ(ClientConnections(*server), c.connections);
        // What is left idle goes with the run's end.
        pool->CloseAll();
        EXPECT_EQ(pool->IdleCount(Target(server->port(), c.secure)), 0u);
    }
}

TEST_F(ConnectionPoolTest, AConnectionOpenedAheadCarriesTheNextFileTheMomentTheAnswerIsIn)
{
    std::atomic<int> requests{0};
    std::atomic<bool> firstHeld{false};
    std::atomic<int> connectionOfFirst{-1}, connectionOfSecond{-1};
    ConnectionsPeer peer([&](StreamSocket& socket, int index, ConnectionsPeer& self) {
        const std::string request = self.ReadRequest(socket);
        if (request.empty())
            return;
        if (requests++ == 0) {
            connectionOfFirst = index;
            firstHeld = true;
            self.Hold();
        } else {
            connectionOfSecond = index;
        }
        ConnectionsPeer::Answer(socket, false);
    });
    auto pool = Pool();
    const std::string second = RandomBytes(5000, 7);
    auto first = Start(Job(peer.port(), File("a", "first file")), pool);
    pool->OpenAhead(Target(peer.port()));
    // The second connection is made while the first file's answer is awaited.
    ASSERT_TRUE(WaitFor([&] { return firstHeld && peer.accepted() == 2 && pool->OpeningCount() == 0; }, 10s));
    EXPECT_EQ(pool->IdleCount(Target(peer.port())), 1u);
    // Asking again while one waits opens nothing more.
    pool->OpenAhead(Target(peer.port()));
    EXPECT_EQ(pool->OpeningCount(), 0u);

    peer.Release();
    ASSERT_EQ(Finish(*first).result, "");
    EXPECT_EQ(Run(Job(peer.port(), File("b", second)), pool).result, "");
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(peer.accepted(), 2) << "the second file went on the connection opened ahead";
    EXPECT_NE(connectionOfSecond.load(), connectionOfFirst.load());
}

TEST_F(ConnectionPoolTest, ConnectionsNobodyHoldsAreClosedUnusedWhenTheRunEndsOrTheSettingsAreSaved)
{
    std::atomic<int> closedSilently{0};
    std::atomic<int> requests{0};
    ConnectionsPeer peer([&](StreamSocket& socket, int, ConnectionsPeer& self) {
        // The connection opened ahead never sees a byte; the one in use, its request.
        if (self.ReadRequest(socket).empty()) {
            closedSilently += 1;
            return;
        }
        ++requests;
        self.Hold();
        ConnectionsPeer::Answer(socket, true);
        closedSilently += self.ClosedSilently(socket);
    });
    auto pool = Pool();
    auto job = Start(Job(peer.port(), File("a", "held file")), pool);
    pool->OpenAhead(Target(peer.port()));
    ASSERT_TRUE(WaitFor([&] { return requests == 1 && pool->IdleCount(Target(peer.port())) == 1; }, 10s));

    // The settings were saved (or the run ended) while the first file was out: the
    // connection opened ahead closes at once, without a request, and the one in use
    // closes after its answer instead of waiting for a next file.
    pool->CloseAll();
    EXPECT_TRUE(WaitFor([&] { return closedSilently == 1; }, 10s));
    peer.Release();
    ASSERT_EQ(Finish(*job).result, "");
    EXPECT_TRUE(WaitFor([&] { return closedSilently == 2; }, 10s));
    EXPECT_EQ(pool->IdleCount(Target(peer.port())), 0u);
    EXPECT_EQ(requests.load(), 1);
}

TEST_F(ConnectionPoolTest, AConnectionStillBeingOpenedIsCutOffByTheEndOfTheRunAndByItsJobsCutOff)
{
    // A peer that takes the connection and never answers the TLS handshake.
    ConnectionsPeer silent([](StreamSocket& socket, int, ConnectionsPeer& self) { self.ReadRequest(socket); });
    const ConnectionTarget target = Target(silent.port(), true);

    auto pool = Pool();
    pool->OpenAhead(target);
    ASSERT_TRUE(WaitFor([&] { return silent.accepted() == 1; }, 10s));
    EXPECT_EQ(pool->OpeningCount(), 1u);
    pool->CloseAll();
    EXPECT_TRUE(WaitFor([&] { return pool->OpeningCount() == 0; }, 5s));

    // A job that waits for the connection being opened for it is cut off there.
    pool->OpenAhead(target);
    ASSERT_TRUE(WaitFor([&] { return silent.accepted() == 2; }, 10s));
    auto job = Start(Job(silent.port(), File("a", "never sent"), true), pool);
    std::this_thread::yield();
    const auto cutAt = std::chrono::steady_clock::now();
    job->CutOff();
    const UploadEnd end = Finish(*job);
    EXPECT_EQ(end.result, "STOPPED");
    EXPECT_EQ(end.failure, JobFailure::Aborted);
    EXPECT_LT(std::chrono::steady_clock::now() - cutAt, 5s);
}

// The server closed a kept connection while it waited for the next file: the file
// goes once more on a new connection, and no failure is seen. However the close
// shows (an end before the request, an end or a reset under its body while the body
// is still going out), the file arrives whole, once.
TEST_F(ConnectionPoolTest, AKeptConnectionTheServerClosedWhileIdleIsSentOnceMoreAndSucceeds)
{
    enum class Close { BeforeTheRequest, AfterItsHead, ResetUnderIt };
    const struct Case {
        const char* name;
        Close how;
    } cases[] = {
        {"closed before the next request", Close::BeforeTheRequest},
        {"closed once the next request's head came", Close::AfterItsHead},
        {"reset under the next request", Close::ResetUnderIt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::vector<std::string> whole;  // requests answered
        ConnectionsPeer peer([&](StreamSocket& socket, int index, ConnectionsPeer& self) {
            std::string request = self.ReadRequest(socket);
            if (request.empty())
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                whole.push_back(request);
            }
            ConnectionsPeer::Answer(socket, true);
            if (index != 0) {
                self.ClosedSilently(socket);
                return;
            }
            switch (c.how) {
            case Close::BeforeTheRequest: socket.shutdown(); return;
            case Close::AfterItsHead: self.ReadRequest(socket, 1); return;
            case Close::ResetUnderIt:
                self.ReadRequest(socket, 1);
                socket.setLinger(true, 0);
                return;
            }
        });
        auto pool = Pool();
        // More than the sockets' buffers hold between the two sides: the close
        // meets the body while it is still being sent.
        const std::string content = RandomBytes(8 * 1024 * 1024, 3);
        ASSERT_EQ(Run(Job(peer.port(), File("a", "the first")), pool).result, "");
        if (c.how == Close::BeforeTheRequest) {
            ASSERT_TRUE(WaitFor(
                [&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    return peer.accepted() == 1 && whole.size() == 1;
                },
                10s));
        }
        const UploadEnd end = Run(Job(peer.port(), File("b", content)), pool);
        EXPECT_EQ(end.result, "");
        EXPECT_EQ(end.failure, JobFailure::None);
        EXPECT_EQ(peer.accepted(), 2);
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(whole.size(), 2u);
        EXPECT_TRUE(Carries(whole[1], content));
    }
}

TEST_F(ConnectionPoolTest, TheTrialServersIdleCloseCostsTheNextFileNothing)
{
    auto server = Server(false, false, 1);
    auto pool = Pool();
    ASSERT_EQ(Run(Job(server->port(), File("a", "first")), pool).result, "");
    ASSERT_EQ(pool->IdleCount(Target(server->port())), 1u);
    // The server closes it after a second without a request.
    ASSERT_TRUE(WaitFor([&] { return pool->IdleCount(Target(server->port())) == 0; }, 10s));
    EXPECT_EQ(Run(Job(server->port(), File("b", "second")), pool).result, "");
    EXPECT_EQ(ReadFile(m_dir / "root/Photos/b"), "second");
    EXPECT_EQ(ClientConnections(*server), 2u);
}

// Anything else that ends a connection is a failure, and nothing is sent again: an
// answer cut short after its first byte, and a connection, kept or new, that ends
// unanswered once the whole request had gone out - the server may have stored the
// file, so only the run's own retry, which says so in the log, sends it again.
TEST_F(ConnectionPoolTest, AConnectionThatEndsAfterTheAnswerBeganOrAfterTheWholeRequestIsAFailure)
{
    const struct Case {
        const char* name;
        bool onKept;           // the second file goes on the first file's connection
        std::string sent;      // what the peer sends before it closes
        bool reset;            // closes with a reset instead of an end
        const char* expected;  // null: any failure
    } cases[] = {
        {"kept, the answer cut short", true, "HTTP/1.1 2", false, nullptr},
        {"kept, the head without its end", true, "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n", false, nullptr},
        {"kept, the whole request read, closed without a word", true, "", false, kNoAnswerResult},
        {"kept, the whole request read, reset without a word", true, "", true, kNoAnswerResult},
        {"new, closed without a word", false, "", false, kNoAnswerResult},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> seen{0};
        ConnectionsPeer peer([&](StreamSocket& socket, int, ConnectionsPeer& self) {
            for (bool first = c.onKept; !self.quitting(); first = false) {
                if (self.ReadRequest(socket).empty())
                    return;
                ++seen;
                if (first) {
                    ConnectionsPeer::Answer(socket, true);
                    continue;
                }
                if (!c.sent.empty())
                    socket.sendBytes(c.sent.data(), static_cast<int>(c.sent.size()));
                if (c.reset)
                    socket.setLinger(true, 0);
                return;
            }
        });
        auto pool = Pool();
        if (c.onKept) {
            ASSERT_EQ(Run(Job(peer.port(), File("a", "first")), pool).result, "");
        }
        const UploadEnd end = Run(Job(peer.port(), File("b", "second")), pool);
        EXPECT_NE(end.result, "");
        EXPECT_NE(end.result, "STOPPED");
        if (c.expected) {
            EXPECT_EQ(end.result, c.expected);
            // The server is at fault, not the file: the run waits and tries again.
            EXPECT_EQ(end.failure, JobFailure::Server);
        }
        EXPECT_EQ(peer.accepted(), 1) << "not sent again";
        EXPECT_EQ(seen.load(), c.onKept ? 2 : 1);
    }
}

// An answer tells where it ends by its length or by its chunks (or has no body at
// all): the connection then carries the next file. One that ends only with the
// connection, or asks to close, does not.
TEST_F(ConnectionPoolTest, AnAnswerFramedByItsLengthOrItsChunksLeavesItsConnectionForTheNextFile)
{
    const std::string ok = "FILE UPLOAD: OK";
    const std::string chunked =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nFILE UPL\r\n7\r\nOAD: OK\r\n0\r\n\r\n";
    const struct Case {
        const char* name;
        std::string answer;
        bool peerCloses;          // after the answer
        std::size_t connections;  // that two files went on
    } cases[] = {
        {"framed by its length", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n" + ok, false, 1},
        {"framed by chunks", chunked, false, 1},
        {"framed by chunks, after interim answers", "HTTP/1.1 102 Processing\r\n\r\n" + chunked, false, 1},
        {"HTTP/1.0, kept by its Keep-Alive",
         "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 15\r\n\r\n" + ok, false, 1},
        {"ended by the connection's end", "HTTP/1.1 200 OK\r\n\r\n" + ok, true, 2},
        {"asking to close", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n" + ok, true, 2},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\n" + ok, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> requests{0};
        ConnectionsPeer peer([&](StreamSocket& socket, int, ConnectionsPeer& self) {
            while (!self.quitting()) {
                if (self.ReadRequest(socket).empty())
                    return;
                ++requests;
                socket.sendBytes(c.answer.data(), static_cast<int>(c.answer.size()));
                if (c.peerCloses)
                    return;
            }
        });
        auto pool = Pool();
        EXPECT_EQ(Run(Job(peer.port(), File("a", "first")), pool).result, "");
        EXPECT_EQ(Run(Job(peer.port(), File("b", "second")), pool).result, "");
        EXPECT_EQ(requests.load(), 2);
        EXPECT_EQ(static_cast<std::size_t>(peer.accepted()), c.connections);
    }
}

// Stand-ins for other uploads that share the rate limit: each keeps taking pieces
// of it, so that a sender that comes now waits behind theirs for its first piece.
class RateLimitLoad {
public:
    RateLimitLoad(std::uint64_t bytesPerSecond, int senders)
    {
        UploadRatePacer().SetLimit(bytesPerSecond);
        for (int i = 0; i < senders; ++i)
            m_senders.emplace_back([this] {
                while (UploadRatePacer().Take(1 << 20, &m_stop) > 0) {
                }
            });
    }
    ~RateLimitLoad()
    {
        m_stop = true;
        for (std::thread& sender : m_senders)
            sender.join();
        UploadRatePacer().SetLimit(0);
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_senders;
};

// Bytes that come on a kept connection while no request is out on it are nobody's
// answer: the connection is not used again, and the next file goes on a new one,
// whether they came before the next file started or while its first byte waited
// for the rate limit.
TEST_F(ConnectionPoolTest, BytesNobodyAskedForMakeAKeptConnectionUnfitForTheNextFile)
{
    const std::string unasked = "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\nFILE UPLOAD: OK";
    const struct Case {
        const char* name;
        bool whileHeldByTheRateLimit;
    } cases[] = {
        {"before the next file starts", false},
        {"while the next file's first byte waits for the rate limit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> onFirst{0};
        std::atomic<bool> unaskedSent{false};
        ConnectionsPeer peer([&](StreamSocket& socket, int index, ConnectionsPeer& self) {
            for (int n = 0; !self.quitting(); ++n) {
                if (self.ReadRequest(socket).empty())
                    return;
                if (index == 0 && ++onFirst > 1)
                    return;  // a request judged by the answer nobody asked for: never stored
                ConnectionsPeer::Answer(socket, true);
                if (index == 0) {
                    if (c.whileHeldByTheRateLimit)
                        self.Hold();
                    socket.sendBytes(unasked.data(), static_cast<int>(unasked.size()));
                    unaskedSent = true;
                }
            }
        });
        std::unique_ptr<RateLimitLoad> load;
        if (c.whileHeldByTheRateLimit)
            load = std::make_unique<RateLimitLoad>(64 * 1024, 10);
        auto pool = Pool();
        ASSERT_EQ(Run(Job(peer.port(), File("a", "first")), pool).result, "");
        if (!c.whileHeldByTheRateLimit) {
            ASSERT_TRUE(WaitFor([&] { return unaskedSent.load(); }, 10s));
        }
        auto second = Start(Job(peer.port(), File("b", "second")), pool);
        if (c.whileHeldByTheRateLimit) {
            // The file is open: the job has taken its connection, and its first
            // piece waits behind the others' for its turn.
            ASSERT_TRUE(WaitFor([&] { return second->BytesTotal() > 0; }, 10s, 1ms));
            peer.Release();
        }
        EXPECT_EQ(Finish(*second).result, "");
        EXPECT_TRUE(unaskedSent.load());
        EXPECT_EQ(onFirst.load(), 1) << "the second file went on the connection with bytes nobody asked for";
        EXPECT_EQ(peer.accepted(), 2);
    }
}

TEST_F(ConnectionPoolTest, ACutOffReachesAJobOnAKeptConnection)
{
    ConnectionsPeer peer([&](StreamSocket& socket, int, ConnectionsPeer& self) {
        for (int n = 0; !self.quitting(); ++n) {
            if (self.ReadRequest(socket).empty())
                return;
            if (n > 0)
                self.Hold();  // the second file's answer never comes
            ConnectionsPeer::Answer(socket, true);
        }
    });
    auto pool = Pool();
    ASSERT_EQ(Run(Job(peer.port(), File("a", "first")), pool).result, "");
    auto job = Start(Job(peer.port(), File("b", "second")), pool);
    ASSERT_TRUE(WaitFor([&] { return job->BytesSent() == 6; }, 10s));
    job->CutOff();
    const UploadEnd end = Finish(*job);
    EXPECT_EQ(end.result, "STOPPED");
    EXPECT_EQ(peer.accepted(), 1);
    EXPECT_EQ(pool->IdleCount(Target(peer.port())), 0u) << "a connection cut off is not kept";
}

}  // namespace
