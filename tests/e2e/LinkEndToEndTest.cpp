// The real program (build/brmclient under Xvfb) over a link with a round-trip time:
// brm-delay-link between it and the real trial server. One file at a time costs one
// round trip a file, whether the server keeps its connections (the next file goes on
// the same one) or closes each (the next file's connection was opened while the
// last one was sent). The bound is generous for a loaded machine, and still far
// below two round trips a file.
#include <chrono>
#include <cstdio>
#include <set>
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
        EXPECT_EQ(CarryingConnections(server), c.connections);
        app.Key("alt+x");
        EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
    }
}

}  // namespace
