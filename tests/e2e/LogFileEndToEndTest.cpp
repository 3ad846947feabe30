// The real build/brmclient with a log file it cannot add to: the file may not grow
// (the process's file-size limit, as `ulimit -f` sets it, stands in for a full disk).
// The program goes on, the user's history is kept whole, and once the file can grow
// again the log says so.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The position of the process's open descriptor on `path`, or -1: a write that went
// in part and was taken back leaves the position past the file's end.
long long PositionOn(int pid, const std::string& path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) != path)
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        long long pos = -1;
        while (info >> key)
            if (key == "pos:" && info >> pos)
                return pos;
    }
    return -1;
}

TEST(LogFileEndToEnd, AFileThatCannotGrowKeepsItsHistoryAndTheLogSaysWhenItCanAgain)
{
    TempDir home("brm-log-home");
    const std::string dir = home / ".local/state/Brindlemoor";
    const std::string log = dir + "/upload.log";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    std::string history;
    for (int i = 0; i < 200; ++i)
        history += "2026-01-01 [10:00:00]: Completed file upload: /home/u/old-" + std::to_string(i) + "\n";
    WriteFile(log, history);
    for (int i = 0; i < 5; ++i)
        WriteFile(log + "." + std::to_string(i), "older " + std::to_string(i) + "\n");

    // One byte of room: the first batch goes in part and is taken back. Only the soft
    // limit is set, so that it can be lifted again as any user.
    rlimit fileSize{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    if (fileSize.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "the hard limit on file sizes is not unlimited, so a lowered one cannot be lifted";
    const std::string limit = "--fsize=" + std::to_string(history.size() + 1) + ":";
    AppProcess app(home.path(), {}, 0, {"/usr/bin/prlimit", limit, "--"});
    ASSERT_FALSE(app.Window().empty()) << "no window";
    app.Key("F2");  // the list is empty: "No files to upload."
    ASSERT_TRUE(
        WaitFor([&] { return PositionOn(app.Pid(), log) == static_cast<long long>(history.size() + 1); }, 20s, 20ms))
        << "no write was tried";
    EXPECT_TRUE(app.Running()) << "ended by the file-size limit";
    EXPECT_EQ(ReadFile(log), history);

    // Room again.
    RunCommand("/usr/bin/prlimit", {"--pid", std::to_string(app.Pid()), "--fsize=unlimited:"});
    app.Key("F2");
    const std::string again = "]: Log lines are being kept in the log file " + log + " again.\n";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(again) != std::string::npos; }, 20s, 20ms))
        << ReadFile(log).substr(history.size());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("]: No files to upload.\n") != std::string::npos; }, 20s));
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.substr(0, history.size()), history);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadFile(log + "." + std::to_string(i)), "older " + std::to_string(i) + "\n") << i;
    EXPECT_FALSE(fs::exists(log + ".5"));
    EXPECT_TRUE(app.Running());
}

}  // namespace
