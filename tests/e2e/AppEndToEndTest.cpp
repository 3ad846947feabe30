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

// Files that arrived in the share, oldest first (one upload a tick, ticks 2 s apart).
std::vector<std::string> Arrived(const std::string& share)
{
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    std::error_code ec;
    if (!fs::exists(share, ec))
        return {};
    for (const auto& entry : fs::recursive_directory_iterator(share, ec)) {
        // A file still arriving sits under a temporary name until it is complete.
        const std::string name = entry.path().filename().string();
        if (name.rfind(".brm-upload-", 0) == 0)
            continue;
        if (entry.is_regular_file(ec))
            files.emplace_back(entry.last_write_time(ec), fs::relative(entry.path(), share).string());
    }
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
    TrialServer::Options options;
    options.root = root.path();
    TrialServer server(options);
    AppProcess first(home.path(), {"first.txt"}, server.port());
    const std::string window = first.Window();
    ASSERT_FALSE(window.empty());

    AppProcess second(home.path(), {"second.txt"}, server.port());
    ASSERT_TRUE(WaitFor([&] { return !second.Running(); }, 10s)) << "the second instance keeps running";
    EXPECT_NE(second.Wait(), 0);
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
    AppProcess me(shared.path(), {});
    ASSERT_FALSE(me.Window().empty());
    AppProcess other(shared.path(), {}, 0, runAs);
    EXPECT_TRUE(WaitFor([] { return AppWindows().size() == 2; }, 20s, 100ms)) << "the other user's instance shows no window";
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
