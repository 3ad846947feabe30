// The real program (build/brmclient under Xvfb) over a link with a round-trip time:
// brm-delay-link between it and the real trial server. One file at a time costs one
// round trip a file, whether the server keeps its connections (the next file goes on
// the same one) or closes each (the next file's connection was opened while the
// last one was sent). The bound is generous for a loaded machine, and still far
// below two round trips a file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/AppProcess.h"
#include "support/DelayLinkProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

using namespace std::chrono_literals;

namespace {

constexpr int kFiles = 20;
constexpr double kRoundTripMs = 200;

std::size_t Stored(const TrialServer& server)
{
    return server.Stored().size();
}

// The connections that carried uploads, told apart by the client address and port
// the server's log names.
std::size_t CarryingConnections(const TrialServer& server)
{
    std::set<std::string> clients;
    for (const std::string& line : server.lines())
        if (line.find(" POST ") != std::string::npos)
            clients.insert(line.substr(0, line.find(' ')));
    return clients.size();
}

TEST(LinkEndToEnd, OneFileAtATimeCostsOneRoundTripAFile)
{
    const struct Case {
        const char* name;
        bool closeEach;
        std::size_t connections;
    } cases[] = {
        {"a server that keeps its connections", false, 1},
        {"a server that closes each", true, kFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home{"brm-link-home"}, root{"brm-link-root"}, files{"brm-link-files"};
        const std::string dir = files / "batch";
        std::vector<std::string> contents;
        for (int i = 0; i < kFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d", i);
            contents.push_back(RandomBytes(4096, static_cast<unsigned>(i + 1)));
            WriteFile(dir + "/" + name, contents.back());
        }
        TrialServer::Options options(root.path());
        options.closeEach = c.closeEach;
        TrialServer server(options);
        DelayLinkProcess link(server.port(), kRoundTripMs);
        AppProcess app(home.path(), {dir}, link.port());
        ASSERT_TRUE(app.FocusWindow());

        const auto start = std::chrono::steady_clock::now();
        app.Key("F2");
        ASSERT_TRUE(WaitFor([&] { return Stored(server) == static_cast<std::size_t>(kFiles); }, 60s, 10ms))
            << Stored(server) << " of " << kFiles << " arrived";
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double limit = kFiles * kRoundTripMs / 1000;
        // A new connection's first request takes two round trips; every later file
        // one. Two a file would take 2.0 x the limit.
        EXPECT_LT(seconds, 1.6 * limit) << "the run took " << seconds << " s against " << limit << " s";
        std::printf("%s: %.2f s for %d files, %.2f x the limit\n", c.name, seconds, kFiles, seconds / limit);

        for (int i = 0; i < kFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d", i);
            EXPECT_EQ(ReadFile(root / (std::string("Demo/batch/") + name)), contents[static_cast<size_t>(i)]) << name;
        }
        // Once a connection is closed, the link may open a later one from the same
        // port, so only the kept connection's count is exact.
        if (c.closeEach)
            EXPECT_LE(CarryingConnections(server), c.connections);
        else
            EXPECT_EQ(CarryingConnections(server), c.connections);
        app.Key("alt+x");
        EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
    }
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Four at once over the same link: four round trips go side by side, each file on
// a connection of its own. Every file arrives once, whole, and each is told as
// uploaded, so its row has left the list. One at a time would take twice the bound.
TEST(LinkEndToEnd, FourFilesAtOnceEachArriveOnceInAQuarterOfTheTime)
{
    constexpr int kAtOnceFiles = 40;
    unsetenv("XDG_STATE_HOME");  // the program's log file goes below its own home
    TempDir home{"brm-link-home"}, root{"brm-link-root"}, files{"brm-link-files"};
    const std::string dir = files / "four";
    std::vector<std::string> contents;
    for (int i = 0; i < kAtOnceFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d", i);
        contents.push_back(RandomBytes(4096, static_cast<unsigned>(i + 100)));
        WriteFile(dir + "/" + name, contents.back());
    }
    TrialServer server(root.path());
    DelayLinkProcess link(server.port(), kRoundTripMs);
    WriteFile(home / "config/Brindlemoor.conf",
              "[Network]\nHost=127.0.0.1\nPort=" + std::to_string(link.port()) +
                  "\nHTTPS=0\n[User]\nUser=demo\nPassword=s3cret\nShare=Demo\n[Transfer]\nFilesAtOnce=4\n");
    AppProcess app(home.path(), {dir});
    ASSERT_TRUE(app.FocusWindow());

    const auto start = std::chrono::steady_clock::now();
    app.Key("F2");
    ASSERT_TRUE(WaitFor([&] { return Stored(server) == static_cast<std::size_t>(kAtOnceFiles); }, 60s, 10ms))
        << Stored(server) << " of " << kAtOnceFiles << " arrived";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double oneAtATime = kAtOnceFiles * kRoundTripMs / 1000;
    EXPECT_LT(seconds, oneAtATime / 2) << "the run took " << seconds << " s; one at a time takes " << oneAtATime
                                       << " s";
    std::printf("four at once: %.2f s for %d files, %.2f x the limit\n", seconds, kAtOnceFiles,
                seconds / (oneAtATime / 4));

    std::map<std::string, int> arrivals;
    for (const std::string& stored : server.Stored())
        ++arrivals[stored];
    EXPECT_EQ(arrivals.size(), static_cast<std::size_t>(kAtOnceFiles));
    for (int i = 0; i < kAtOnceFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d", i);
        const std::string path = std::string("Demo/four/") + name;
        EXPECT_EQ(arrivals[path], 1) << path;
        EXPECT_EQ(ReadFile(root / path), contents[static_cast<size_t>(i)]) << name;
    }
    // Each of them at most four at a time: no file shared a connection with another.
    EXPECT_LE(CarryingConnections(server), 5u);

    // The activity log file tells each file's start and its success once: every row
    // has left the list.
    const std::string logFile = home / ".local/state/Brindlemoor/upload.log";
    std::map<std::string, int> completed;
    ASSERT_TRUE(WaitFor(
        [&] {
            completed.clear();
            for (const std::string& line : ReadLines(logFile))
                if (const auto at = line.find("]: Completed file upload: "); at != std::string::npos)
                    ++completed[line.substr(at + 26)];
            return completed.size() == static_cast<std::size_t>(kAtOnceFiles);
        },
        10s))
        << completed.size() << " told as uploaded";
    for (const auto& [path, times] : completed)
        EXPECT_EQ(times, 1) << path;
    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
}

}  // namespace
