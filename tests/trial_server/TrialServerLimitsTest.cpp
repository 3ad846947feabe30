// The trial server against clients that misbehave on purpose: silent connections by
// the thousand, clients that trickle, oversized heads, a wrong password on a large
// body; and the status lines of its answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "support/TestSupport.h"
#include "trial_server/WireClient.h"
#include "upload/UploadTestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPhotos = "/app/brindlemoor/upload?directory=something&dirname=Photos%2F%2F&sharename=Photos";

// A plain loopback client on a bare socket, so a test decides every byte and every
// pause. Sends never raise SIGPIPE.
class RawClient {
public:
    explicit RawClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the trial server");
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int fd() const { return m_fd; }
    bool closed() const { return m_closed; }
    const std::string& received() const { return m_received; }

    // False once the server no longer takes bytes.
    bool Send(const std::string& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Takes what has arrived without waiting; notes when the server has closed.
    void Poll()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_received.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_closed = true;
            return;
        }
    }
    // Tells the server that nothing more will come.
    void FinishSending() { ::shutdown(m_fd, SHUT_WR); }
    // Reads until the server closes or the deadline passes.
    void ReadToEnd(std::chrono::milliseconds deadline = 30s)
    {
        WaitFor(
            [&] {
                Poll();
                return m_closed;
            },
            deadline);
    }
    std::string StatusLine() const { return m_received.substr(0, m_received.find("\r\n")); }

private:
    int m_fd = -1;
    bool m_closed = false;
    std::string m_received;
};

std::string Head(const std::string& authorization, const std::string& framing, const std::string& uri = kPhotos)
{
    return "POST " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
           "\r\nContent-Type: multipart/form-data; boundary=\"B\"\r\n" + framing + "\r\n";
}

std::string PartHeader(const std::string& name)
{
    return "--B\r\nContent-Disposition: " + AttachmentDisposition(name) +
           "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string Alice()
{
    return VelmorAuthorization("alice", "s3cr:et");
}

std::size_t LinesWith(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

class TrialServerLimits : public ::testing::Test {
protected:
    std::unique_ptr<TrialServer> Start(int headTimeoutSeconds = 0, int minRateWindowSeconds = 0)
    {
        TrialServer::Options options(m_dir / "root");
        options.accounts = kUploadAccounts;
        options.headTimeoutSeconds = headTimeoutSeconds;
        options.minRateWindowSeconds = minRateWindowSeconds;
        return std::make_unique<TrialServer>(options);
    }
    std::string Root() const { return m_dir / "root"; }

    // The engine's upload of a small file; prints how long it took. The guard is far
    // above the milliseconds it takes, and far below a server that gives each idle
    // connection a thread until its time-out.
    void UploadThroughEngine(int port, const std::string& name, std::chrono::milliseconds guard = 20s)
    {
        UploadJob job;
        job.path = m_dir / ("src/" + name);
        WriteFile(job.path, "good upload " + name);
        job.port = port;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunUpload(job, guard), "") << name;
        std::printf("%s went through in %.3f s\n", name.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_EQ(ReadFile(Root() + "/Photos/" + name), "good upload " + name);
    }

    TempDir m_dir{"brm-trial-limits"};
};

TEST_F(TrialServerLimits, ThousandIdleConnectionsDoNotHoldUpAnUpload)
{
    constexpr std::size_t kIdle = 1000;
    if (!EnsureOpenFileLimit(kIdle + 200))
        GTEST_SKIP() << "the hard limit on open files is below " << kIdle + 200;
    auto server = Start(5);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (std::size_t i = 0; i < kIdle; ++i)
        idle.push_back(std::make_unique<RawClient>(server->port()));

    UploadThroughEngine(server->port(), "past-the-idle.txt");
    // They were still open while it went through...
    std::size_t open = 0;
    for (auto& client : idle) {
        client->Poll();
        open += client->closed() ? 0 : 1;
    }
    EXPECT_EQ(open, kIdle);
    // ...and the server closes them once the head time-out is up, without a log line.
    EXPECT_TRUE(WaitFor(
        [&] {
            return std::all_of(idle.begin(), idle.end(), [](auto& client) {
                client->Poll();
                return client->closed();
            });
        },
        60s, 50ms));
    for (auto& client : idle)
        EXPECT_EQ(client->received(), "");
    EXPECT_EQ(server->lines().size(), 1u);
}

TEST_F(TrialServerLimits, TricklingClientsAreAnsweredOrDroppedWhileAnUploadGoesThrough)
{
    auto server = Start(3, 2);
    struct Trickler {
        std::string what, opening;
        std::string expectedStatus;
        std::unique_ptr<RawClient> client;
    };
    std::vector<Trickler> tricklers;
    const std::string wrong = VelmorAuthorization("alice", "wrong");
    const std::string length = "Content-Length: 1000000\r\n";
    for (int i = 0; i < 4; ++i) {
        tricklers.push_back({"wrong password, body trickling", Head(wrong, length) + PartHeader("w.txt"),
                             "HTTP/1.1 401 Unauthorized", nullptr});
        tricklers.push_back(
            {"good password, body trickling", Head(Alice(), length) + PartHeader("g.txt"), "HTTP/1.1 408 ", nullptr});
    }
    for (int i = 0; i < 2; ++i)
        tricklers.push_back({"head trickling", "POST ", "HTTP/1.1 408 ", nullptr});
    for (auto& t : tricklers) {
        t.client = std::make_unique<RawClient>(server->port());
        ASSERT_TRUE(t.client->Send(t.opening));
    }

    // One byte from each every 250 ms (far below 1 KiB in 2 s), until the server has
    // answered and closed them all; meanwhile a good upload goes through.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const auto guard = std::chrono::steady_clock::now() + 60s;
        while (!done.load() && std::chrono::steady_clock::now() < guard) {
            bool allClosed = true;
            for (auto& t : tricklers) {
                t.client->Poll();
                if (t.client->closed())
                    continue;
                allClosed = false;
                t.client->Send("x");
            }
            if (allClosed)
                break;
            std::this_thread::sleep_for(250ms);
        }
    });
    UploadThroughEngine(server->port(), "past-the-trickle.txt");
    trickle.join();

    for (auto& t : tricklers) {
        EXPECT_TRUE(t.client->closed()) << t.what;
        EXPECT_EQ(t.client->StatusLine().rfind(t.expectedStatus, 0), 0u) << t.what << ": " << t.client->StatusLine();
    }
    ASSERT_TRUE(server->WaitForRequests(tricklers.size() + 1));
    const auto lines = server->lines();
    EXPECT_EQ(LinesWith(lines, " 401 "), 4u);
    EXPECT_EQ(LinesWith(lines, " 408 user=alice bytes="), 4u);
    EXPECT_EQ(LinesWith(lines, " body slower than 1024 bytes in 2 s"), 4u);
    EXPECT_EQ(LinesWith(lines, " 408 user=- bytes=0 request head not complete within 3 s"), 2u);
    EXPECT_EQ(FilesBelow(Root()), std::vector<std::string>{"Photos/past-the-trickle.txt"});
}

TEST_F(TrialServerLimits, WrongPasswordOnALargeBodyIsAnsweredBeforeTheBodyEnds)
{
    auto server = Start();
    constexpr std::size_t kBody = 4 * 1024 * 1024;
    const std::string body = PartHeader("big.bin") + std::string(kBody, 'b') + "\r\n--B--\r\n";
    RawClient client(server->port());
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    ASSERT_TRUE(client.Send(Head(VelmorAuthorization("alice", "wrong"), length)));
    ASSERT_TRUE(client.Send(body.substr(0, 1024 * 1024)));
    // Refused on its head: logged while most of the body has not been sent yet.
    ASSERT_TRUE(WaitFor([&] { return LinesWith(server->lines(), " 401 ") == 1; }, 30s));
    // The server still takes the rest (and throws it away), so the client gets to read its answer.
    EXPECT_TRUE(client.Send(body.substr(1024 * 1024)));
    client.ReadToEnd();
    EXPECT_EQ(client.StatusLine(), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(client.received().find("FILE UPLOAD: FAILED bad credentials"), std::string::npos);
    EXPECT_NE(server->lines().at(0).find(" 401 user=- bytes=0 "), std::string::npos) << server->lines().at(0);
    EXPECT_TRUE(FilesBelow(Root()).empty());
}

TEST_F(TrialServerLimits, AnswersCarryTheirReasonPhrases)
{
    auto server = Start();
    struct Case {
        std::string what, query, authorization;
        int status;
        std::string reason;
    };
    const std::string photos = "directory=something&dirname=Photos%2F%2F&sharename=Photos";
    const Case cases[] = {
        {"stored", photos, Alice(), 200, "OK"},
        {"bad dirname", "directory=something&dirname=Photos%2F..%2F&sharename=Photos", Alice(), 400, "Bad Request"},
        {"wrong password", photos, VelmorAuthorization("alice", "wrong"), 401, "Unauthorized"},
        {"other share", "directory=something&dirname=Music%2F%2F&sharename=Music", Alice(), 403, "Forbidden"},
    };
    for (const auto& c : cases) {
        const auto answer = SendHandMade(server->port(), {c.query, c.authorization, AttachmentDisposition("a.txt")});
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.reason, c.reason) << c.what;
    }
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(server->port()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    EXPECT_EQ(response.getReason(), "Not Found");
}

TEST_F(TrialServerLimits, OversizedHeadsAreRefusedAndLogged)
{
    auto server = Start();
    const std::string huge(1024 * 1024, 'h');
    const std::string heads[] = {
        "POST " + kPhotos + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + huge + "\r\n\r\n",
        "POST " + kPhotos + "&filler=" + huge + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    };
    for (const auto& head : heads) {
        RawClient client(server->port());
        EXPECT_TRUE(client.Send(head));  // taken whole, though refused early on
        client.FinishSending();
        client.ReadToEnd();
        EXPECT_EQ(client.StatusLine(), "HTTP/1.1 400 Bad Request");
    }
    ASSERT_TRUE(server->WaitForRequests(2));
    const auto lines = server->lines();
    EXPECT_EQ(LinesWith(lines, " - - 400 user=- bytes=0 request head refused: "), 2u);
    for (const auto& line : lines)
        EXPECT_LT(line.size(), 300u) << "the refused head is not copied into the log";
}

// A Content-Length that is no plain number frames no body: the head is refused with
// 400 and one line, whatever the rest of the request.
TEST_F(TrialServerLimits, AContentLengthThatIsNoNumberIsRefusedWithALine)
{
    auto server = Start();
    const std::string body = PartHeader("length.txt") + "data\r\n--B--\r\n";
    const std::string length = std::to_string(body.size());
    const struct Case {
        const char* what;
        std::string framing;  // the Content-Length fields
        int status;
    } cases[] = {
        {"letters after digits", "Content-Length: 2x\r\n", 400},
        {"more than 64 bits hold", "Content-Length: 99999999999999999999999\r\n", 400},
        {"a sign", "Content-Length: -1\r\n", 400},
        {"a plus sign", "Content-Length: +" + length + "\r\n", 400},
        {"empty", "Content-Length: \r\n", 400},
        {"two that differ", "Content-Length: " + length + "\r\nContent-Length: " + length + "1\r\n", 400},
        {"two that agree", "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n", 200},
        {"blanks around it", "Content-Length:   " + length + "  \r\n", 200},
    };
    std::size_t refused = 0;
    for (const auto& c : cases) {
        RawClient client(server->port());
        client.Send(Head(Alice(), c.framing) + body);
        client.FinishSending();
        client.ReadToEnd();
        EXPECT_EQ(client.StatusLine(), c.status == 400 ? "HTTP/1.1 400 Bad Request" : "HTTP/1.1 200 OK") << c.what;
        refused += c.status == 400;
    }
    ASSERT_TRUE(server->WaitForRequests(std::size(cases)));
    EXPECT_EQ(LinesWith(server->lines(), " 400 user=- bytes=0 request head refused: malformed Content-Length"),
              refused);
    EXPECT_EQ(ReadFile(Root() + "/Photos/length.txt"), "data");
}

TEST_F(TrialServerLimits, TheMinimumRateHoldsInEveryWindowAndOnlyThere)
{
    // Windows of 1 s, at least 1 KiB in each. The steady client sends 512 bytes every
    // 200 ms (2.5 KiB a window, under 1 KiB in any tenth of one) for four windows;
    // the stalling one sends its head, then 4 KiB of body at once, then nothing.
    auto server = Start(0, 1);
    const std::string content(10000, 's');
    const std::string request = UploadRequest("steady.bin", content);
    WireClient steady(server->port());
    WireClient stalling(server->port());
    const std::string stalled = UploadRequest("stalled.bin", std::string(8000, 'x'));
    const std::size_t stalledHead = stalled.find("\r\n\r\n") + 4;
    stalling.Send(stalled.substr(0, stalledHead));
    std::size_t sent = 0;
    WireClient::Answer stalledAnswer;
    for (int step = 0; sent < request.size(); ++step) {
        if (step == 2)
            stalling.Send(stalled.substr(stalledHead, 4096));  // one good window's worth, after its head
        if (step > 0) {
            // The pace of the steady client, and a look at whether either was answered.
            if (stalledAnswer.status == 0)
                stalledAnswer = stalling.Read(200ms);
            else
                ASSERT_EQ(steady.Read(200ms).status, 0) << "the steady upload was answered before its end";
        }
        const std::size_t piece =
            sent == 0 ? request.find("\r\n\r\n") + 4 : std::min<std::size_t>(512, request.size() - sent);
        steady.Send(request.substr(sent, piece));
        sent += piece;
    }
    const auto answer = steady.Read();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(ReadFile(Root() + "/Photos/steady.bin"), content);
    if (stalledAnswer.status == 0)
        stalledAnswer = stalling.Read(10s);
    EXPECT_EQ(stalledAnswer.status, 408) << stalledAnswer.body;
    EXPECT_EQ(stalledAnswer.body, "FILE UPLOAD: FAILED body slower than 1024 bytes in 1 s\n");
}

TEST_F(TrialServerLimits, TheHeadTimeOutCountsFromTheAcceptOrThePreviousAnswer)
{
    // A client silent for most of the head time-out (3 s), then trickling its head,
    // is cut off when the time-out is up, not a whole time-out after its first byte.
    auto server = Start(3);
    struct Case {
        std::string what;
        bool afterAnUpload;
    };
    const Case cases[] = {{"a new connection", false}, {"a kept connection", true}};
    for (const auto& c : cases) {
        WireClient client(server->port());
        auto since = std::chrono::steady_clock::now();
        if (c.afterAnUpload) {
            client.Send(UploadRequest("first.txt", "1"));
            ASSERT_EQ(client.Read().status, 200) << c.what;
            since = std::chrono::steady_clock::now();
        }
        // Silent for 2.5 s: nothing arrives meanwhile.
        EXPECT_EQ(client.Read(2500ms).status, 0) << c.what;
        const std::string head = Head(Alice(), "Content-Length: 10\r\n");
        WireClient::Answer answer;
        for (std::size_t i = 0; i < head.size() && answer.status == 0; ++i) {
            try {
                client.Send(head.substr(i, 1));
            } catch (const std::exception&) {
            }
            answer = client.Read(100ms);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        std::printf("%s: 408 after %.3f s\n", c.what.c_str(), seconds);
        EXPECT_EQ(answer.status, 408) << c.what;
        EXPECT_EQ(answer.body, "FILE UPLOAD: FAILED request head not complete within 3 s\n") << c.what;
        // Due at 3 s; counted from the first byte it would come at 5.5 s.
        EXPECT_GE(seconds, 2.9) << c.what;
        EXPECT_LT(seconds, 4.25) << c.what;
    }
}

}  // namespace
