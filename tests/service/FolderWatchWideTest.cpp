// The folder watcher's walk of a large tree, whose files a few threads of its own look
// at: walked whole with few descriptors, and ended promptly when the watcher goes.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/FolderWatcher.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kLong = 60s;

// Counts each file told, and calls after `Shut`.
class CountingSink : public FolderWatchSink {
public:
    void Taken(std::vector<WatchedFile> files) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        if (m_shut)
            ++m_callsAfterShut;
        for (const WatchedFile& file : files)
            ++m_times[file.below];
    }
    void Notice(WatchNotice) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shut)
            ++m_callsAfterShut;
    }
    void Shut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shut = true;
    }
    std::map<std::string, int> Times()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }
    int CallsAfterShut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callsAfterShut;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, int> m_times;
    int m_calls = 0;
    bool m_shut = false;
    int m_callsAfterShut = 0;
};

// `tops` folders of `subs` folders of `files` files each, and one folder of `many`
// files beside them; gives every file's path below `root`.
std::vector<std::string> MakeTree(const std::string& root, int tops, int subs, int files, int many)
{
    std::vector<std::string> made;
    ::mkdir(root.c_str(), 0755);
    const auto file = [&](const std::string& below) {
        const int fd = ::open((root + "/" + below).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << below;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "x", 1), 1);
            ::close(fd);
        }
        made.push_back(below);
    };
    for (int t = 0; t < tops; ++t) {
        const std::string top = "t" + std::to_string(t);
        ::mkdir((root + "/" + top).c_str(), 0755);
        for (int s = 0; s < subs; ++s) {
            const std::string sub = top + "/s" + std::to_string(s);
            ::mkdir((root + "/" + sub).c_str(), 0755);
            for (int f = 0; f < files; ++f)
                file(sub + "/f" + std::to_string(f) + ".jpg");
        }
    }
    ::mkdir((root + "/many").c_str(), 0755);
    for (int f = 0; f < many; ++f)
        file("many/" + std::to_string(f) + ".jpg");
    return made;
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

FolderWatchLimits Quick()
{
    FolderWatchLimits limits;
    limits.settle = 100ms;
    limits.lookAgain = 200ms;
    return limits;
}

}  // namespace

// Thousands of folders, with few descriptors to spare: no folder is left out for want
// of one, and every file is taken once.
TEST(FolderWatchWide, ATreeOfThousandsOfFoldersIsWalkedWholeWithFewDescriptors)
{
    TempDir tmp("brm-watch-wide");
    const std::string root = tmp / "watched";
    const std::vector<std::string> made = MakeTree(root, 30, 80, 3, 300);
    ASSERT_EQ(made.size(), 30u * 80u * 3u + 300u);

    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit low = was;
    low.rlim_cur = OpenDescriptors() + 100;
    ASSERT_LT(low.rlim_cur, was.rlim_cur);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    CountingSink sink;
    bool whole = false;
    {
        BRMFolderWatcher watcher({root}, sink, Quick());
        watcher.Start();
        whole = WaitFor([&] { return sink.Times().size() >= made.size() && watcher.Counts().waiting == 0; }, kLong);
        EXPECT_EQ(watcher.Counts().watched, 30u * 80u + 30u + 2u);
    }
    ::setrlimit(RLIMIT_NOFILE, &was);

    EXPECT_TRUE(whole);
    const std::map<std::string, int> times = sink.Times();
    EXPECT_EQ(times.size(), made.size());
    std::size_t missing = 0;
    for (const std::string& below : made) {
        const auto at = times.find(below);
        missing += at == times.end();
        if (at != times.end()) {
            EXPECT_EQ(at->second, 1) << below;
        }
    }
    EXPECT_EQ(missing, 0u);
}

// A ledger slow to answer: its first question is held until `release` holds.
class SlowLedger : public SentFiles {
public:
    explicit SlowLedger(std::function<bool()> release) : m_release(std::move(release)) {}
    std::unique_ptr<SentFolder> Folder(const std::string&) override
    {
        if (!m_asked.exchange(true))
            WaitFor(m_release, kLong, 1ms);
        return nullptr;
    }
    bool Asked() const { return m_asked; }

private:
    const std::function<bool()> m_release;
    std::atomic<bool> m_asked{false};
};

// Whether the thread `tid` of this process sleeps (as one blocked waiting does).
bool Sleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Stopped while its first walk is under way, with files being looked at and a ledger
// slow to tell what was sent: the watcher returns, its walk left unfinished, and tells
// nothing once it has.
TEST(FolderWatchWide, AWatcherDestroyedMidWalkReturnsAndTellsNoMore)
{
    TempDir tmp("brm-watch-wide");
    const std::string root = tmp / "watched";
    const std::vector<std::string> made = MakeTree(root, 20, 50, 6, 0);

    // Shared with the thread that ends the watcher, which may outlive this test if the
    // end never comes.
    struct Shared {
        std::atomic<pid_t> ender{0};
        // The ledger's first answer waits until the thread ending the watcher is blocked
        // in that end: the watcher is stopping by then.
        SlowLedger ledger{[this] { return ender != 0 && Sleeping(ender); }};
        CountingSink sink;
        std::unique_ptr<BRMFolderWatcher> watcher;
        std::atomic<bool> ended{false};
    };
    auto shared = std::make_shared<Shared>();
    FolderWatchLimits limits = Quick();
    limits.settle = 0ms;
    limits.batch = 16;
    shared->watcher = std::make_unique<BRMFolderWatcher>(std::vector<std::string>{root}, shared->sink, limits,
                                                         std::function<bool(const std::string&)>(),
                                                         FolderWatchSent{&shared->ledger, {"photos/"}});
    shared->watcher->Start();
    ASSERT_TRUE(WaitFor([&] { return shared->ledger.Asked(); }, kLong));
    EXPECT_FALSE(shared->watcher->Counts().started);
    std::thread ender([shared] {
        shared->ender = static_cast<pid_t>(::syscall(SYS_gettid));
        shared->watcher.reset();
        shared->sink.Shut();
        shared->ended = true;
    });
    const bool ended = WaitFor([&] { return shared->ended.load(); }, kLong);
    EXPECT_TRUE(ended) << "the watcher did not end";
    if (!ended) {
        ender.detach();
        return;
    }
    ender.join();
    EXPECT_LT(shared->sink.Times().size(), made.size());
    // Any call still under way when it returned would have been counted here.
    EXPECT_EQ(shared->sink.CallsAfterShut(), 0);
}
