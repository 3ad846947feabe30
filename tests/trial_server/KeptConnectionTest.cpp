// The trial server keeps a connection open after a stored upload: several requests
// go one after the other on it, each under the limits of a request of its own, and
// the connection ends when the client asks, the server is told to close each one,
// it stays idle, or it has carried its most requests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "trial_server/WireClient.h"
#include "upload/UploadTestSupport.h"

using namespace std::chrono_literals;

namespace {

// The client address at the start of a log line: the same one means the same connection.
std::string ClientOf(const std::string& line)
{
    return line.substr(0, line.find(' '));
}

class KeptConnections : public ::testing::Test {
protected:
    std::unique_ptr<TrialServer> Start(TrialServer::Options options = {})
    {
        options.root = m_dir / "root";
        options.accounts = kUploadAccounts;
        return std::make_unique<TrialServer>(options);
    }
    std::string Stored(const std::string& name) const { return ReadFile(m_dir / ("root/Photos/" + name)); }

    TempDir m_dir{"brm-trial-kept"};
};

TEST_F(KeptConnections, SeveralUploadsGoOneAfterTheOtherOnOneConnection)
{
    static TempDir pki("brm-trial-kept-pki");
    MakeTestPki(pki.path());
    struct Case {
        bool secure;
        std::string framing;
    };
    const Case cases[] = {{false, "length"}, {false, "chunked"}, {true, "length"}, {true, "chunked"}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.secure ? "https " : "http ") + c.framing;
        TrialServer::Options options;
        if (c.secure) {
            options.tlsCert = pki / "server.pem";
            options.tlsKey = pki / "server.key";
        }
        auto server = Start(options);
        WireClient client(server->port(), c.secure);
        constexpr int kUploads = 5;
        for (int i = 0; i < kUploads; ++i) {
            const std::string name = what + " " + std::to_string(i) + ".txt";
            // Sizes from empty to past the server's first read of a body.
            const std::string content(i == 0 ? 0 : (1u << (4 * i)), static_cast<char>('a' + i));
            client.Send(UploadRequest(name, content, c.framing));
            const auto answer = client.Read();
            ASSERT_EQ(answer.status, 200) << what << " #" << i << ": " << answer.head << answer.body;
            EXPECT_EQ(answer.Header("Connection"), "Keep-Alive") << what;
            EXPECT_EQ(answer.Header("Keep-Alive"), "timeout=5, max=" + std::to_string(999 - i)) << what;
            EXPECT_EQ(Stored(name), content) << what << " #" << i;
        }
        ASSERT_TRUE(server->WaitForRequests(kUploads));
        const auto lines = server->lines();
        std::set<std::string> clients;
        for (const auto& line : lines)
            clients.insert(ClientOf(line));
        EXPECT_EQ(clients.size(), 1u) << what << ": every request came on the one connection";
    }
}

TEST_F(KeptConnections, TheseAnswersCloseTheirConnection)
{
    struct Case {
        std::string what;
        bool closeEach;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"the client asks to close", false, UploadRequest("a.txt", "a", "length", "Connection: close\r\n"), 200},
        {"HTTP/1.0 without keep-alive", false, UploadRequest("b.txt", "b", "length", "", "HTTP/1.0"), 200},
        {"the server closes each", true, UploadRequest("c.txt", "c"), 200},
        {"a refusal", false, UploadRequest("d.txt", "d", "length", "", "HTTP/1.1", "wrong"), 401},
        {"a malformed body", false,
         "POST /app/brindlemoor/upload?directory=something&dirname=Photos%2F%2F&sharename=Photos HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\nAuthorization: " +
             VelmorAuthorization("alice", "s3cr:et") +
             "\r\nContent-Type: multipart/form-data; boundary=\"B\"\r\nContent-Length: 5\r\n\r\nhello",
         400},
    };
    for (const auto& c : cases) {
        TrialServer::Options options;
        options.closeEach = c.closeEach;
        auto server = Start(options);
        WireClient client(server->port());
        client.Send(c.request);
        const auto answer = client.Read();
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.head << answer.body;
        EXPECT_EQ(answer.Header("Connection"), "Close") << c.what;
        EXPECT_EQ(answer.Header("Keep-Alive"), "") << c.what;
        EXPECT_TRUE(client.WaitForClose()) << c.what;
        EXPECT_EQ(client.extra(), "") << c.what;
    }
}

TEST_F(KeptConnections, TheEnginesClientThatAsksToCloseStillWorksWithEachServer)
{
    for (const bool closeEach : {false, true}) {
        TrialServer::Options options;
        options.closeEach = closeEach;
        auto server = Start(options);
        for (int i = 0; i < 3; ++i) {
            UploadJob job;
            job.path = m_dir / ("src/" + std::to_string(i) + ".txt");
            WriteFile(job.path, "engine " + std::to_string(i));
            job.port = server->port();
            EXPECT_EQ(RunUpload(job), "") << closeEach << " #" << i;
            EXPECT_EQ(Stored(std::to_string(i) + ".txt"), "engine " + std::to_string(i));
        }
    }
}

TEST_F(KeptConnections, AnIdleConnectionIsClosedWithoutAWordAfterTheIdleTimeOut)
{
    TrialServer::Options options;
    options.idleTimeoutSeconds = 1;
    auto server = Start(options);
    WireClient client(server->port());
    client.Send(UploadRequest("a.txt", "a"));
    const auto answer = client.Read();
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Keep-Alive"), "timeout=1, max=999");
    const auto answered = std::chrono::steady_clock::now();
    // Within a few seconds of the 1 s asked for; far before the head time-out (10 s).
    ASSERT_TRUE(client.WaitForClose(5s));
    const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
    std::printf("closed %.3f s after the answer\n", idle);
    EXPECT_GE(idle, 0.95) << "closed before its idle time-out";
    EXPECT_EQ(client.extra(), "");
    EXPECT_EQ(server->lines().size(), 1u) << "an idle close is logged nowhere";
}

TEST_F(KeptConnections, AConnectionCarriesAtMostAThousandRequests)
{
    auto server = Start();
    WireClient client(server->port());
    for (int i = 0; i < 1000; ++i) {
        client.Send(UploadRequest("many.txt", std::to_string(i)));
        const auto answer = client.Read();
        ASSERT_EQ(answer.status, 200) << "#" << i;
        if (i < 999) {
            ASSERT_EQ(answer.Header("Keep-Alive"), "timeout=5, max=" + std::to_string(999 - i)) << "#" << i;
        } else {
            EXPECT_EQ(answer.Header("Connection"), "Close");
            EXPECT_EQ(answer.Header("Keep-Alive"), "");
        }
    }
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(Stored("many.txt"), "999");
    // The next connection starts counting again.
    WireClient next(server->port());
    next.Send(UploadRequest("next.txt", "n"));
    EXPECT_EQ(next.Read().Header("Keep-Alive"), "timeout=5, max=999");
}

TEST_F(KeptConnections, ARequestSentBeforeTheAnswerClosesTheConnectionUnanswered)
{
    // A client that does not wait for the answer: its second request was read with
    // the first and cannot be served; it is not stored, and the connection closes
    // so that the client sends it again.
    auto server = Start();
    WireClient client(server->port());
    client.Send(UploadRequest("first.txt", "1") + UploadRequest("second.txt", "2"));
    EXPECT_EQ(client.Read().status, 200);
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(client.extra(), "");
    EXPECT_EQ(Stored("first.txt"), "1");
    EXPECT_EQ(FilesBelow(m_dir / "root"), std::vector<std::string>{"Photos/first.txt"});
    // The server's line about the first request may come after the close.
    EXPECT_TRUE(WaitFor([&] { return !server->lines().empty(); }));
    EXPECT_EQ(server->lines().size(), 1u);
}

}  // namespace
