// The real program as a user starts it: paths on the command line, a second start,
// a second user. What the list holds is seen where it matters, on the server after
// Upload Now (F2).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

    TrialServer::Options options;
    options.root = root.path();
    TrialServer server(options);
    AppProcess app(home.path(), {"notes.txt", "photos", "missing.txt", "-z.txt", "notes.txt"}, server.port());
    const std::string window = app.Window();
    ASSERT_FALSE(window.empty()) << "no window";
    // Listed but not started: nothing arrives until Upload Now.
    EXPECT_TRUE(Arrived(root / "Demo").empty());
    app.Key("F2");
    ASSERT_TRUE(WaitFor([&] { return Arrived(root / "Demo").size() >= expected.size(); }, 60s))
        << Arrived(root / "Demo").size() << " arrived";
    // A run goes from one file to the next at once: a second upload of the duplicate
    // (it would show in the server's log) or of the missing path would come within
    // moments. After that the server holds exactly what it should, each sent once, in
    // the order the paths were given.
    EXPECT_FALSE(WaitFor([&] { return Arrived(root / "Demo").size() > expected.size(); }, 3s));
    std::vector<std::string> stored;
    for (const std::string& name : expected)
        stored.push_back("Demo/" + name);
    EXPECT_EQ(server.Stored(), stored);
    std::vector<std::string> held = Arrived(root / "Demo");
    std::sort(held.begin(), held.end());
    std::vector<std::string> wanted = expected;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(held, wanted);
    EXPECT_FALSE(fs::exists(root / "Demo/missing.txt"));
    EXPECT_TRUE(app.Running());
}

TEST(AppEndToEnd, ASecondStartWithoutPathsEndsAtOnceAndTheFirstIsUnchanged)
{
    TempDir home("brm-app-home"), root("brm-app-root");
    WriteFile(home / "first.txt", "1");
    TrialServer::Options options;
    options.root = root.path();
    TrialServer server(options);
    AppProcess first(home.path(), {"first.txt"}, server.port());
    const std::string window = first.Window();
    ASSERT_FALSE(window.empty());

    AppProcess second(home.path(), {}, server.port());
    ASSERT_TRUE(WaitFor([&] { return !second.Running(); }, 10s)) << "the second instance keeps running";
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(AppWindows().size(), 1u);
    EXPECT_TRUE(first.Running());

    // The first instance still holds only its own path.
    first.Key("F2");
    ASSERT_TRUE(WaitFor([&] { return !Arrived(root / "Demo").empty(); }, 30s));
    EXPECT_FALSE(WaitFor([&] { return Arrived(root / "Demo").size() > 1; }, 5s));
    EXPECT_EQ(Arrived(root / "Demo"), std::vector<std::string>{"first.txt"});
}

TEST(AppEndToEnd, TwoUsersEachRunOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a program as a second user";
    // One home and working folder for both, so only the login name in the instance
    // name and each user's own runtime folder keep them apart. The other user (nobody)
    // keeps its settings in a folder of its own and needs a way into the display.
    TempDir shared("brm-app-home"), theirs("brm-app-other");
    fs::permissions(shared.path(), fs::perms::all);
    fs::permissions(theirs.path(), fs::perms::all);
    fs::create_directories(theirs / "run");
    ASSERT_EQ(chown((theirs / "run").c_str(), 65534, 65534), 0);
    fs::permissions(theirs / "run", fs::perms::owner_all);
    std::vector<std::string> runAs = {"/usr/bin/setpriv",
                                      "--reuid=65534",
                                      "--regid=65534",
                                      "--clear-groups",
                                      "--",
                                      "/usr/bin/env",
                                      "XDG_CONFIG_HOME=" + (theirs / "config"),
                                      "XDG_DATA_HOME=" + (theirs / "data"),
                                      "XDG_RUNTIME_DIR=" + (theirs / "run")};
    const char* xauth = std::getenv("XAUTHORITY");
    if (xauth && *xauth) {
        fs::copy_file(xauth, theirs / "xauth");
        fs::permissions(theirs / "xauth", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        runAs.push_back("XAUTHORITY=" + (theirs / "xauth"));
    }
    AppProcess me(shared.path(), {});
    ASSERT_FALSE(me.Window().empty());
    AppProcess other(shared.path(), {}, 0, runAs);
    EXPECT_TRUE(WaitFor([] { return AppWindows().size() == 2; }, 60s, 100ms))
        << "the other user's instance shows no window";
    EXPECT_TRUE(me.Running());
    EXPECT_TRUE(other.Running());
    // Each holds its own lock in its own runtime folder, named with its login name;
    // the home folder holds none.
    EXPECT_TRUE(fs::exists(shared / "run/Brindlemoor-root"));
    const passwd* nobody = getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    EXPECT_TRUE(fs::exists(theirs / (std::string("run/Brindlemoor-") + nobody->pw_name)));
    for (const auto& entry : fs::directory_iterator(shared.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("Brindlemoor", 0), std::string::npos) << entry.path();
}

// A check the toolkit finds failed, in the running program, on the main thread and on
// another: one line in the activity log for each place, no dialog, and the window
// goes on answering keys.
TEST(AppEndToEnd, AFailedCheckOfTheToolkitIsALogLineAndNoDialog)
{
    TempDir home("brm-app-home");
    AppProcess app(home.path(), {}, 0, {},
                   {{"LD_PRELOAD", BuildDir() + "/brm-check-trigger.so"}, {"XDG_STATE_HOME", home / "state"}});
    ASSERT_FALSE(app.Window().empty()) << "no window";
    const std::string logFile = home / "state/Brindlemoor/upload.log";
    const std::regex failed(
        R"(\]: Internal check failed; the program goes on: "[^"]+"( \([^)]*\))? in \w+\(\) at [^ ]*fileconf\.cpp:\d+\n)");
    std::string log;
    const auto failures = [&] {
        log = ReadFile(logFile);
        return std::distance(std::sregex_iterator(log.begin(), log.end(), failed), std::sregex_iterator());
    };
    // Once the loop runs the checks fail; their lines reach the file at once.
    EXPECT_TRUE(WaitFor([&] { return failures() == 2; }, 20s, 100ms)) << log;
    // The one that failed twice is told once.
    EXPECT_FALSE(WaitFor([&] { return failures() > 2; }, 2s, 100ms)) << log;

    // No window but the main one, and it answers: Upload Now on an empty list says so.
    const std::string windows =
        RunCommand("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(app.Pid()), "--name", "."});
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;
    app.Key("F2");
    EXPECT_TRUE(
        WaitFor([&] { return ReadFile(logFile).find("]: No files to upload.\n") != std::string::npos; }, 20s, 100ms))
        << ReadFile(logFile);
    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 20s));
    EXPECT_EQ(app.ExitCode(), 0);
}

}  // namespace
