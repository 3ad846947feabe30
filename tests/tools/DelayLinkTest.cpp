// The delay link against real clients: curl to the trial server takes the round
// trips it should, every chunk arrives one-way delay after it was sent, ends and
// resets cross after the delay, and bytes go through unchanged both ways.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include "support/DelayLinkProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads from `socket` until `count` bytes came, the peer closed or the deadline
// passed; returns what came.
std::string ReadBytes(Poco::Net::StreamSocket& socket, std::size_t count, std::chrono::milliseconds deadline = 10s)
{
    std::string got;
    const auto until = Clock::now() + deadline;
    std::vector<char> buffer(1 << 20);
    while (got.size() < count && Clock::now() < until) {
        pollfd fd{socket.impl()->sockfd(), POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0)
            continue;
        const int n = socket.receiveBytes(buffer.data(), static_cast<int>(std::min(buffer.size(), count - got.size())));
        if (n <= 0)
            break;
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return got;
}

// True when the peer has closed (an orderly end or a reset) within the deadline.
bool ReadsEnd(Poco::Net::StreamSocket& socket, std::chrono::milliseconds deadline = 10s)
{
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
        pollfd fd{socket.impl()->sockfd(), POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0)
            continue;
        char c;
        const ssize_t n = ::recv(fd.fd, &c, 1, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

void SendAll(Poco::Net::StreamSocket& socket, const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();)
        sent += static_cast<std::size_t>(socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent)));
}

// A target on a free loopback port whose connection the test takes itself.
struct Target {
    Poco::Net::ServerSocket listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
    int port() const { return listener.address().port(); }
    Poco::Net::StreamSocket Accept()
    {
        listener.setReceiveTimeout(Poco::Timespan(10, 0));
        return listener.acceptConnection();
    }
};

struct CurlTransfer {
    double total = 0;
    int connects = -1;
    std::string answer;
};

// Uploads with curl, each after the one before on the same curl run (so on one
// connection where the server keeps it), and returns each one's time and count of
// new connections.
std::vector<CurlTransfer> CurlUploads(int port, const std::string& file, int count)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                            "/app/brindlemoor/upload?directory=something&dirname=Demo%2F%2F&sharename=Demo";
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            args.push_back("--next");
        args.insert(args.end(),
                    {"-sS", "-o", "/dev/null", "-H", "Expect:", "-H",
                     "Authorization: velmor ZGVtbzpzM2NyZXQ=",  // demo:s3cret
                     "-F", "attachment=@" + file, "-w", "%{time_total} %{num_connects} %{http_code}\\n", url});
    }
    Poco::Pipe out;
    Poco::ProcessHandle curl = Poco::Process::launch(BRM_CURL, args, nullptr, &out, nullptr);
    Poco::PipeInputStream stream(out);
    std::string text;
    Poco::StreamCopier::copyToString(stream, text);
    curl.wait();
    std::vector<CurlTransfer> transfers;
    std::istringstream lines(text);
    CurlTransfer transfer;
    while (lines >> transfer.total >> transfer.connects >> transfer.answer)
        transfers.push_back(transfer);
    return transfers;
}

TEST(DelayLink, CurlThroughTheLinkTakesTheRoundTripsItShould)
{
    // 200 ms round trip. A new connection costs one for its handshake and one for
    // the request; a request on a kept connection costs one.
    constexpr double kRoundTrip = 0.2;
    TempDir dir("brm-delay-curl");
    WriteFile(dir / "small.txt", "a small file");
    struct Case {
        std::string what;
        bool closeEach;
        std::vector<double> roundTrips;  // of each upload
        std::vector<int> connects;
    };
    const Case cases[] = {
        {"a server that keeps connections", false, {2, 1, 1}, {1, 0, 0}},
        {"a server that closes each", true, {2, 2}, {1, 1}},
    };
    for (const auto& c : cases) {
        TrialServer::Options options(dir / ("root-" + std::to_string(c.closeEach)));
        options.closeEach = c.closeEach;
        TrialServer server(options);
        DelayLinkProcess link(server.port(), kRoundTrip * 1000);
        const auto transfers = CurlUploads(link.port(), dir / "small.txt", static_cast<int>(c.roundTrips.size()));
        ASSERT_EQ(transfers.size(), c.roundTrips.size()) << c.what;
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            const double expected = c.roundTrips[i] * kRoundTrip;
            std::printf("%s, upload %zu: %.3f s (%.0f round trips: %.3f s), %d new connection(s)\n", c.what.c_str(),
                        i + 1, transfers[i].total, c.roundTrips[i], expected, transfers[i].connects);
            EXPECT_EQ(transfers[i].answer, "200") << c.what << " #" << i;
            EXPECT_EQ(transfers[i].connects, c.connects[i]) << c.what << " #" << i;
            // Never faster than the link allows (less a millisecond of rounding), and
            // not a further round trip slower.
            EXPECT_GE(transfers[i].total, expected - 0.001) << c.what << " #" << i;
            EXPECT_LT(transfers[i].total, expected + kRoundTrip / 2) << c.what << " #" << i;
        }
    }
}

TEST(DelayLink, EachChunkArrivesOneWayDelayAfterItWasSentAndEndsFollowIt)
{
    Target target;
    // 300 ms each way: long beside what a loaded machine adds to a delivery, so that
    // one delay and two delays never look alike.
    constexpr double kOneWay = 0.3;
    constexpr double kSlack = 0.25;
    DelayLinkProcess link(target.port(), static_cast<int>(2 * kOneWay * 1000));
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", link.port()));
    const auto connected = Clock::now();
    Poco::Net::StreamSocket server = target.Accept();

    // The first bytes wait out the handshake's round trip, then go one way.
    SendAll(client, "first");
    EXPECT_EQ(ReadBytes(server, 5), "first");
    const double first = SecondsSince(connected);
    EXPECT_GE(first, 3 * kOneWay - 0.001);

    // After that every chunk takes the one-way delay, each on its own: two sent
    // 150 ms apart arrive 150 ms apart, not together.
    auto sent = Clock::now();
    SendAll(client, "x");
    EXPECT_EQ(ReadBytes(server, 1), "x");
    const double x = SecondsSince(sent);
    std::this_thread::sleep_for(150ms);  // the gap under test between two chunks
    sent = Clock::now();
    SendAll(client, "y");
    EXPECT_EQ(ReadBytes(server, 1), "y");
    const double y = SecondsSince(sent);

    // The answer comes back the same way, then the client's half-close, then the server's close.
    sent = Clock::now();
    SendAll(server, "answer");
    EXPECT_EQ(ReadBytes(client, 6), "answer");
    const double back = SecondsSince(sent);
    sent = Clock::now();
    client.shutdownSend();
    EXPECT_TRUE(ReadsEnd(server));
    const double halfClose = SecondsSince(sent);
    SendAll(server, "after the half-close");
    EXPECT_EQ(ReadBytes(client, 20), "after the half-close");
    sent = Clock::now();
    server.close();
    EXPECT_TRUE(ReadsEnd(client));
    const double close = SecondsSince(sent);

    std::printf("first bytes %.3f s after the connect; one way: x %.3f, y %.3f, back %.3f, half-close %.3f, "
                "close %.3f s\n",
                first, x, y, back, halfClose, close);
    for (const double oneWay : {x, y, back, halfClose, close}) {
        EXPECT_GE(oneWay, kOneWay - 0.001);
        EXPECT_LT(oneWay, kOneWay + kSlack);
    }
    EXPECT_LT(first, 3 * kOneWay + kSlack);
}

TEST(DelayLink, ATargetThatRefusesResetsTheClientARoundTripLater)
{
    int unused = 0;
    {
        Target closed;  // a port nothing listens on once this is gone
        unused = closed.port();
    }
    DelayLinkProcess link(unused, 200);
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", link.port()));
    const auto connected = Clock::now();
    EXPECT_TRUE(ReadsEnd(client));
    const double seconds = SecondsSince(connected);
    std::printf("reset %.3f s after the connect\n", seconds);
    EXPECT_GE(seconds, 0.199);
    EXPECT_LT(seconds, 0.29);
}

TEST(DelayLink, BytesGoThroughUnchangedBothWaysAtOnce)
{
    Target target;
    DelayLinkProcess link(target.port(), 20);
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", link.port()));
    Poco::Net::StreamSocket server = target.Accept();
    const std::string up = RandomBytes(24 << 20, 1);
    const std::string down = RandomBytes(16 << 20, 2);
    std::string atServer, atClient;
    std::thread serverSide([&] {
        std::thread sender([&] { SendAll(server, down); });
        atServer = ReadBytes(server, up.size(), 60s);
        sender.join();
    });
    std::thread sender([&] { SendAll(client, up); });
    atClient = ReadBytes(client, down.size(), 60s);
    sender.join();
    serverSide.join();
    EXPECT_TRUE(atServer == up) << atServer.size() << " of " << up.size() << " bytes, or other bytes";
    EXPECT_TRUE(atClient == down) << atClient.size() << " of " << down.size() << " bytes, or other bytes";
}

TEST(DelayLink, AClientThatLeavesWhileTheServerSendsEndsTheServersConnectionToo)
{
    Target target;
    DelayLinkProcess link(target.port(), 20);
    auto client = std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress("127.0.0.1", link.port()));
    Poco::Net::StreamSocket server = target.Accept();
    SendAll(*client, "hello");
    EXPECT_EQ(ReadBytes(server, 5), "hello");
    client->close();  // gone for good while the server still has things to say
    client.reset();
    EXPECT_TRUE(ReadsEnd(server));  // the client's end arrives first
    // The server's sends start failing once the link has passed the client's reset on.
    const std::string block(64 * 1024, 'd');
    bool failed = false;
    const auto until = Clock::now() + 10s;
    server.setSendTimeout(Poco::Timespan(1, 0));
    while (!failed && Clock::now() < until) {
        failed = ::send(server.impl()->sockfd(), block.data(), block.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
                 errno != EWOULDBLOCK;
    }
    EXPECT_TRUE(failed) << "the link went on taking the server's bytes for a client that has gone";
}

}  // namespace
