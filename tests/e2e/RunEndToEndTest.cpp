// Whole runs of the real program (build/brmclient under Xvfb) against the real trial
// server: many files without idle waits, a server that goes away and comes back, and
// a refused login. What happened is read from the program's activity log file.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Files named f000.bin ... in `dir`, each of its own bytes.
std::vector<std::string> MakeFiles(const std::string& dir, int count, size_t size)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.bin", i);
        WriteFile(dir + "/" + name, RandomBytes(size, static_cast<unsigned>(i + 1)));
        names.push_back(name);
    }
    return names;
}

size_t CountIn(const std::string& dir)
{
    std::error_code ec;
    size_t n = 0;
    if (!fs::exists(dir, ec))
        return 0;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.')
            ++n;
    return n;
}

// The activity log file of a program started with this home, its lines without the
// date and time.
std::string LogFileOf(const std::string& home)
{
    return home + "/.local/state/Brindlemoor/upload.log";
}

std::vector<std::string> LogLines(const std::string& home)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(LogFileOf(home)));
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find("]: ");
        lines.push_back(start == std::string::npos ? line : line.substr(start + 3));
    }
    return lines;
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

class RunEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's log file goes below its own home.
        unsetenv("XDG_STATE_HOME");
    }
    TempDir home{"brm-run-home"}, root{"brm-run-root"}, files{"brm-run-files"};
};

TEST_F(RunEndToEnd, ThreeHundredFilesArriveByteForByteAndTheLogFileTellsEachOne)
{
    const std::string dir = files / "many";
    const auto names = MakeFiles(dir, 300, 4096);
    TrialServer server(root.path());
    AppProcess app(home.path(), {dir}, server.port());
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");
    // One file every two-second tick would take ten minutes; the deadline only
    // catches a run that waits between files.
    ASSERT_TRUE(WaitFor([&] { return CountIn(root / "Demo/many") == names.size(); }, 120s, 50ms))
        << CountIn(root / "Demo/many") << " of " << names.size() << " arrived";
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(ReadFile(root / ("Demo/many/" + names[i])), RandomBytes(4096, static_cast<unsigned>(i + 1)))
            << names[i];

    ASSERT_TRUE(WaitFor([&] { return CountStarting(LogLines(home.path()), "Completed file upload: ") == 300; }, 20s));
    const auto lines = LogLines(home.path());
    EXPECT_EQ(lines.front(), "Starting Upload. Please wait..");
    EXPECT_EQ(CountStarting(lines, "Starting File Upload: "), 300u);
    struct stat info {};
    ASSERT_EQ(::stat(LogFileOf(home.path()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home / ".local/state/Brindlemoor").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Each line carries its date.
    const std::string text = ReadFile(LogFileOf(home.path()));
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[0])) && text[4] == '-' && text[7] == '-')
        << text.substr(0, 40);

    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
    EXPECT_EQ(app.ExitCode(), 0);
}

TEST_F(RunEndToEnd, AServerThatGoesAwayAndComesBackGetsEveryFileWithoutAnyUserAction)
{
    const std::string dir = files / "outage";
    const auto names = MakeFiles(dir, 40, 256 * 1024);
    auto server = std::make_unique<TrialServer>(TrialServer::Options(root.path()));
    const int port = server->port();
    AppProcess app(home.path(), {dir}, port);
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");
    ASSERT_TRUE(WaitFor([&] { return CountIn(root / "Demo/outage") >= 5; }, 60s));

    server.reset();  // the server goes away in the middle of the run
    ASSERT_TRUE(
        WaitFor([&] { return CountStarting(LogLines(home.path()), "Server unavailable. Next try in ") >= 1; }, 30s));
    // Back while the run waits: it must try again by itself and not fail the rest.
    TrialServer::Options again(root.path());
    again.port = port;
    server = std::make_unique<TrialServer>(again);

    ASSERT_TRUE(WaitFor([&] { return CountIn(root / "Demo/outage") == names.size(); }, 120s))
        << CountIn(root / "Demo/outage") << " of " << names.size() << " arrived";
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(ReadFile(root / ("Demo/outage/" + names[i])), RandomBytes(256 * 1024, static_cast<unsigned>(i + 1)))
            << names[i];

    // Every failure was followed by a success of the same file: no item is left Failed.
    ASSERT_TRUE(WaitFor([&] { return CountStarting(LogLines(home.path()), "Completed file upload: ") == 40; }, 20s));
    const auto lines = LogLines(home.path());
    std::set<std::string> failed, completed;
    for (const std::string& line : lines) {
        if (line.rfind("Failed File Upload: ", 0) == 0)
            failed.insert(line.substr(20));
        if (line.rfind("Completed file upload: ", 0) == 0)
            completed.insert(line.substr(23));
    }
    EXPECT_FALSE(failed.empty()) << "the outage was noticed";
    for (const std::string& path : failed)
        EXPECT_TRUE(completed.count(path)) << path << " failed and was not tried again";
    EXPECT_EQ(completed.size(), 40u);
    EXPECT_GE(CountStarting(lines, "Server unavailable. Next try in 5 s, at "), 1u);
    EXPECT_EQ(CountStarting(lines, "Upload stopped:"), 0u);
}

TEST_F(RunEndToEnd, AWrongPasswordStopsTheRunAfterOneFailedItemWithAdvice)
{
    const std::string dir = files / "refused";
    MakeFiles(dir, 5, 1000);
    TrialServer::Options options(root.path());
    options.accounts = "demo:another-password:Demo\n";
    TrialServer server(options);
    AppProcess app(home.path(), {dir}, server.port());
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");
    const std::string advice =
        "Upload stopped: the server refused the user, password or share. Check them in Edit > Preferences.";
    ASSERT_TRUE(WaitFor([&] { return CountStarting(LogLines(home.path()), advice) == 1; }, 30s));
    // Stop Upload answers "No active uploads." once the run has ended: any wrong
    // further start would have been logged before that answer.
    app.Key("F3");
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto now = LogLines(home.path());
            return !now.empty() && now.back() == "No active uploads.";
        },
        30s));
    auto lines = LogLines(home.path());
    lines.pop_back();
    EXPECT_EQ(CountStarting(lines, "Starting File Upload: "), 1u) << "no other file was tried";
    EXPECT_EQ(CountStarting(lines, "Failed File Upload: "), 1u);
    EXPECT_EQ(CountStarting(lines, "Error: Invalid Credentials"), 1u);
    // The program's bus has no notification service: the line after the advice says so.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], advice);
    EXPECT_EQ(lines.back(), "Desktop notifications cannot be shown: no notification service answered.");
    EXPECT_EQ(CountIn(root / "Demo/refused"), 0u);
    EXPECT_TRUE(app.Running());
}

}  // namespace
