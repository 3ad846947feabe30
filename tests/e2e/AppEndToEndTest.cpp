// The real program as a user starts it: paths on the command line, a second start,
// a second user. What the list holds is seen where it matters, on the server after
// Upload Now (F2).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kTitle = "^Velmor Brindlemoor Uploader$";

std::string Run(const std::string& command, const std::vector<std::string>& args)
{
    Poco::Pipe out;
    Poco::ProcessHandle handle = Poco::Process::launch(command, args, nullptr, &out, nullptr);
    Poco::PipeInputStream in(out);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    handle.wait();
    return text;
}

std::vector<std::string> Windows()
{
    std::vector<std::string> ids;
    std::string text = Run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", kTitle});
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        ids.push_back(text.substr(start, end - start));
    return ids;
}

// The uploader as a child process, with its own home (where its instance lock and
// its settings live) and working directory.
class Uploader {
public:
    Uploader(const std::string& home, const std::vector<std::string>& paths, int port = 0,
             const std::vector<std::string>& runAs = {})
    {
        if (port)
            WriteFile(home + "/config/Brindlemoor.conf",
                      "[Network]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                          "\nHTTPS=0\n[User]\nUser=demo\nPassword=s3cret\nShare=Demo\n");
        Poco::Process::Env env;
        env["HOME"] = home;
        env["XDG_CONFIG_HOME"] = home + "/config";
        env["XDG_DATA_HOME"] = home + "/data";
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
        env["NO_AT_BRIDGE"] = "1";
        std::string command = BuildDir() + "/brmclient";
        std::vector<std::string> args = paths;
        if (!runAs.empty()) {
            args.insert(args.begin(), command);
            args.insert(args.begin(), runAs.begin() + 1, runAs.end());
            command = runAs.front();
        }
        m_handle = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch(command, args, home, nullptr, nullptr, nullptr, env));
    }
    ~Uploader()
    {
        if (Running()) {
            Poco::Process::kill(*m_handle);
            m_handle->wait();
        }
    }
    // An ended child stays a zombie until reaped, and a zombie still "exists": ask
    // waitpid, not kill(pid, 0).
    bool Running()
    {
        if (m_exited)
            return false;
        const int rc = m_handle->tryWait();
        if (rc == -1)
            return true;
        m_exited = true;
        m_exitCode = rc;
        return false;
    }
    int Wait() { return m_exited ? m_exitCode : m_handle->wait(); }
    int Pid() const { return m_handle->id(); }

    // Waits for this process's window; empty when none shows up.
    std::string Window(std::chrono::milliseconds timeout = 20s)
    {
        std::string id;
        WaitFor([&] {
            std::string text =
                Run("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(Pid()), "--name", kTitle});
            id = text.substr(0, text.find('\n'));
            return !id.empty();
        }, timeout);
        return id;
    }

    void Key(const std::string& window, const std::string& keys)
    {
        Run("/usr/bin/xdotool", {"windowfocus", "--sync", window});
        Run("/usr/bin/xdotool", {"key", "--clearmodifiers", keys});
    }

private:
    std::unique_ptr<Poco::ProcessHandle> m_handle;
    bool m_exited = false;
    int m_exitCode = 0;
};

// Files below `dir` in the order a depth-first walk of the listings meets them.
void ListingOrder(const std::string& dir, const std::string& prefix, std::vector<std::string>& out)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = prefix + entry.path().filename().string();
        if (entry.is_directory())
            ListingOrder(entry.path().string(), name + "/", out);
        else
            out.push_back(name);
    }
}

// Files that arrived in the share, oldest first (one upload a tick, ticks 2 s apart).
std::vector<std::string> Arrived(const std::string& share)
{
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    std::error_code ec;
    if (!fs::exists(share, ec))
        return {};
    for (const auto& entry : fs::recursive_directory_iterator(share, ec))
        if (entry.is_regular_file(ec))
            files.emplace_back(entry.last_write_time(ec), fs::relative(entry.path(), share).string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.second);
    return names;
}

TEST(AppEndToEnd, CommandLinePathsAreListedInOrderAsTyped)
{
    TempDir home("brm-app-home"), root("brm-app-root");
    // Relative paths, resolved against the working directory (the home here).
    WriteFile(home / "notes.txt", "notes");
    WriteFile(home / "photos/a.jpg", "a");
    WriteFile(home / "photos/2009/b.jpg", "b");
    WriteFile(home / "photos/.hidden", "h");
    fs::create_directories(home / "photos/empty");
    WriteFile(home / "-z.txt", "an argument that looks like an option is a path");

    std::vector<std::string> expected = {"notes.txt"};
    ListingOrder(home / "photos", "photos/", expected);
    expected.push_back("-z.txt");

    TrialServerProcess::Options options;
    options.root = root.path();
    TrialServerProcess server(options);
    Uploader app(home.path(), {"notes.txt", "photos", "missing.txt", "-z.txt", "notes.txt"}, server.port());
    const std::string window = app.Window();
    ASSERT_FALSE(window.empty()) << "no window";
    // Listed but not started: nothing arrives until Upload Now.
    EXPECT_TRUE(Arrived(root / "Demo").empty());
    app.Key(window, "F2");
    ASSERT_TRUE(WaitFor([&] { return Arrived(root / "Demo").size() >= expected.size(); }, 60s))
        << Arrived(root / "Demo").size() << " arrived";
    EXPECT_EQ(Arrived(root / "Demo"), expected);
    // The missing path was listed as an error and never sent; the duplicate only once.
    EXPECT_FALSE(fs::exists(root / "Demo/missing.txt"));
    EXPECT_TRUE(app.Running());
}

TEST(AppEndToEnd, ASecondStartBySameUserEndsAtOnceAndTheFirstIsUnchanged)
{
    TempDir home("brm-app-home"), root("brm-app-root");
    WriteFile(home / "first.txt", "1");
    WriteFile(home / "second.txt", "2");
    TrialServerProcess::Options options;
    options.root = root.path();
    TrialServerProcess server(options);
    Uploader first(home.path(), {"first.txt"}, server.port());
    const std::string window = first.Window();
    ASSERT_FALSE(window.empty());

    Uploader second(home.path(), {"second.txt"}, server.port());
    ASSERT_TRUE(WaitFor([&] { return !second.Running(); }, 10s)) << "the second instance keeps running";
    EXPECT_NE(second.Wait(), 0);
    EXPECT_EQ(Windows().size(), 1u);
    EXPECT_TRUE(first.Running());

    // The first instance still holds only its own path.
    first.Key(window, "F2");
    ASSERT_TRUE(WaitFor([&] { return !Arrived(root / "Demo").empty(); }, 30s));
    EXPECT_FALSE(WaitFor([&] { return Arrived(root / "Demo").size() > 1; }, 5s));
    EXPECT_EQ(Arrived(root / "Demo"), std::vector<std::string>{"first.txt"});
}

TEST(AppEndToEnd, TwoUsersEachRunOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a program as a second user";
    // One home for both, so both instance locks lie side by side: only the login name
    // in the instance name keeps them apart. The other user (nobody) keeps its
    // settings in a folder of its own and needs a way into the display.
    TempDir shared("brm-app-home"), theirs("brm-app-other");
    fs::permissions(shared.path(), fs::perms::all);
    fs::permissions(theirs.path(), fs::perms::all);
    std::vector<std::string> runAs = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                      "/usr/bin/env", "XDG_CONFIG_HOME=" + (theirs / "config"),
                                      "XDG_DATA_HOME=" + (theirs / "data")};
    const char* xauth = std::getenv("XAUTHORITY");
    if (xauth && *xauth) {
        fs::copy_file(xauth, theirs / "xauth");
        fs::permissions(theirs / "xauth", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        runAs.push_back("XAUTHORITY=" + (theirs / "xauth"));
    }
    Uploader me(shared.path(), {});
    ASSERT_FALSE(me.Window().empty());
    Uploader other(shared.path(), {}, 0, runAs);
    EXPECT_TRUE(WaitFor([] { return Windows().size() == 2; }, 20s)) << "the other user's instance shows no window";
    EXPECT_TRUE(me.Running());
    EXPECT_TRUE(other.Running());
    // Each holds its own lock in the shared home, named with its login name.
    for (uid_t uid : {0u, 65534u}) {
        const passwd* user = getpwuid(uid);
        ASSERT_NE(user, nullptr);
        EXPECT_TRUE(fs::exists(shared / (std::string("Brindlemoor-") + user->pw_name))) << user->pw_name;
    }
}

} // namespace
