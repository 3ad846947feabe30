// What bounds a job: a cut-off ends it in every state it can wait in, a peer that
// stops moving ends it with a time-out, an endless answer cannot take the memory,
// an early refusal is read even when the body could not be sent, a port that does
// not fit is refused, and the finished callback comes exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <Poco/Net/ServerSocket.h>

#include "support/TestSupport.h"
#include "upload/SecureTransport.h"
#include "upload/UploadActivity.h"
#include "upload/UploadRequest.h"
#include "upload/UploadTestSupport.h"

namespace {

using Poco::Net::StreamSocket;

// True while a connection from this machine to `port` waits for the server's
// answer to its first packet (state SYN_SENT in /proc/net/tcp).
bool ConnectPendingTo(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (state == "02" && colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

// A listener whose queue is full: a further connect waits for an answer that never comes.
class FullListener {
public:
    FullListener() : m_server(Poco::Net::SocketAddress("127.0.0.1", 0), 0) { m_filler.connect(m_server.address()); }
    int port() const { return m_server.address().port(); }

private:
    Poco::Net::ServerSocket m_server;
    StreamSocket m_filler;
};

class UploadLimits : public ::testing::Test {
public:
    static std::string Pki(const std::string& name) { return *s_pki / name; }
    std::string Dir(const std::string& name) const { return m_dir / name; }

protected:
    static void SetUpTestSuite()
    {
        // HTTPS for the handshake cases: the client context is built from the
        // working directory, as the program does.
        s_pki = std::make_unique<TempDir>("brm-limits-pki");
        MakeTestPki(s_pki->path());
        WorkingDirectory cwd(s_pki->path());
        SetupSecureTransport();
    }
    static void TearDownTestSuite() { s_pki.reset(); }

    void TearDown() override { UploadActivity::SetStallTimeoutMs(2 * 60 * 1000); }

    std::string File(const std::string& name, long long size)
    {
        const std::string path = m_dir / name;
        WriteFile(path, "");
        MakeSparseFile(path, size);
        return path;
    }

    static std::unique_ptr<TempDir> s_pki;
    TempDir m_dir{"brm-limits"};
};
std::unique_ptr<TempDir> UploadLimits::s_pki;

// A job held in one of the states it waits in, and the condition that shows it is there.
struct HeldJob {
    std::unique_ptr<FullListener> listener;
    std::unique_ptr<TrialServer> server;
    std::unique_ptr<HeldRelay> relay;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<UploadActivity> job;
    std::function<bool()> inState;
};

struct HeldState {
    std::string what;
    std::function<HeldJob(UploadLimits&, const std::string& small, const std::string& big)> make;
};

std::unique_ptr<ScriptedPeer> PeerThatReads(std::size_t bytes, bool wholeRequest)
{
    return std::make_unique<ScriptedPeer>([bytes, wholeRequest](StreamSocket& socket, ScriptedPeer& peer) {
        if (wholeRequest) {
            if (!peer.ReadWholeRequest(socket))
                return;
        } else {
            while (peer.receivedSize() < bytes)
                if (peer.ReadSome(socket) <= 0)
                    return;
        }
        WaitFor([&] { return peer.released(); }, std::chrono::seconds(300));
    });
}

std::unique_ptr<UploadActivity> Start(const std::string& path, int port, bool secure)
{
    UploadJob job;
    job.path = path;
    job.port = port;
    job.secure = secure;
    return StartUpload(job);
}

const std::vector<HeldState>& HeldStates()
{
    static const std::vector<HeldState> states = {
        {"connecting",
         [](UploadLimits&, const std::string& small, const std::string&) {
             HeldJob held;
             held.listener = std::make_unique<FullListener>();
             const int port = held.listener->port();
             held.job = Start(small, port, false);
             held.inState = [port] { return ConnectPendingTo(port); };
             return held;
         }},
        {"in the TLS handshake",
         [](UploadLimits&, const std::string& small, const std::string&) {
             HeldJob held;
             held.peer = PeerThatReads(1, false);  // takes the client's hello, never answers
             held.job = Start(small, held.peer->port(), true);
             ScriptedPeer* peer = held.peer.get();
             held.inState = [peer] { return peer->receivedSize() > 0; };
             return held;
         }},
        {"sending the body",
         [](UploadLimits&, const std::string&, const std::string& big) {
             HeldJob held;
             held.peer = PeerThatReads(512 * 1024, false);
             held.job = Start(big, held.peer->port(), false);
             ScriptedPeer* peer = held.peer.get();
             held.inState = [peer] { return peer->receivedSize() >= 512 * 1024; };
             return held;
         }},
        {"sending the body over TLS",
         [](UploadLimits& test, const std::string&, const std::string& big) {
             // A real TLS server behind a relay that stops passing the body on.
             HeldJob held;
             TrialServer::Options options(test.Dir("tls-root"));
             options.accounts = kUploadAccounts;
             options.tlsCert = UploadLimits::Pki("server.pem");
             options.tlsKey = UploadLimits::Pki("server.key");
             held.server = std::make_unique<TrialServer>(options);
             held.relay = std::make_unique<HeldRelay>(held.server->port(), 512 * 1024);
             held.job = Start(big, held.relay->port(), true);
             HeldRelay* relay = held.relay.get();
             held.inState = [relay] { return relay->forwarded() >= 512 * 1024; };
             return held;
         }},
        {"waiting for the answer",
         [](UploadLimits&, const std::string& small, const std::string&) {
             HeldJob held;
             held.peer = PeerThatReads(0, true);
             held.job = Start(small, held.peer->port(), false);
             ScriptedPeer* peer = held.peer.get();
             held.inState = [peer] { return ParseRequest(peer->received()).wellFormedChunks; };
             return held;
         }},
    };
    return states;
}

TEST_F(UploadLimits, CutOffEndsEveryStateAtOnce)
{
    // The stall time stays at its two minutes: only the cut-off can end these in time.
    const std::string small = File("small.bin", 1000);
    const std::string big = File("big.bin", 256LL << 20);
    for (const auto& state : HeldStates()) {
        HeldJob held = state.make(*this, small, big);
        ASSERT_TRUE(WaitFor(held.inState, std::chrono::seconds(30))) << state.what;
        EXPECT_FALSE(held.job->isFinished()) << state.what;
        held.job->CutOff();
        ASSERT_TRUE(WaitFor([&] { return held.job->isFinished(); }, std::chrono::seconds(10))) << state.what;
        EXPECT_EQ(held.job->result(), "STOPPED") << state.what;
        EXPECT_EQ(held.job->Failure(), JobFailure::Aborted) << state.what;
        if (held.peer)
            held.peer->Release();
        if (held.relay)
            held.relay->Release();
    }
}

TEST_F(UploadLimits, StalledPeerEndsEveryStateWithATimeOut)
{
    UploadActivity::SetStallTimeoutMs(300);
    const std::string small = File("small.bin", 1000);
    const std::string big = File("big.bin", 256LL << 20);
    for (const auto& state : HeldStates()) {
        HeldJob held = state.make(*this, small, big);
        ASSERT_TRUE(WaitFor([&] { return held.job->isFinished(); }, std::chrono::seconds(30))) << state.what;
        EXPECT_EQ(held.job->result(), "Error: Timeout") << state.what;
        EXPECT_EQ(held.job->Failure(), JobFailure::Server) << state.what;
        if (held.peer)
            held.peer->Release();
        if (held.relay)
            held.relay->Release();
    }
}

TEST_F(UploadLimits, DestroyingARunningJobCutsItOff)
{
    // A job destroyed while it sends is cut off: released without waiting for its
    // transfer.
    const std::string big = File("big.bin", 256LL << 20);
    auto peer = PeerThatReads(512 * 1024, false);
    auto job = Start(big, peer->port(), false);
    ASSERT_TRUE(WaitFor([&] { return peer->receivedSize() >= 512 * 1024; }, std::chrono::seconds(30)));
    std::atomic<bool> released{false};
    std::thread release([&] {
        job.reset();
        released = true;
    });
    EXPECT_TRUE(WaitFor([&] { return released.load(); }, std::chrono::seconds(10)));
    peer->Release();
    release.join();
}

TEST_F(UploadLimits, EndlessAnswerIsReadOnlyUpToItsCap)
{
    struct Case {
        std::string what, head, first, expected;
    };
    const Case cases[] = {
        {"until the connection ends", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "FILE UPLOAD: OK", ""},
        {"in endless chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "",
         "Error: Unknown Error Uploading File"},
        {"of a huge length", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n", "FILE UPLOAD: OK", ""},
    };
    const std::string path = File("a.bin", 1000);
    constexpr long long kEndless = 256LL << 20;  // as good as endless: far more than the cap
    for (const auto& c : cases) {
        auto sent = std::make_shared<std::atomic<long long>>(0);
        const bool chunked = c.head.find("chunked") != std::string::npos;
        ScriptedPeer peer([c, sent, chunked](StreamSocket& socket, ScriptedPeer& peer) {
            if (!peer.ReadWholeRequest(socket))
                return;
            std::string block = c.first + std::string(64 * 1024, 'x');
            if (chunked) {
                std::ostringstream framed;
                framed << std::hex << block.size() << "\r\n" << block << "\r\n";
                block = framed.str();
            }
            socket.sendBytes(c.head.data(), static_cast<int>(c.head.size()));
            try {
                while (*sent < kEndless)
                    *sent += socket.sendBytes(block.data(), static_cast<int>(block.size()));
            } catch (...) {
                // The job hung up.
            }
        });
        const long peakBefore = PeakResidentKib();
        UploadJob job;
        job.path = path;
        job.port = peer.port();
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result, c.expected) << c.what;
        ASSERT_TRUE(WaitFor([&] { return peer.done(); }, std::chrono::seconds(30))) << c.what;
        EXPECT_LT(sent->load(), kEndless) << c.what << ": the job should drop the connection";
        // A bound, not a speed: reading it all would take hundreds of MiB.
        EXPECT_LT(PeakResidentKib() - peakBefore, 64 * 1024) << c.what;
    }
}

TEST_F(UploadLimits, RefusalRightAfterTheHeadIsReadEvenWhenTheBodyCannotGo)
{
    // The server answers 401 as soon as it has the head, while megabytes of body
    // are still to come, and hangs up.
    struct Case {
        std::string what;
        bool drainFirst;  // stops sending, reads on for a while, then closes
    };
    const Case cases[] = {{"closes at once", false}, {"closes after reading on", true}};
    const std::string path = File("big.bin", 8LL << 20);
    for (const auto& c : cases) {
        ScriptedPeer peer([c](StreamSocket& socket, ScriptedPeer& peer) {
            while (peer.received().find("\r\n\r\n") == std::string::npos)
                if (peer.ReadSome(socket) <= 0)
                    return;
            ScriptedPeer::Answer(socket, 401, "FILE UPLOAD: FAILED bad credentials");
            if (c.drainFirst) {
                socket.shutdownSend();
                while (peer.receivedSize() < (1u << 20))
                    if (peer.ReadSome(socket) <= 0)
                        return;
            }
            socket.close();  // unread body behind: the job's next send meets a reset
        });
        UploadJob job;
        job.path = path;
        job.port = peer.port();
        job.password = "wrong";
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result, "Error: Invalid Credentials") << c.what;
        EXPECT_EQ(end.failure, JobFailure::Refused) << c.what;
        EXPECT_EQ(end.cause, JobCause::LoginRefused) << c.what;
        EXPECT_LT(peer.receivedSize(), 8u << 20) << c.what << ": the body should not have gone through";
    }
}

// An answer that says the file arrived is not believed while the body is still
// going out: the server hangs up after 65 KB of 5 MB, so most of it never arrived.
TEST_F(UploadLimits, AnOkBeforeTheWholeBodyIsNeverASuccess)
{
    struct Case {
        std::string what;
        int status;
        bool drainFirst;  // stops sending, reads on for a while, then closes
        std::string expected;
        JobFailure failure;
    };
    const Case cases[] = {
        {"OK, then closed at once", 200, false, kEarlyAnswerResult, JobFailure::File},
        {"OK, then closed after reading on", 200, true, kEarlyAnswerResult, JobFailure::File},
        {"the server's failure", 500, false, "Error: Bad HTTP Status", JobFailure::Server},
    };
    constexpr std::size_t kSize = 5 << 20;
    const std::string path = File("five.bin", kSize);
    for (const auto& c : cases) {
        ScriptedPeer peer([c](StreamSocket& socket, ScriptedPeer& peer) {
            while (peer.receivedSize() < 65 * 1024)
                if (peer.ReadSome(socket) <= 0)
                    return;
            ScriptedPeer::Answer(socket, c.status, "FILE UPLOAD: OK");
            if (c.drainFirst) {
                socket.shutdownSend();
                while (peer.receivedSize() < (1u << 20))
                    if (peer.ReadSome(socket) <= 0)
                        return;
            }
            socket.close();  // unread body behind: the job's next send meets a reset
        });
        UploadJob job;
        job.path = path;
        job.port = peer.port();
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result, c.expected) << c.what;
        EXPECT_EQ(end.failure, c.failure) << c.what;
        EXPECT_LT(peer.receivedSize(), kSize) << c.what << ": the body should not have gone through";
    }
}

// The body has all left this side, but part of it still waits for the server to
// take it when the server says the file arrived: that is no success either. The
// server's small receive buffer keeps what it does not read from being taken in on
// its side, so the rest of the body waits, sent and unacknowledged, on ours.
TEST_F(UploadLimits, AnOkWhileTheBodyWaitsToBeTakenIsNeverASuccess)
{
    constexpr std::size_t kSize = 72 * 1024;
    constexpr std::size_t kReadBeforeAnswer = 60 * 1024;
    const std::string path = File("seventy-two.bin", kSize);
    ScriptedPeer peer(
        [&](StreamSocket& socket, ScriptedPeer& peer) {
            while (peer.receivedSize() < kReadBeforeAnswer)
                if (peer.ReadSome(socket) <= 0)
                    return;
            ScriptedPeer::Answer(socket, 200, "FILE UPLOAD: OK");
            // Reads no more until the job has its outcome.
            while (!peer.released())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        4096);
    UploadJob job;
    job.path = path;
    job.port = peer.port();
    const UploadEnd end = RunUploadFully(job);
    peer.Release();
    EXPECT_EQ(end.result, kEarlyAnswerResult);
    EXPECT_EQ(end.failure, JobFailure::File);
    EXPECT_LT(peer.receivedSize(), kSize);
}

// The answer's body stops coming before its end: what came says what the job
// reports once the stall time is up.
TEST_F(UploadLimits, AnAnswerThatNeverEndsAfterTheMarkerSaysSo)
{
    UploadActivity::SetStallTimeoutMs(500);
    struct Case {
        std::string what, answer, expected;
        JobFailure failure;
    };
    const Case cases[] = {
        {"of a length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nFILE UPLOAD: OK\n", kAnswerBrokeOffResult,
         JobFailure::File},
        {"in chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nFILE UPLOAD: OK\n\r\n",
         kAnswerBrokeOffResult, JobFailure::File},
        {"up to its end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<p>FILE UPLOAD: OK</p>", kAnswerBrokeOffResult,
         JobFailure::File},
        {"without the marker", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nFILE UPLOAD: ", "Error: Timeout",
         JobFailure::Server},
    };
    const std::string path = File("a.bin", 1000);
    for (const auto& c : cases) {
        const std::string answer = c.answer;
        ScriptedPeer peer([answer](StreamSocket& socket, ScriptedPeer& peer) {
            if (!peer.ReadWholeRequest(socket))
                return;
            socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
            WaitFor([&] { return peer.released(); }, std::chrono::seconds(300));
        });
        UploadJob job;
        job.path = path;
        job.port = peer.port();
        const UploadEnd end = RunUploadFully(job, std::chrono::seconds(30));
        EXPECT_EQ(end.result, c.expected) << c.what;
        EXPECT_EQ(end.failure, c.failure) << c.what;
    }
}

TEST_F(UploadLimits, PortsThatDoNotFitAreRefusedBeforeConnecting)
{
    ScriptedPeer peer([](StreamSocket& socket, ScriptedPeer& peer) {
        if (peer.ReadWholeRequest(socket))
            ScriptedPeer::Answer(socket, 200, "FILE UPLOAD: OK");
    });
    const std::string path = File("a.bin", 10);
    // The first would wrap around to the peer's own port.
    for (const int port : {peer.port() + 65536, 0, -1}) {
        UploadJob job;
        job.path = path;
        job.port = port;
        const UploadEnd end = RunUploadFully(job);
        EXPECT_EQ(end.result, "Error: Invalid port " + std::to_string(port));
        EXPECT_EQ(end.failure, JobFailure::Refused);
        EXPECT_EQ(end.cause, JobCause::PortInvalid);
    }
    EXPECT_FALSE(peer.done()) << "nothing may have connected";
}

TEST_F(UploadLimits, FinishedCallbackComesOnceAfterFinished)
{
    int closedPort = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = probe.address().port();
    }
    const std::string path = File("a.bin", 1000);
    struct Case {
        std::string what;
        bool answer, abort;
        std::string expected;
    };
    const Case cases[] = {
        {"success", true, false, ""},
        {"failure", false, false, "Error: Connection refused"},
        {"cut off", false, true, "STOPPED"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ScriptedPeer> peer;
        if (c.answer) {
            peer = std::make_unique<ScriptedPeer>([](StreamSocket& socket, ScriptedPeer& peer) {
                if (peer.ReadWholeRequest(socket))
                    ScriptedPeer::Answer(socket, 200, "FILE UPLOAD: OK");
            });
        } else if (c.abort) {
            peer = PeerThatReads(0, true);
        }
        UploadJob settings;
        settings.path = path;
        settings.port = peer ? peer->port() : closedPort;
        auto job = MakeUpload(settings);
        std::atomic<int> calls{0};
        std::atomic<bool> finishedFirst{false};
        UploadActivity* raw = job.get();
        job->SetFinishedCallback([&calls, &finishedFirst, raw] {
            finishedFirst = raw->isFinished();  // the test keeps the job alive; a real callback must not look
            ++calls;
        });
        job->Start();
        if (c.abort) {
            ASSERT_TRUE(
                WaitFor([&] { return ParseRequest(peer->received()).wellFormedChunks; }, std::chrono::seconds(30)));
            job->CutOff();
        }
        ASSERT_TRUE(WaitFor([&] { return calls.load() > 0; }, std::chrono::seconds(30))) << c.what;
        job->Wait();
        EXPECT_EQ(calls.load(), 1) << c.what;
        EXPECT_TRUE(finishedFirst.load()) << c.what;
        EXPECT_EQ(job->result(), c.expected) << c.what;
        if (peer)
            peer->Release();
    }
}

}  // namespace
