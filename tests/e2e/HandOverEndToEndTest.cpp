// Other programs hand paths to the running uploader: a second start of the real
// build/brmclient as a separate process, and clients that write straight to the
// socket as a broken or hostile program would. What the list holds is seen on the
// trial server after Upload Now (F2).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/AppProcess.h"
#include "support/LocalClient.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The lines of the uploader's log file (its home's state folder), without their date
// and time.
std::vector<std::string> LogLines(const std::string& home)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(home + "/.local/state/Brindlemoor/upload.log"));
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find("]: ");
        lines.push_back(start == std::string::npos ? line : line.substr(start + 3));
    }
    return lines;
}

size_t CountLines(const std::string& home, const std::string& line)
{
    const std::vector<std::string> lines = LogLines(home);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The first line of the log that matches `pattern`, without its time stamp; empty
// when none does.
std::string LineMatching(const std::string& home, const std::regex& pattern)
{
    for (const std::string& line : LogLines(home))
        if (std::regex_match(line, pattern))
            return line;
    return std::string();
}

// The window answers a key: Stop Upload (F3), with no run going, writes its line.
bool WindowAnswersAKey(AppProcess& app, const std::string& home)
{
    const size_t before = CountLines(home, "No active uploads.");
    app.Key("F3");
    return WaitFor([&] { return CountLines(home, "No active uploads.") > before; }, 20s, 50ms);
}

std::vector<std::string> WithPrefix(const std::vector<std::string>& names, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& name : names)
        if (name.rfind(prefix, 0) == 0)
            out.push_back(name);
    return out;
}

// What the server stored, in the order the uploads ended, below the share "Demo",
// those whose names begin with `prefix`.
std::vector<std::string> StoredIn(const TrialServer& server, const std::string& prefix = std::string())
{
    std::vector<std::string> names;
    for (const std::string& path : server.Stored())
        if (path.rfind("Demo/" + prefix, 0) == 0)
            names.push_back(path.substr(5));
    return names;
}

// One uploader for the cases below: each hands over files of its own (their names
// begin with the case's prefix) and looks only at those on the server.
class HandOver : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new TempDir("brm-ho-home");
        s_root = new TempDir("brm-ho-root");
        s_server = new TrialServer(TrialServer::Options(s_root->path()));
        s_app = new AppProcess(s_home->path(), {}, s_server->port());
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        delete s_server;
        delete s_root;
        delete s_home;
    }
    void SetUp() override
    {
        ASSERT_FALSE(s_app->Window().empty()) << "no window";
        ASSERT_TRUE(s_app->Running());
    }

    static std::string Socket() { return *s_home / "run/Brindlemoor-4242"; }
    static AppRun HandOverFrom(const std::string& workDir, const std::vector<std::string>& paths)
    {
        return RunApp(s_home->path(), workDir, paths);
    }
    // Presses Upload Now and waits until `expected` (the case's files, in order) have
    // arrived, then lets a little more time pass for anything that should not.
    static std::vector<std::string> UploadAndCollect(const std::string& prefix, size_t expected)
    {
        s_app->Key("F2");
        WaitFor([&] { return StoredIn(*s_server, prefix).size() >= expected; }, 60s, 100ms);
        return StoredIn(*s_server, prefix);
    }

    static TempDir* s_home;
    static TempDir* s_root;
    static TrialServer* s_server;
    static AppProcess* s_app;
};
TempDir* HandOver::s_home = nullptr;
TempDir* HandOver::s_root = nullptr;
TrialServer* HandOver::s_server = nullptr;
AppProcess* HandOver::s_app = nullptr;

TEST_F(HandOver, PathsJoinAsOnTheCommandLineMadeAbsoluteAgainstTheSendersFolder)
{
    // The files exist only below the sender's folder: relative paths work only if the
    // sender made them absolute (the uploader's working directory is its home).
    TempDir sender("brm-ho-sender"), elsewhere("brm-ho-abs");
    WriteFile(sender / "t1-a.txt", "a");
    WriteFile(sender / "t1-photos/x.jpg", "x");
    WriteFile(sender / "t1-photos/2009/y.jpg", "y");
    WriteFile(sender / "t1-b.txt", "b");
    WriteFile(sender / "t1-z-last.txt", "z");
    WriteFile(elsewhere / "t1-abs.txt", "abs");
    // An empty argument names nothing: it must not become the sender's folder.
    WriteFile(sender / "t1-not-named.txt", "n");
    const AppRun run = HandOverFrom(sender.path(), {"t1-a.txt", elsewhere / "t1-abs.txt", "t1-photos", "t1-missing.txt",
                                                    "", "t1-a.txt", "t1-b.txt", "t1-z-last.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(AppWindows().size(), 1u);

    std::vector<std::string> expected = {"t1-a.txt", "t1-abs.txt"};
    for (const auto& entry : fs::directory_iterator(sender / "t1-photos")) {
        if (entry.is_directory())
            expected.push_back("t1-photos/2009/y.jpg");
        else
            expected.push_back("t1-photos/x.jpg");
    }
    expected.push_back("t1-b.txt");
    expected.push_back("t1-z-last.txt");
    // The missing path was answered "SUCCESS" too (the exit status says so) and is
    // listed as "Error", so it is never sent; the path given twice is sent once. A
    // run goes down the list in order: once the last one has arrived, anything listed
    // that should not have been would have arrived before it.
    EXPECT_EQ(UploadAndCollect("t1-", expected.size()), expected);
    std::vector<std::string> held = WithPrefix(Arrived(*s_root / "Demo"), "t1-");
    std::sort(held.begin(), held.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(held, expected);
    EXPECT_TRUE(s_app->Running());
}

TEST_F(HandOver, ASecondStartNamesThePathsTheUploaderRefused)
{
    TempDir sender("brm-ho-sender");
    WriteFile(sender / "t6-kept.txt", "kept");
    const std::string tooLong = "/" + std::string(5000, 'l');
    const AppRun run = HandOverFrom(sender.path(), {tooLong, "t6-kept.txt"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "brmclient: the running uploader refused (its activity log says why): \"" + tooLong + "\"\n");
    EXPECT_EQ(UploadAndCollect("t6-", 1), std::vector<std::string>{"t6-kept.txt"});
}

TEST_F(HandOver, ARequestDuringAnUploadLeavesTheUploadUndisturbed)
{
    // A large file (sparse: 1 GiB on the wire without 1 GiB on disk) keeps an upload
    // in flight for a while; the hand-over comes while the server is receiving it.
    TempDir sender("brm-ho-sender");
    const std::string big = sender / "t2-big.bin";
    WriteFile(big, "head");
    fs::resize_file(big, std::uintmax_t(1) << 30);
    WriteFile(sender / "t2-late.txt", "late");
    ASSERT_EQ(HandOverFrom(sender.path(), {big}).exitCode, 0);
    s_app->Key("F2");
    const auto receiving = [] { return !TrialServer::UnfinishedUploads(s_root->path()).empty(); };
    ASSERT_TRUE(WaitFor(receiving, 30s, 20ms)) << "the upload never started";

    const AppRun run = HandOverFrom(sender.path(), {"t2-late.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(StoredIn(*s_server, "t2-").empty()) << "the upload had ended before the hand-over was answered";

    EXPECT_EQ(UploadAndCollect("t2-", 2), (std::vector<std::string>{"t2-big.bin", "t2-late.txt"}));
    EXPECT_EQ(fs::file_size(*s_root / "Demo/t2-big.bin"), std::uintmax_t(1) << 30);
    EXPECT_EQ(ReadFile(*s_root / "Demo/t2-late.txt"), "late");
    std::ifstream in(*s_root / "Demo/t2-big.bin", std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    EXPECT_EQ(std::string(head, 4), "head");
}

TEST_F(HandOver, ATopicInOtherLetterCaseIsRefused)
{
    for (const std::string topic : {"tarnwick", "TARNWICK", "Tarnwick "}) {
        LocalClient client(Socket());
        ASSERT_TRUE(client.Ok());
        client.Send(Connect(topic));
        EXPECT_EQ(client.Receive(1), "\x09") << topic;
        EXPECT_TRUE(client.Closed()) << topic;
    }
    LocalClient client(Socket());
    client.Send(Connect("Tarnwick"));
    EXPECT_EQ(client.Receive(1), "\x0a");
}

TEST_F(HandOver, EveryDataFormatGetsTheSameAnswer)
{
    // The toolkit would measure an answer by the format asked for: nothing at all for
    // most formats, wide characters for wide text. Every request gets the 8 bytes.
    LocalClient client(Socket());
    client.Send(Connect("Tarnwick"));
    EXPECT_EQ(client.Receive(1), "\x0a");
    for (const int format : {1, 0, 2, 13, 17, 18, 20, 255}) {
        client.Send("\x02" + Text("/t4-format") + char(format));
        EXPECT_EQ(client.Receive(kSuccessReply.size()), kSuccessReply) << format;
    }
}

TEST_F(HandOver, ItemsAreTheirBytesAndAnEmptyOrOverlongOneIsRefusedWithALogLine)
{
    TempDir sender("brm-ho-sender");
    // Names that are not UTF-8, as another program sends them: the raw bytes.
    const std::vector<std::string> names = {"t5-\xff\xfe.txt", "t5-caf\xe9.txt", "t5-\xc3\xbc.txt"};
    for (const std::string& name : names)
        WriteFile(sender / name, "content of " + name);
    const std::string home = s_home->path();
    const size_t emptyBefore = CountLines(home, "A handed-over path was refused: it is empty.");
    const std::string tooLong =
        "A handed-over path was refused: it is 4096 bytes long, and a path has at most 4095 bytes.";
    const size_t longBefore = CountLines(home, tooLong);

    LocalClient client(Socket());
    client.Send(Connect("Tarnwick"));
    EXPECT_EQ(client.Receive(1), "\x0a");
    client.Send(Request(sender / names[0]));
    EXPECT_EQ(client.Receive(kSuccessReply.size()), kSuccessReply);
    // Refused with the failure code; the connection stays open for the next request.
    client.Send(Request(""));
    EXPECT_EQ(client.Receive(1), "\x09");
    client.Send(Request("/" + std::string(4095, 'p')));
    EXPECT_EQ(client.Receive(1), "\x09");
    // The longest path there can be is a path like any other (listed as "Error").
    client.Send(Request("/" + std::string(4094, 'p')));
    EXPECT_EQ(client.Receive(kSuccessReply.size()), kSuccessReply);
    for (size_t i = 1; i < names.size(); ++i) {
        client.Send(Request(sender / names[i]));
        EXPECT_EQ(client.Receive(kSuccessReply.size()), kSuccessReply) << i;
    }
    EXPECT_TRUE(WaitFor([&] { return CountLines(home, tooLong) == longBefore + 1; }, 10s));
    EXPECT_EQ(CountLines(home, "A handed-over path was refused: it is empty."), emptyBefore + 1);

    EXPECT_EQ(UploadAndCollect("t5-", names.size()), names);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(*s_root / ("Demo/" + name)), "content of " + name);
}

TEST_F(HandOver, HostileInputLeavesTheServiceAnswering)
{
    // Held open for the whole case: one that sends nothing, one that stops half way
    // into a request.
    LocalClient silent(Socket());
    LocalClient halfway(Socket());
    ASSERT_TRUE(silent.Ok() && halfway.Ok());
    halfway.Send(Connect("Tarnwick"));
    EXPECT_EQ(halfway.Receive(1), "\x0a");
    halfway.Send("\x02" + Le32(100) + "/only/part");

    const std::string connected = Connect("Tarnwick");
    // Malformed or out of bounds: each is refused with the failure code, or the
    // connection ends.
    const std::vector<std::pair<const char*, std::string>> malformed = {
        {"unknown code", std::string("\x63", 1)},
        {"request before connect", Request("/etc/hostname")},
        {"topic of 4 GiB", "\x0a" + Le32(0xffffffffu) + "Tarn"},
        {"topic longer than any path", "\x0a" + Le32((1u << 20) + 1)},
        {"item of 4 GiB", connected + "\x02" + Le32(0xfffffff0u) + "/etc"},
        {"execute beyond the connection's buffer", connected + "\x01\x01" + Le32(10000) + std::string(10000, 'x')},
        {"poke of 4 GiB", connected + "\x03" + Text("item") + "\x01" + Le32(0xffffffffu)},
        {"a second connect", connected + connected},
        {"zero code", connected + std::string("\0\0\0\0", 4)},
    };
    for (const auto& entry : malformed) {
        LocalClient client(Socket());
        ASSERT_TRUE(client.Ok()) << entry.first;
        client.Send(entry.second);
        const std::string answer = client.Receive(2, 5s);
        EXPECT_TRUE(answer == "\x09" || answer == "\x0a\x09") << entry.first << ": " << answer.size();
        EXPECT_TRUE(client.Closed()) << entry.first;
    }
    // Truncated messages from clients that then go away, and random bytes.
    const std::string full = connected + Request("/t3-never");
    for (size_t cut = 1; cut < full.size(); ++cut) {
        LocalClient client(Socket());
        client.Send(full.substr(0, cut));
    }
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        LocalClient client(Socket());
        std::string bytes(random() % 64 + 1, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        if (i % 2)
            bytes = connected + bytes;  // past the connect, into the requests
        client.Send(bytes);
    }

    // An item of a megabyte is no path: refused at once, and the connection still
    // answers.
    {
        LocalClient client(Socket());
        client.Send(connected + Request("/" + std::string((1 << 20) - 1, 'p')) + Request("/t3-x"));
        EXPECT_EQ(client.Receive(1), "\x0a");
        EXPECT_EQ(client.Receive(1 + kSuccessReply.size()), "\x09" + kSuccessReply);
    }

    // And the next good hand-over is answered, while the two held clients still wait.
    TempDir sender("brm-ho-sender");
    WriteFile(sender / "t3-after.txt", "after");
    const AppRun run = HandOverFrom(sender.path(), {"t3-after.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(UploadAndCollect("t3-", 1), std::vector<std::string>{"t3-after.txt"});
    EXPECT_TRUE(s_app->Running());
    // The held clients are let go in the end rather than keeping their places for ever.
    EXPECT_TRUE(silent.Closed(30s));
    EXPECT_TRUE(halfway.Closed(30s));
}

TEST_F(HandOver, TheSocketAndItsFolderAreThisUsersAlone)
{
    const std::string dir = *s_home / "run";
    for (const std::string& path : {dir, Socket()}) {
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, ::geteuid()) << path;
        EXPECT_EQ(st.st_mode & 077, 0u) << path;
        EXPECT_TRUE(path == dir ? S_ISDIR(st.st_mode) : S_ISSOCK(st.st_mode)) << path;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to try the socket as another user";
    // Another user's connection attempt: refused by the system before it reaches us.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, Socket().c_str(), sizeof addr.sun_path - 1);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
}

// Cases with an uploader of their own.
class HandOverAlone : public ::testing::Test {
protected:
    TempDir m_home{"brm-ho-home"};
    TempDir m_root{"brm-ho-root"};
    TempDir m_sender{"brm-ho-sender"};
    TrialServer m_server{TrialServer::Options(m_root.path())};
};

TEST_F(HandOverAlone, WithNoInstanceRunningTheSecondStartIsTheFirst)
{
    // A socket left behind by a crash is in the way and is replaced.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ::mkdir((m_home / "run").c_str(), 0700);
        std::strncpy(addr.sun_path, (m_home / "run/Brindlemoor-4242").c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    WriteFile(m_sender / "first.txt", "1");
    WriteFile(m_sender / "second.txt", "2");
    AppProcess app(m_home.path(), {m_sender / "first.txt"}, m_server.port());
    ASSERT_FALSE(app.Window().empty()) << "the start found no instance and yet shows no window";
    const AppRun run = RunApp(m_home.path(), m_sender.path(), {"second.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    app.Key("F2");
    ASSERT_TRUE(WaitFor([&] { return StoredIn(m_server).size() >= 2; }, 60s, 100ms));
    EXPECT_EQ(StoredIn(m_server), (std::vector<std::string>{"first.txt", "second.txt"}));
}

TEST_F(HandOverAlone, AnUnreachableServiceIsReportedWithThePathsNotHandedOver)
{
    AppProcess app(m_home.path(), {}, m_server.port());
    ASSERT_FALSE(app.Window().empty());
    ASSERT_TRUE(fs::remove(m_home / "run/Brindlemoor-4242"));
    const AppRun run = RunApp(m_home.path(), m_sender.path(), {"one.txt", "/tmp/two words.txt"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "brmclient: the running uploader could not be reached; not handed over: \"" +
                              (m_sender / "one.txt") + "\" \"/tmp/two words.txt\"\n");
    EXPECT_EQ(AppWindows().size(), 1u);
    EXPECT_TRUE(app.Running());
}

TEST_F(HandOverAlone, TheFallbackFolderIsUsedOnlyWhenItIsTheUsersOwnAndPrivate)
{
    // Without a runtime folder from the session, the folder brmclient-<uid> in the
    // temporary folder is made, or used when it is a real, private folder of ours.
    enum class Planted { Nothing, Link, OtherOwner, OpenToOthers };
    for (Planted planted : {Planted::Nothing, Planted::Link, Planted::OtherOwner, Planted::OpenToOthers}) {
        if (planted == Planted::OtherOwner && ::geteuid() != 0)
            continue;
        TempDir home("brm-ho-home"), tmp("brm-ho-tmp");
        const std::string fallback = tmp / ("brmclient-" + std::to_string(::geteuid()));
        const std::string target = tmp / "target";
        fs::create_directories(target);
        fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
        if (planted == Planted::Link)
            fs::create_directory_symlink(target, fallback);
        if (planted == Planted::OtherOwner) {
            fs::create_directories(fallback);
            fs::permissions(fallback, fs::perms::owner_all, fs::perm_options::replace);
            ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        }
        if (planted == Planted::OpenToOthers) {
            fs::create_directories(fallback);
            fs::permissions(fallback, fs::perms::all, fs::perm_options::replace);
        }
        const Poco::Process::Env env = {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp.path()}};
        AppProcess app(home.path(), {}, m_server.port(), {}, env);
        const int name = static_cast<int>(planted);
        ASSERT_FALSE(app.Window().empty()) << "start-up did not go on: " << name;
        const AppRun run = RunApp(home.path(), m_sender.path(), {"a.txt"}, env);
        if (planted == Planted::Nothing) {
            EXPECT_EQ(run.exitCode, 0) << run.errors;
            EXPECT_TRUE(fs::is_socket(fallback + "/Brindlemoor-4242"));
            EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
        } else {
            EXPECT_EQ(run.exitCode, 1) << name;
            EXPECT_TRUE(fs::is_empty(target)) << name;
            EXPECT_FALSE(fs::exists(fallback + "/Brindlemoor-4242")) << name;
            const std::string line = "Unable to open the hand-over channel " + fallback +
                                     ". Reason: there is no private folder for it: $XDG_RUNTIME_DIR is not set or not "
                                     "a private folder of this user, and this folder is not one either. Other "
                                     "programs cannot add paths to this window.";
            EXPECT_TRUE(WaitFor([&] { return CountLines(home.path(), line) == 1; }, 10s)) << name;
        }
        EXPECT_EQ(AppWindows().size(), 1u) << name;
    }
}

TEST_F(HandOverAlone, AFileOfTheUsersAtTheSocketPathIsKeptAndTheLogSaysWhy)
{
    fs::create_directories(m_home / "run");
    fs::permissions(m_home / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string socket = m_home / "run/Brindlemoor-4242";
    WriteFile(socket, "the user's notes");
    AppProcess app(m_home.path(), {}, m_server.port());
    ASSERT_FALSE(app.Window().empty());
    const std::string line = "Unable to open the hand-over channel " + socket +
                             ". Reason: something that is not a socket is in its place; it was left as it is. "
                             "Other programs cannot add paths to this window.";
    EXPECT_TRUE(WaitFor([&] { return CountLines(m_home.path(), line) == 1; }, 10s));
    EXPECT_EQ(ReadFile(socket), "the user's notes");
    // A second start finds no channel and says so.
    const AppRun run = RunApp(m_home.path(), m_sender.path(), {"a.txt"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(AppWindows().size(), 1u);
}

TEST_F(HandOverAlone, ARuntimeFolderTooDeepForTheSocketGivesWayToThePrivateTemporaryOne)
{
    TempDir tmp("brm-ho-tmp");
    // A private session folder whose socket path would pass the system's limit.
    const std::string deep = m_home / std::string(110, 'r');
    fs::create_directories(deep);
    fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
    const Poco::Process::Env env = {{"XDG_RUNTIME_DIR", deep}, {"TMPDIR", tmp.path()}};
    WriteFile(m_sender / "deep.txt", "deep");
    AppProcess app(m_home.path(), {}, m_server.port(), {}, env);
    ASSERT_FALSE(app.Window().empty());
    const std::string fallback = tmp / ("brmclient-" + std::to_string(::geteuid()));
    ASSERT_TRUE(WaitFor([&] { return fs::is_socket(fallback + "/Brindlemoor-4242"); }, 10s));
    const AppRun run = RunApp(m_home.path(), m_sender.path(), {"deep.txt"}, env);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(AppWindows().size(), 1u);
    app.Key("F2");
    ASSERT_TRUE(WaitFor([&] { return !StoredIn(m_server).empty(); }, 60s, 100ms));
    EXPECT_EQ(StoredIn(m_server), std::vector<std::string>{"deep.txt"});
}

TEST_F(HandOverAlone, PathsAreTheBytesTheSystemGaveWhateverTheLocale)
{
    // Names that are not UTF-8 (bytes ff fe, Latin-1 e9) and a UTF-8 one, under the C
    // locale: on the command line and handed over, each is listed and uploaded under
    // its real name.
    const std::vector<std::string> names = {"\xff\xfe", "caf\xe9",
                                            "\xc3\xbc"
                                            "ber"};
    for (const std::string& name : names)
        WriteFile(m_sender / name, "content of " + name);
    WriteFile(m_sender / "late-\xe9.txt", "late");
    const Poco::Process::Env env = {{"LANG", "C"}, {"LC_ALL", "C"}};
    std::vector<std::string> args;
    for (const std::string& name : names)
        args.push_back(m_sender / name);
    AppProcess app(m_home.path(), args, m_server.port(), {}, env);
    ASSERT_FALSE(app.Window().empty());
    const AppRun run = RunApp(m_home.path(), m_sender.path(), {"late-\xe9.txt"}, env);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    app.Key("F2");
    std::vector<std::string> expected = names;
    expected.push_back("late-\xe9.txt");
    ASSERT_TRUE(WaitFor([&] { return StoredIn(m_server).size() >= expected.size(); }, 60s, 100ms))
        << StoredIn(m_server).size();
    EXPECT_EQ(StoredIn(m_server), expected);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(m_root / ("Demo/" + name)), "content of " + name);
}

TEST_F(HandOverAlone, AFloodOfRequestsLeavesTheWindowAnsweringAndEveryRequestAnswered)
{
    // 100,000 requests written at once, their answers read only after the window has
    // been tried: paths that name nothing (listed as "Error"), three files spread over
    // them, and a few empty items (refused, with a line each).
    const size_t total = 100000;
    const std::vector<std::string> files = {"flood-first.txt", "flood-middle.txt", "flood-last.txt"};
    for (const std::string& name : files)
        WriteFile(m_sender / name, name);
    std::string burst = Connect("Tarnwick");
    std::string expected = "\x0a";
    size_t empties = 0;
    for (size_t i = 0; i < total; ++i) {
        std::string path = "/nonexistent-flood/" + std::to_string(i);
        if (i == 0 || i == total / 2 || i == total - 1)
            path = m_sender / files[i == 0 ? 0 : i == total / 2 ? 1 : 2];
        else if (i % 25000 == 777)
            path.clear();
        burst += Request(path);
        expected += path.empty() ? "\x09" : kSuccessReply;
        empties += path.empty() ? 1 : 0;
    }
    AppProcess app(m_home.path(), {}, m_server.port());
    ASSERT_FALSE(app.Window().empty());
    LocalClient client(m_home / "run/Brindlemoor-4242");
    ASSERT_TRUE(client.Ok());
    Flooder writer(client, burst);
    EXPECT_TRUE(WindowAnswersAKey(app, m_home.path())) << "while the burst was being written";

    const std::string answers = client.Receive(expected.size(), 120s);
    EXPECT_EQ(answers.size(), expected.size());
    EXPECT_EQ(FirstDifference(answers, expected), std::string::npos);
    EXPECT_TRUE(writer.Ended(10s)) << "the burst was not taken whole";
    EXPECT_TRUE(WindowAnswersAKey(app, m_home.path())) << "after the burst";
    EXPECT_TRUE(WaitFor(
        [&] { return CountLines(m_home.path(), "A handed-over path was refused: it is empty.") == empties; }, 10s));

    // Listed, all the way to the last request: the files go in the order they came.
    app.Key("F2");
    EXPECT_TRUE(WaitFor([&] { return StoredIn(m_server).size() >= files.size(); }, 60s, 100ms));
    EXPECT_EQ(StoredIn(m_server), files);
    EXPECT_TRUE(app.Running());
}

TEST_F(HandOverAlone, AProgramThatNeverReadsIsCutOffWithoutCostingAnotherItsRequests)
{
    // One program writes the same request over and over and reads nothing, not even
    // the answer to its connect; a second start hands 2,000 paths over meanwhile,
    // three of them files.
    WriteFile(m_sender / "never-read.txt", "n");
    std::vector<std::string> paths;
    std::vector<std::string> files;
    for (size_t i = 0; i < 2000; ++i) {
        if (i == 0 || i == 1000 || i == 1999) {
            files.push_back("reader-" + std::to_string(i) + ".txt");
            WriteFile(m_sender / files.back(), files.back());
            paths.push_back(files.back());
        } else {
            paths.push_back("reader-missing-" + std::to_string(i));
        }
    }
    AppProcess app(m_home.path(), {}, m_server.port());
    ASSERT_FALSE(app.Window().empty());
    LocalClient greedy(m_home / "run/Brindlemoor-4242");
    ASSERT_TRUE(greedy.Ok());
    ASSERT_TRUE(greedy.Send(Connect("Tarnwick")));
    const size_t most = 20000000;
    Flooder flood(greedy, Request(m_sender / "never-read.txt"), most);
    ASSERT_TRUE(WaitFor([&] { return flood.Sent() >= 20000; }, 30s));

    const AppRun run = RunApp(m_home.path(), m_sender.path(), paths);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(WindowAnswersAKey(app, m_home.path()));
    ASSERT_TRUE(flood.Ended(120s)) << "not cut off after " << flood.Sent() << " requests";

    // One line says after how many of its requests; all of those were taken.
    const std::regex cutOff("A program handing paths over was cut off after ([0-9]+) path\\(s\\): it did not read the "
                            "answers\\. Paths it sent after those were not taken\\.");
    std::string line;
    EXPECT_TRUE(WaitFor([&] { return !(line = LineMatching(m_home.path(), cutOff)).empty(); }, 10s));
    std::smatch taken;
    if (std::regex_match(line, taken, cutOff)) {
        EXPECT_GT(std::stoull(taken[1]), 0u);
        EXPECT_LE(std::stoull(taken[1]), flood.Sent());
    }
    EXPECT_TRUE(WindowAnswersAKey(app, m_home.path()));

    app.Key("F2");
    std::vector<std::string> expected = {"never-read.txt"};
    expected.insert(expected.end(), files.begin(), files.end());
    EXPECT_TRUE(WaitFor([&] { return StoredIn(m_server).size() >= expected.size(); }, 60s, 100ms));
    EXPECT_EQ(StoredIn(m_server), expected);
}

}  // namespace
