// The hand-over server and the client a second start uses, over a real local socket,
// with a window of the test's own that takes the batches in when the test says.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "service/HandOverClient.h"
#include "service/HandOverServer.h"
#include "service/HandOverWire.h"
#include "support/LocalClient.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using Kind = HandOverEntry::Kind;

namespace {

// Stands in for the window. Held: each batch waits until the test lists it. Listing
// at once: each is taken in the moment it comes, on the server's own thread.
class TestWindow : public HandOverSink {
public:
    explicit TestWindow(bool listAtOnce = false) : m_listAtOnce(listAtOnce) {}
    void Attach(BRMHandOverServer& server) { m_server = &server; }

    void Deliver(HandOverBatch batch) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_taken.insert(m_taken.end(), batch.entries.begin(), batch.entries.end());
        if (m_listAtOnce)
            m_server->Listed(batch.seq);
        else
            m_held.push_back(std::move(batch));
        m_changed.notify_all();
    }

    // The next batch held, within `timeout`.
    std::optional<HandOverBatch> Next(std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return !m_held.empty(); }))
            return std::nullopt;
        HandOverBatch batch = std::move(m_held.front());
        m_held.pop_front();
        return batch;
    }
    void List(const HandOverBatch& batch) { m_server->Listed(batch.seq); }
    // Lists what is held until `n` entries have come in all, within `timeout`.
    bool ListUntil(size_t n, std::chrono::milliseconds timeout = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Taken().size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            const std::optional<HandOverBatch> batch = Next(std::max(left, 0ms));
            if (!batch)
                return false;
            List(*batch);
        }
        return true;
    }
    // Every entry delivered so far, in order.
    std::vector<HandOverEntry> Taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken;
    }

private:
    const bool m_listAtOnce;
    BRMHandOverServer* m_server = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<HandOverBatch> m_held;
    std::vector<HandOverEntry> m_taken;
};

// A server on a socket of its own in a fresh folder, and its window.
struct Served {
    explicit Served(bool listAtOnce = false, HandOverLimits limits = {})
        : window(listAtOnce), server(std::make_unique<BRMHandOverServer>(Socket(), window, limits))
    {
        window.Attach(*server);
        std::string why;
        EXPECT_TRUE(server->Start(why)) << why;
    }
    std::string Socket() const { return dir / "Brindlemoor-4242"; }

    TempDir dir{"brm-ho-server"};
    TestWindow window;
    std::unique_ptr<BRMHandOverServer> server;
};

// The paths of the entries of one kind.
std::vector<std::string> PathsOf(const std::vector<HandOverEntry>& entries, const std::string& prefix)
{
    std::vector<std::string> paths;
    for (const HandOverEntry& e : entries)
        if (e.kind == Kind::Path && e.path.rfind(prefix, 0) == 0)
            paths.push_back(e.path);
    return paths;
}

// True when nothing arrives within a moment: what must not come before the test lets
// it.
bool NothingArrives(LocalClient& client)
{
    return client.Receive(1, 200ms).empty();
}

TEST(HandOverServer, AnswersComeInOrderAndOnlyOnceTheirRequestsAreTakenIn)
{
    Served s;
    LocalClient client(s.Socket());
    ASSERT_TRUE(client.Ok());
    client.Send(Connect("Tarnwick"));
    EXPECT_EQ(client.Receive(1), "\x0a");

    // Answered in the order asked, each refusal after the paths before it; execute
    // and poke are not answered at all.
    const std::string tooLong = "/" + std::string(5000, 'l');
    client.Send(Request("/a") + "\x04" + Text("item") + Request("") + Request(tooLong) + "\x01\x01" + Text("run") +
                "\x03" + Text("item") + "\x01" + Text("data") + Request("/b") + "\x07" + Text("item"));
    const std::optional<HandOverBatch> first = s.window.Next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(NothingArrives(client)) << "answered before the window had taken the request in";
    s.window.List(*first);
    ASSERT_TRUE(s.window.ListUntil(4));
    const std::string expected = kSuccessReply + "\x09" + "\x09" + "\x09" + kSuccessReply + "\x09";
    EXPECT_EQ(client.Receive(expected.size()), expected);

    const std::vector<HandOverEntry> taken = s.window.Taken();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0].kind, Kind::Path);
    EXPECT_EQ(taken[0].path, "/a");
    EXPECT_EQ(taken[1].kind, Kind::Empty);
    EXPECT_EQ(taken[2].kind, Kind::TooLong);
    EXPECT_EQ(taken[2].count, tooLong.size());
    EXPECT_EQ(taken[3].kind, Kind::Path);
    EXPECT_EQ(taken[3].path, "/b");

    // A malformed message after a request: the request's answer first, then the
    // failure code, and the connection ends; the request is taken in all the same.
    client.Send(Request("/c") + "\x63");
    ASSERT_TRUE(s.window.ListUntil(5));
    EXPECT_EQ(client.Receive(kSuccessReply.size() + 1), kSuccessReply + "\x09");
    EXPECT_TRUE(client.Closed(5s));
    EXPECT_EQ(s.window.Taken().back().path, "/c");
}

TEST(HandOverServer, APokeForTheWindowReachesItInItsPlaceAndIsNotAnswered)
{
    Served s(true);
    LocalClient client(s.Socket());
    client.Send(Connect("Tarnwick"));
    EXPECT_EQ(client.Receive(1), "\x0a");
    // The token ends at its zero byte; data without one is the token whole. A poke of
    // any other item changes nothing, as before.
    client.Send(Request("/a") + Poke("activation", std::string("token-1\0", 8)) + Request("/b") +
                Poke("activations", std::string("x\0", 2)) + Poke("Activation", std::string("y\0", 2)) +
                Poke("activation", "") + Poke("activation", std::string("tok\0tail", 8)) + Poke("activation", "bare") +
                Request("/c"));
    ASSERT_TRUE(WaitFor([&] { return s.window.Taken().size() >= 7; }));
    const struct {
        Kind kind;
        const char* text;  // the path, or the token
    } expected[] = {
        {Kind::Path, "/a"},        {Kind::Activation, "token-1"}, {Kind::Path, "/b"}, {Kind::Activation, ""},
        {Kind::Activation, "tok"}, {Kind::Activation, "bare"},    {Kind::Path, "/c"},
    };
    const std::vector<HandOverEntry> taken = s.window.Taken();
    ASSERT_EQ(taken.size(), std::size(expected));
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].kind, expected[i].kind) << i;
        EXPECT_EQ(taken[i].kind == Kind::Path ? taken[i].path : taken[i].token, expected[i].text) << i;
    }
    // Three requests, three answers, and nothing for any poke.
    const std::string answers = kSuccessReply + kSuccessReply + kSuccessReply;
    EXPECT_EQ(client.Receive(answers.size()), answers);
    EXPECT_TRUE(NothingArrives(client));
    // A poke whose data is more than the channel carries ends the connection, as
    // any message out of bounds does.
    client.Send(Poke("activation", std::string(handover::kMaxData + 1, 't')));
    EXPECT_EQ(client.Receive(2, 5s), "\x09");
    EXPECT_TRUE(client.Closed(5s));
    EXPECT_EQ(s.window.Taken().size(), std::size(expected));
}

TEST(HandOverServer, OneClientsFloodCostsAnotherOnlyItsTurn)
{
    // Batches of 64, and room for a client to have all of its flood waiting: only
    // the turns taken in each batch stand between two floods and the other client,
    // which connected first and so comes last in the second batch's turns.
    HandOverLimits limits;
    limits.batch = 64;
    limits.perClient = 100000;
    Served s(false, limits);
    LocalClient other(s.Socket()), floodA(s.Socket()), floodB(s.Socket());
    for (LocalClient* client : {&other, &floodA, &floodB}) {
        client->Send(Connect("Tarnwick"));
        EXPECT_EQ(client->Receive(1), "\x0a");
    }
    // Each burst fits into the socket at once, more than a batch's worth.
    std::string burstA, burstB;
    std::vector<std::string> orderA;
    for (int i = 0; i < 4000; ++i) {
        orderA.push_back("/a/" + std::to_string(i));
        burstA += Request(orderA.back());
        burstB += Request("/b/" + std::to_string(i));
    }
    ASSERT_TRUE(floodA.Send(burstA));
    ASSERT_TRUE(floodB.Send(burstB));
    const std::optional<HandOverBatch> first = s.window.Next();
    ASSERT_TRUE(first);
    // The other's request is in the socket before the window takes the first batch
    // in, so the server has it when it makes the second.
    other.Send(Request("/other"));
    s.window.List(*first);
    const std::optional<HandOverBatch> second = s.window.Next();
    ASSERT_TRUE(second);
    EXPECT_EQ(PathsOf(second->entries, "/other"), std::vector<std::string>{"/other"});
    s.window.List(*second);

    ASSERT_TRUE(s.window.ListUntil(8001));
    EXPECT_EQ(other.Receive(kSuccessReply.size()), kSuccessReply);
    std::string all;
    for (int i = 0; i < 4000; ++i)
        all += kSuccessReply;
    EXPECT_EQ(FirstDifference(floodA.Receive(all.size()), all), std::string::npos);
    EXPECT_EQ(FirstDifference(floodB.Receive(all.size()), all), std::string::npos);
    // Each client's requests in its own order.
    EXPECT_EQ(PathsOf(s.window.Taken(), "/a/"), orderA);
}

TEST(HandOverServer, AClientHasOnlyAFewRequestsOnTheirWayAtOnce)
{
    // However much it has sent, the server reads on only once its requests are taken
    // in; so too for pokes that ask for the window, which have no answer to wait for.
    HandOverLimits limits;
    limits.perClient = 10;
    const std::string poke = Poke("activation", std::string("t\0", 2));
    const struct {
        const char* name;
        std::string message;  // sent 1,000 times
        size_t entries;       // of each
    } kinds[] = {
        {"requests", Request("/p"), 1},
        {"pokes", poke, 1},
        {"both", Request("/p") + poke, 2},
    };
    for (const auto& kind : kinds) {
        Served s(false, limits);
        LocalClient client(s.Socket());
        std::string burst = Connect("Tarnwick");
        for (int i = 0; i < 1000; ++i)
            burst += kind.message;
        ASSERT_TRUE(client.Send(burst)) << kind.name;
        for (size_t taken = 0; taken < 1000 * kind.entries;) {
            const std::optional<HandOverBatch> batch = s.window.Next();
            ASSERT_TRUE(batch) << kind.name << " " << taken;
            EXPECT_LE(batch->entries.size(), limits.perClient) << kind.name;
            taken += batch->entries.size();
            s.window.List(*batch);
        }
    }
}

TEST(HandOverServer, AClientThatDoesNotReadIsCutOffAfterItsBoundAndTheOthersGoOn)
{
    HandOverLimits limits;
    limits.unreadAnswers = 1000;
    Served s(true, limits);
    // Never reads, not even its connect's answer.
    LocalClient greedy(s.Socket());
    greedy.Send(Connect("Tarnwick"));
    const size_t most = 10000000;
    Flooder flood(greedy, Request("/greedy"), most);
    // Meanwhile another writes 3,000 requests and reads every answer.
    LocalClient reader(s.Socket());
    reader.Send(Connect("Tarnwick"));
    std::string burst;
    std::string expected = "\x0a";
    for (int i = 0; i < 3000; ++i) {
        burst += Request("/reader/" + std::to_string(i));
        expected += kSuccessReply;
    }
    Flooder writer(reader, burst);
    EXPECT_EQ(FirstDifference(reader.Receive(expected.size(), 30s), expected), std::string::npos);
    EXPECT_TRUE(writer.Ended(10s));

    ASSERT_TRUE(flood.Ended(60s)) << "not cut off after " << flood.Sent() << " requests";
    // One entry says after how many requests; each of those was taken in before it.
    ASSERT_TRUE(WaitFor([&] {
        const auto taken = s.window.Taken();
        return std::any_of(taken.begin(), taken.end(), [](const HandOverEntry& e) { return e.kind == Kind::CutOff; });
    }));
    const std::vector<HandOverEntry> taken = s.window.Taken();
    const auto cut =
        std::find_if(taken.begin(), taken.end(), [](const HandOverEntry& e) { return e.kind == Kind::CutOff; });
    const size_t before = PathsOf(std::vector<HandOverEntry>(taken.begin(), cut), "/greedy").size();
    EXPECT_EQ(cut->count, before);
    EXPECT_GT(before, limits.unreadAnswers);
    EXPECT_LE(before, flood.Sent());
    EXPECT_EQ(PathsOf(taken, "/greedy").size(), before) << "taken in after it was cut off";
    EXPECT_EQ(PathsOf(taken, "/reader/").size(), 3000u);
}

TEST(HandOverServer, RequestsOfAClientThatWentAwayAreTakenInAllTheSame)
{
    // More than the socket holds, written without reading an answer, and the
    // connection closed the moment the last byte is out: part of it is still to be
    // read when the answers can no longer be written.
    Served s(true);
    {
        LocalClient client(s.Socket());
        std::string burst = Connect("Tarnwick");
        for (int i = 0; i < 100000; ++i)
            burst += Request("/gone/" + std::to_string(i));
        EXPECT_TRUE(client.Send(burst));
    }
    EXPECT_TRUE(WaitFor([&] { return s.window.Taken().size() == 100000; }, 30s)) << s.window.Taken().size();
    EXPECT_EQ(PathsOf(s.window.Taken(), "/gone/").size(), 100000u);
}

TEST(HandOverServer, LateOrWrongClientsAreToldAndDisconnected)
{
    HandOverLimits limits;
    limits.firstMessageWithin = 300ms;
    limits.messageWithin = 300ms;
    limits.idleFor = 600ms;
    Served s(true, limits);
    const struct {
        const char* name;
        std::string bytes;
        std::string answer;
    } cases[] = {
        {"silent", "", "\x09"},
        {"wrong topic", Connect("tarnwick"), "\x09"},
        {"half a connect", "\x0a" + Le32(8) + "Tarn", "\x09"},
        {"half a request", Connect("Tarnwick") + "\x02" + Le32(100) + "/only/part", "\x0a\x09"},
        {"idle", Connect("Tarnwick"), "\x0a\x09"},
        {"a second connect", Connect("Tarnwick") + Connect("Tarnwick"), "\x0a\x09"},
        {"a path with a zero byte", Connect("Tarnwick") + Request(std::string("/a\0b", 4)), "\x0a\x09"},
    };
    for (const auto& c : cases) {
        LocalClient client(s.Socket());
        client.Send(c.bytes);
        EXPECT_EQ(client.Receive(c.answer.size() + 1, 5s), c.answer) << c.name;
        EXPECT_TRUE(client.Closed(5s)) << c.name;
    }
    EXPECT_TRUE(s.window.Taken().empty());
}

TEST(HandOverServer, AClientWaitingForASlowWindowIsNotLate)
{
    HandOverLimits limits;
    limits.firstMessageWithin = 200ms;
    limits.messageWithin = 200ms;
    limits.idleFor = 200ms;
    Served s(false, limits);
    LocalClient client(s.Socket());
    client.Send(Connect("Tarnwick") + Request("/slow"));
    const std::optional<HandOverBatch> batch = s.window.Next();
    ASSERT_TRUE(batch);
    EXPECT_EQ(client.Receive(1), "\x0a");
    // The window takes longer than the client's deadlines to list the request, and
    // meanwhile another client keeps the server busy.
    EXPECT_TRUE(client.Receive(1, 400ms).empty());
    LocalClient other(s.Socket());
    other.Send(Connect("Tarnwick"));
    EXPECT_EQ(other.Receive(1), "\x0a");
    EXPECT_TRUE(client.Receive(1, 100ms).empty());
    s.window.List(*batch);
    EXPECT_EQ(client.Receive(kSuccessReply.size()), kSuccessReply);
}

TEST(HandOverServer, StoppingWhileABatchIsWithTheWindowCutsClientsOffAndRemovesTheSocket)
{
    Served s;
    LocalClient client(s.Socket());
    client.Send(Connect("Tarnwick") + Request("/held"));
    ASSERT_TRUE(s.window.Next());
    EXPECT_EQ(client.Receive(1), "\x0a");
    // The batch is never listed; the server goes.
    s.server.reset();
    EXPECT_TRUE(client.Closed(5s));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(s.Socket())));
}

// A peer of our own in place of the server, that answers as the test scripts it.
class ScriptedServer {
public:
    ScriptedServer(const std::string& path, std::string answers) : m_answers(std::move(answers))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 4);
        m_thread = std::thread([this] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            ::send(c, m_answers.data(), m_answers.size(), MSG_NOSIGNAL);
            char buf[4096];
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
        });
    }
    ~ScriptedServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }

private:
    int m_fd;
    std::string m_answers;
    std::thread m_thread;
};

TEST(HandOverClient, EveryPathIsAnsweredRefusedOrNamedAsNotReached)
{
    HandOverClientTimes quick;
    quick.serviceAppearsWithin = 200ms;
    quick.answerWithin = 500ms;
    // Against the real server: 20,000 paths, two of them refused, all in order.
    {
        Served s(true);
        std::vector<std::string> paths;
        for (int i = 0; i < 20000; ++i)
            paths.push_back("/client/" + std::to_string(i));
        paths[7] = "";
        paths[19000] = "/" + std::string(5000, 'l');
        const HandOverOutcome outcome = HandOverPaths(s.Socket(), paths, quick);
        EXPECT_EQ(outcome.refused, (std::vector<size_t>{7, 19000}));
        EXPECT_TRUE(outcome.notReached.empty());
        std::vector<std::string> listed = paths;
        listed.erase(listed.begin() + 19000);
        listed.erase(listed.begin() + 7);
        EXPECT_EQ(PathsOf(s.window.Taken(), "/client/"), listed);
    }
    // The poke for the window goes first, with the token, before the paths; and
    // with none at all. A token too long for a poke goes as none, and the paths go.
    {
        Served s(true);
        const std::string tooLong(handover::kMaxData, 't');
        const struct {
            std::vector<std::string> paths;
            std::string token;
            std::string arrives;
        } cases[] = {
            {{"/p/1", "/p/2"}, "brm-launcher_TIME42", "brm-launcher_TIME42"},
            {{}, "wayland-token", "wayland-token"},
            {{"/p/3"}, "", ""},
            {{"/p/4"}, tooLong, ""},
        };
        size_t before = 0;
        for (const auto& c : cases) {
            const HandOverOutcome outcome = HandOverPaths(s.Socket(), c.paths, quick, c.token);
            EXPECT_TRUE(outcome.refused.empty()) << c.token.size();
            EXPECT_TRUE(outcome.notReached.empty()) << c.token.size();
            ASSERT_TRUE(WaitFor([&] { return s.window.Taken().size() == before + 1 + c.paths.size(); }))
                << c.token.size();
            const std::vector<HandOverEntry> taken = s.window.Taken();
            EXPECT_EQ(taken[before].kind, Kind::Activation) << c.token.size();
            EXPECT_EQ(taken[before].token, c.arrives);
            EXPECT_EQ(PathsOf({taken.begin() + before + 1, taken.end()}, "/p/"), c.paths);
            before = taken.size();
        }
    }
    // No service: none reached.
    {
        TempDir dir("brm-ho-client");
        const HandOverOutcome outcome = HandOverPaths(dir / "nothing-here", {"/a", "/b"}, quick);
        EXPECT_EQ(outcome.notReached, (std::vector<size_t>{0, 1}));
        EXPECT_TRUE(outcome.refused.empty());
    }
    // A window that never takes its batch in: the answers never come.
    {
        Served s;
        const HandOverOutcome outcome = HandOverPaths(s.Socket(), {"/a", "/b"}, quick);
        EXPECT_EQ(outcome.notReached, (std::vector<size_t>{0, 1}));
    }
    // Scripted answers: an answer other than "SUCCESS" is a refusal, and what cannot
    // be read leaves the rest not reached. The peer takes the poke for the window
    // without a word, as an uploader that does not know it does.
    {
        TempDir dir("brm-ho-client");
        ScriptedServer peer(dir / "peer",
                            "\x0a" + kSuccessReply + "\x08" + Le32(5) + std::string("NOPE\0", 5) + "\x09" + "\x63");
        const HandOverOutcome outcome = HandOverPaths(dir / "peer", {"/a", "/b", "/c", "/d", "/e"}, quick);
        EXPECT_EQ(outcome.refused, (std::vector<size_t>{1, 2}));
        EXPECT_EQ(outcome.notReached, (std::vector<size_t>{3, 4}));
    }
    // A refused connect: none reached.
    {
        TempDir dir("brm-ho-client");
        ScriptedServer peer(dir / "peer", "\x09");
        const HandOverOutcome outcome = HandOverPaths(dir / "peer", {"/a"}, quick);
        EXPECT_EQ(outcome.notReached, std::vector<size_t>{0});
    }
}

}  // namespace
