// The real program watching folders (real inotify on temporary folders) with the real
// trial server under Xvfb: only complete files go, each once; many files and new
// folders at once; a restart sends only what is new or changed; folders that go and
// come back, and one that cannot be read; the watcher's limit of watches with the
// scan that stands in; names the patterns leave out; Stop's rule; a file changed
// while it is being sent goes again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AppHome.h"

using namespace std::chrono_literals;

namespace {

// [Watch] for `folders`, settling after 1 s, and whatever else the test needs.
std::string WatchText(const std::vector<std::string>& folders, const std::string& more = std::string())
{
    std::string text = "[Watch]\n";
    for (size_t i = 0; i < folders.size(); ++i)
        text += "Folder" + std::to_string(i + 1) + "=" + folders[i] + "\n";
    return text + "SettleSeconds=1\n" + more;
}

// How often the server stored each path.
std::map<std::string, int> Times(const TrialServer& server)
{
    std::map<std::string, int> times;
    for (const std::string& path : server.Stored())
        ++times[path];
    return times;
}

bool HasStored(const TrialServer& server, const std::string& path)
{
    return Times(server).count(path) != 0;
}

// What the server holds at `path`, or empty while it holds nothing there.
std::string StoredBytes(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) ? ReadFile(path) : std::string();
}

void Append(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void Close(AppProcess& app)
{
    app.Key("alt+x");
    EXPECT_EQ(app.Wait(), 0);
}

}  // namespace

// A writer that writes 1 KiB every 200 ms for 5 s: its file goes once, whole, after it
// stopped. A file held open for writing, unchanged for longer than the settle time,
// goes only once it is closed.
TEST(WatchEndToEnd, OnlyCompleteFilesGoAndEachOnce)
{
    AppHome home("brm-watch");
    const TrialServer& server = home.Server();
    std::filesystem::create_directories(home / "in");
    home.WriteSettings(WatchText({home / "in"}));
    const std::unique_ptr<AppProcess> app = home.Start();
    ASSERT_TRUE(app) << "no window";

    const std::string held = home / "in/held.bin";
    const int heldFd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(heldFd, 0);
    const std::string heldBytes = RandomBytes(4096, 7);
    ASSERT_EQ(::write(heldFd, heldBytes.data(), heldBytes.size()), 4096);

    const std::string slow = home / "in/slow.bin";
    std::string written;
    bool sentWhileWriting = false;
    for (int i = 0; i < 25; ++i) {
        const std::string piece = RandomBytes(1024, 100 + i);
        Append(slow, piece);
        written += piece;
        std::this_thread::sleep_for(200ms);  // the writer's own pace, not a wait for the program
        sentWhileWriting = sentWhileWriting || HasStored(server, "Demo/in/slow.bin");
    }
    EXPECT_FALSE(sentWhileWriting) << "sent before the writer stopped";
    ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/slow.bin"); }, 30s)) << home.LogText();
    EXPECT_EQ(ReadFile(home.Root() / "Demo/in/slow.bin"), written);

    // Held open for well over the settle time (the writer's 5 s): never sent meanwhile.
    EXPECT_FALSE(HasStored(server, "Demo/in/held.bin"));
    ::close(heldFd);
    ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/held.bin"); }, 30s)) << home.LogText();
    EXPECT_EQ(ReadFile(home.Root() / "Demo/in/held.bin"), heldBytes);

    // Nothing more is on its way.
    EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 2; }, 3s));
    EXPECT_EQ(Times(server), (std::map<std::string, int>{{"Demo/in/held.bin", 1}, {"Demo/in/slow.bin", 1}}));
    EXPECT_TRUE(home.LogLines("Watching").empty());
    Close(*app);
}

// 1,000 files copied in at once, and folders made at once with files written at every
// level before their watches can be there: each arrives once, byte for byte.
TEST(WatchEndToEnd, ManyFilesCopiedInAndNewFoldersEachArriveOnce)
{
    AppHome home("brm-watch");
    const TrialServer& server = home.Server();
    std::filesystem::create_directories(home / "in");
    const int files = 1000;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        WriteFile(home / ("batch/" + name), "file " + std::to_string(i));
        expected["Demo/in/batch/" + name] = "file " + std::to_string(i);
    }
    home.WriteSettings(WatchText({home / "in"}, "[Transfer]\nFilesAtOnce=4\n"));
    const std::unique_ptr<AppProcess> app = home.Start();
    ASSERT_TRUE(app) << "no window";

    RunCommand("/bin/cp", {"-r", home / "batch", home / "in/batch"});
    std::filesystem::create_directories(home / "in/a/b/c");
    for (const std::string& dir : {"a", "a/b", "a/b/c"})
        for (const char* name : {"x.txt", "y.txt"}) {
            WriteFile(home / ("in/" + dir + "/" + name), dir + name);
            expected["Demo/in/" + dir + "/" + name] = dir + name;
        }

    ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= expected.size(); }, 180s))
        << server.Stored().size() << " of " << expected.size() << "\n"
        << home.LogText();
    EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > expected.size(); }, 3s));
    const std::map<std::string, int> times = Times(server);
    EXPECT_EQ(times.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
        EXPECT_EQ(times.count(path) ? times.at(path) : 0, 1) << path;
        EXPECT_EQ(ReadFile(home.Root() / path), bytes) << path;
    }
    Close(*app);
}

// A restart with the same folder sends nothing twice, and what was written while the
// program was closed goes; so does a file changed since its upload, and a file
// deleted is left on the server as it is.
TEST(WatchEndToEnd, ARestartSendsOnlyWhatIsNewOrChanged)
{
    AppHome home("brm-watch");
    const TrialServer& server = home.Server();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "sub/d.txt"})
        WriteFile(home / (std::string("in/") + name), name);
    // No SkipSent: a watched folder goes through the ledger whatever it says.
    home.WriteSettings(WatchText({home / "in"}));
    {
        const std::unique_ptr<AppProcess> app = home.Start();
        ASSERT_TRUE(app) << "no window";
        ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= 4; }, 60s)) << home.LogText();
        // The line that the folder is watched is the status bar's, not the log's; the
        // start's walk is quiet.
        EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 4; }, 2s));
        Close(*app);
    }
    WriteFile(home / "in/new.txt", "written while closed");
    Append(home / "in/b.txt", " and more");
    ::unlink((home / "in/c.txt").c_str());
    {
        const std::unique_ptr<AppProcess> app = home.Start();
        ASSERT_TRUE(app) << "no window";
        ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= 6; }, 60s)) << home.LogText();
        EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 6; }, 3s));
        // Changed again while it runs: it goes again.
        Append(home / "in/a.txt", "!");
        ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= 7; }, 60s)) << home.LogText();
        EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 7; }, 3s));
        Close(*app);
    }
    EXPECT_EQ(Times(server), (std::map<std::string, int>{{"Demo/in/a.txt", 2},
                                                          {"Demo/in/b.txt", 2},
                                                          {"Demo/in/c.txt", 1},
                                                          {"Demo/in/new.txt", 1},
                                                          {"Demo/in/sub/d.txt", 1}}));
    EXPECT_EQ(ReadFile(home.Root() / "Demo/in/b.txt"), "b.txt and more");
    EXPECT_EQ(ReadFile(home.Root() / "Demo/in/a.txt"), "a.txt!");
    EXPECT_EQ(ReadFile(home.Root() / "Demo/in/c.txt"), "c.txt");
    EXPECT_TRUE(home.LogLines("already uploaded unchanged").empty());
}

// The watched folder deleted: one line; made again: one line, and what is written
// into it goes. A folder below it that cannot be read (where the permissions hold: not
// for root): one line, and the rest goes on.
TEST(WatchEndToEnd, AWatchedFolderThatGoesAndComesBackAndOneThatCannotBeRead)
{
    const bool permissionsHold = ::geteuid() != 0;
    AppHome home("brm-watch");
    const TrialServer& server = home.Server();
    WriteFile(home / "in/first.txt", "first");
    if (permissionsHold) {
        WriteFile(home / "in/closed/secret.txt", "secret");
        ::chmod((home / "in/closed").c_str(), 0);
    }
    home.WriteSettings(WatchText({home / "in"}, "[WatchLimits]\nLookAgainSeconds=1\n"));
    const std::unique_ptr<AppProcess> app = home.Start();
    ASSERT_TRUE(app) << "no window";
    ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/first.txt"); }, 60s)) << home.LogText();
    if (permissionsHold)
        ASSERT_TRUE(home.LogSays("The folder " + home / "in/closed" + " cannot be read")) << home.LogText();
    WriteFile(home / "in/second.txt", "second");
    ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/second.txt"); }, 60s)) << home.LogText();

    if (permissionsHold)
        ::chmod((home / "in/closed").c_str(), 0700);
    std::filesystem::remove_all(home / "in");
    ASSERT_TRUE(home.LogSays("Unable to watch the folder " + home / "in" + ". Reason: ")) << home.LogText();
    std::filesystem::create_directories(home / "in");
    WriteFile(home / "in/third.txt", "third");
    ASSERT_TRUE(home.LogSays("The watched folder " + home / "in" + " is there again and watched again."))
        << home.LogText();
    ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/third.txt"); }, 60s)) << home.LogText();
    EXPECT_EQ(ReadFile(home.Root() / "Demo/in/third.txt"), "third");
    EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 3; }, 3s));
    EXPECT_EQ(Times(server), (std::map<std::string, int>{
                                 {"Demo/in/first.txt", 1}, {"Demo/in/second.txt", 1}, {"Demo/in/third.txt", 1}}));
    EXPECT_EQ(home.LogLines("Unable to watch the folder").size(), 1u);
    EXPECT_EQ(home.LogLines("cannot be read").size(), permissionsHold ? 1u : 0u);
    Close(*app);
}

// The watcher's own cap of watches (a limit no page shows, set low here): the line
// says how many are watched and names the system's setting, and files in the folders
// beyond the cap are still found, by the scan.
TEST(WatchEndToEnd, BeyondTheLimitOfWatchesFilesAreFoundByTheScan)
{
    AppHome home("brm-watch");
    const TrialServer& server = home.Server();
    for (const char* dir : {"in/a", "in/b", "in/c", "in/d"})
        std::filesystem::create_directories(home / dir);
    home.WriteSettings(WatchText({home / "in"}, "[WatchLimits]\nMaxWatches=2\nLookAgainSeconds=1\n"));
    const std::unique_ptr<AppProcess> app = home.Start();
    ASSERT_TRUE(app) << "no window";
    ASSERT_TRUE(home.LogSays("The system's limit of watched folders is reached with 2 watched: the rest are scanned "
                             "every minute instead. The setting fs.inotify.max_user_watches raises the limit."))
        << home.LogText();
    for (const char* dir : {"a", "b", "c", "d"})
        WriteFile(home / ("in/" + std::string(dir) + "/f.txt"), dir);
    ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= 4; }, 60s)) << home.LogText();
    EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 4; }, 3s));
    EXPECT_EQ(Times(server), (std::map<std::string, int>{
                                 {"Demo/in/a/f.txt", 1}, {"Demo/in/b/f.txt", 1}, {"Demo/in/c/f.txt", 1}, {"Demo/in/d/f.txt", 1}}));
    EXPECT_EQ(home.LogLines("limit of watched folders").size(), 1u);
    Close(*app);
}

// A download's "*.part", renamed to its final name once complete, goes once, under
// the final name.
TEST(WatchEndToEnd, APartFileRenamedWhenCompleteGoesOnceUnderItsFinalName)
{
    AppHome home("brm-watch");
    const TrialServer& server = home.Server();
    std::filesystem::create_directories(home / "in");
    home.WriteSettings(WatchText({home / "in"}, "[Transfer]\nExclude=*.part\n"));
    const std::unique_ptr<AppProcess> app = home.Start();
    ASSERT_TRUE(app) << "no window";
    const std::string part = home / "in/video.mp4.part";
    std::string written;
    for (int i = 0; i < 8; ++i) {
        const std::string piece = RandomBytes(2048, 40 + i);
        Append(part, piece);
        written += piece;
        std::this_thread::sleep_for(i == 4 ? 1500ms : 100ms);  // a pause longer than the settle time
    }
    ASSERT_EQ(::rename(part.c_str(), (home / "in/video.mp4").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/video.mp4"); }, 30s)) << home.LogText();
    EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 1; }, 3s));
    EXPECT_EQ(Times(server), (std::map<std::string, int>{{"Demo/in/video.mp4", 1}}));
    EXPECT_EQ(ReadFile(home.Root() / "Demo/in/video.mp4"), written);
    Close(*app);
}

// After Stop, taken files are listed and wait; Upload Now sends them, and taken files
// start runs again from then on. A file changed while its own upload runs goes again
// once that upload has ended, as it is then.
TEST(WatchEndToEnd, AfterStopTakenFilesWaitForUploadNowAndAFileChangedWhileSentGoesAgain)
{
    AppHome home("brm-watch");
    const TrialServer& server = home.Server();
    std::filesystem::create_directories(home / "in");
    // 256 KiB/s: a file of 1 MiB is sent for about four seconds.
    home.WriteSettings(WatchText({home / "in"}, "[Transfer]\nMaxRateKiBs=256\n"));
    const std::unique_ptr<AppProcess> app = home.Start();
    ASSERT_TRUE(app) << "no window";

    app->Key("F3");
    ASSERT_TRUE(home.LogSays("No active uploads")) << home.LogText();
    WriteFile(home / "in/waits.txt", "waits");
    // Listed (its size is in the list's total) but not sent.
    EXPECT_FALSE(WaitFor([&] { return !server.Stored().empty() || server.WaitForRequests(1, 10ms); }, 5s))
        << home.LogText();
    EXPECT_TRUE(home.LogLines("Starting upload").empty()) << home.LogText();
    app->Key("F2");
    ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/waits.txt"); }, 30s)) << home.LogText();

    // From now on taken files start runs again.
    const std::string big = home / "in/big.bin";
    WriteFile(big, RandomBytes(1 << 20, 3));
    ASSERT_TRUE(home.LogSays("big.bin", 1, 30s)) << home.LogText();  // its upload began
    Append(big, "changed while it was sent");
    const std::string final = ReadFile(big);
    ASSERT_TRUE(WaitFor([&] { return StoredBytes(home.Root() / "Demo/in/big.bin") == final; }, 60s)) << home.LogText();
    EXPECT_FALSE(WaitFor([&] { return Times(server)["Demo/in/big.bin"] > 1 && server.Stored().size() > 3; }, 3s));
    EXPECT_EQ(Times(server)["Demo/in/waits.txt"], 1);
    Close(*app);
}

// Names of any bytes, in the folder and in a folder below it, go under those bytes,
// and the ledger knows them by the same bytes: a restart sends none again. A pipe is
// never opened (an open would wait for a writer), and what comes after it still goes.
TEST(WatchEndToEnd, NamesOfAnyBytesGoOnceAndAPipeIsNeverOpened)
{
    AppHome home("brm-watch");
    const TrialServer& server = home.Server();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"\xFE\xB3\xB3\xB3\xB3\xB3\xBB", "a lead byte no character has"},
        {"sub\xFF/in\xC0\x80side.txt", "below a folder whose name is no UTF-8"},
        {"\xF4\x80\x82\x80.txt", "the very character that stands for a byte"},
    };
    std::filesystem::create_directories(home / "in");
    home.WriteSettings(WatchText({home / "in"}));
    {
        const std::unique_ptr<AppProcess> app = home.Start();
        ASSERT_TRUE(app) << "no window";
        ASSERT_EQ(::mkfifo((home / "in/pipe").c_str(), 0600), 0);
        for (const auto& [name, bytes] : files)
            WriteFile(home / ("in/" + name), bytes);
        ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= files.size(); }, 60s)) << home.LogText();
        WriteFile(home / "in/after.txt", "after");
        ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/after.txt"); }, 60s)) << home.LogText();
        Close(*app);
    }
    {
        const std::unique_ptr<AppProcess> app = home.Start();
        ASSERT_TRUE(app) << "no window";
        WriteFile(home / "in/last.txt", "last");
        ASSERT_TRUE(WaitFor([&] { return HasStored(server, "Demo/in/last.txt"); }, 60s)) << home.LogText();
        EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > files.size() + 2; }, 3s));
        Close(*app);
    }
    std::map<std::string, int> expected = {{"Demo/in/after.txt", 1}, {"Demo/in/last.txt", 1}};
    for (const auto& [name, bytes] : files) {
        expected["Demo/in/" + name] = 1;
        EXPECT_EQ(StoredBytes(home.Root() / ("Demo/in/" + name)), bytes) << name;
    }
    EXPECT_EQ(Times(server), expected);
}
