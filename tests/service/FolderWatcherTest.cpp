// The folder watcher on real folders with the system's real notices: a file is taken
// once, whole, after it settled and not while it is held open for writing; files and
// folders arriving in numbers are each taken once; watched folders that go and come
// back, folders that cannot be read, the watch limit, lost notices, partial files
// renamed, links and pipes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <ctime>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/FolderWatcher.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kLong = 30s;  // for conditions that hold within a second or two, on a busy machine too

// Keeps what the watcher tells. Closed, it holds the watcher's thread in its first call
// until opened, as a consumer that cannot keep up would.
class Recorder : public FolderWatchSink {
public:
    void Taken(std::vector<WatchedFile> files) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = m_closed;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_closed; });
        m_held = false;
        for (WatchedFile& file : files) {
            m_when[file.path].push_back(Clock::now());
            m_files.push_back(std::move(file));
        }
    }
    void Notice(WatchNotice notice) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(std::move(notice));
    }

    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }
    bool Held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }

    std::size_t TimesTaken(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto at = m_when.find(path);
        return at == m_when.end() ? 0 : at->second.size();
    }
    std::vector<Clock::time_point> WhenTaken(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_when[path];
    }
    std::vector<WatchedFile> Files()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files;
    }
    WatchedFile FileAt(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const WatchedFile& file : m_files)
            if (file.path == path)
                return file;
        return WatchedFile{};
    }
    std::vector<WatchNotice> Notices()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }
    std::size_t NoticesOf(WatchNotice::Kind kind, const std::string& path = std::string())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::count_if(m_notices.begin(), m_notices.end(),
                             [&](const WatchNotice& n) { return n.kind == kind && (path.empty() || n.path == path); });
    }

    bool WaitTaken(const std::string& path, std::size_t times = 1)
    {
        return WaitFor([&] { return TimesTaken(path) >= times; }, kLong);
    }
    bool WaitNotice(WatchNotice::Kind kind, std::size_t times = 1)
    {
        return WaitFor([&] { return NoticesOf(kind) >= times; }, kLong);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    bool m_held = false;
    std::vector<WatchedFile> m_files;
    std::map<std::string, std::vector<Clock::time_point>> m_when;
    std::vector<WatchNotice> m_notices;
};

FolderWatchLimits Quick()
{
    FolderWatchLimits limits;
    limits.settle = 300ms;
    limits.lookAgain = 200ms;
    return limits;
}

// A watched folder of its own, a recorder, and the watcher once started.
struct Rig {
    TempDir tmp{"brm-watch"};
    std::string root = tmp / "watched";
    Recorder recorder;
    std::unique_ptr<BRMFolderWatcher> watcher;
    int markers = 0;

    Rig() { fs::create_directories(root); }
    ~Rig()
    {
        recorder.Open();
        watcher.reset();
    }

    void Start(FolderWatchLimits limits = Quick(), std::vector<std::string> folders = {},
               std::function<bool(const std::string&)> leaveOut = {}, FolderWatchSent sent = {})
    {
        if (folders.empty())
            folders = {root};
        watcher = std::make_unique<BRMFolderWatcher>(folders, recorder, limits, std::move(leaveOut), std::move(sent));
        watcher->Start();
    }
    bool Started()
    {
        return WaitFor([&] { return watcher->Counts().started; }, kLong);
    }
    std::string In(const std::string& below) const { return root + "/" + below; }

    // A file written now, and waited for: when it is taken, every file that changed
    // before it has been looked at once its settle time was over.
    bool Settled()
    {
        const std::string marker = In("marker-" + std::to_string(++markers));
        WriteFile(marker, "m");
        return recorder.WaitTaken(marker);
    }
    // How many files other than the markers were taken, and whether each of them once.
    std::size_t TakenBesideMarkers()
    {
        std::size_t count = 0;
        for (const WatchedFile& file : recorder.Files())
            if (file.below.rfind("marker-", 0) != 0)
                ++count;
        return count;
    }
};

// Appends `chunk` to `path` every `every`, `times` times; with `reopen`, opens and closes
// the file for each write (as a download that resumes does), else holds it open. Gives
// the moment the last write ended (and with it the close).
Clock::time_point SlowWrite(const std::string& path, std::size_t chunk, std::chrono::milliseconds every, int times,
                            bool reopen)
{
    const std::string bytes(chunk, 'w');
    int fd = -1;
    for (int i = 0; i < times; ++i) {
        if (fd < 0)
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (reopen) {
            ::close(fd);
            fd = -1;
        }
        if (i + 1 < times)
            std::this_thread::sleep_for(every);  // the writer's own pace, not a wait for the watcher
    }
    if (fd >= 0)
        ::close(fd);
    return Clock::now();
}

TEST(FolderWatcher, AWriterThatKeepsWritingIsTakenOnceWholeAfterItStopped)
{
    Rig rig;
    FolderWatchLimits limits = Quick();
    limits.settle = 1000ms;  // well above the writer's pace, however busy the machine
    rig.Start(limits);
    ASSERT_TRUE(rig.Started());
    // 1 KiB every 200 ms for 5 s, by one writer that holds the file open and by one that
    // opens it for each write (there only the settle time stands in the way).
    const std::string held = rig.In("recording.mkv");
    const std::string reopened = rig.In("download.iso");
    Clock::time_point heldDone, reopenedDone;
    std::thread first([&] { heldDone = SlowWrite(held, 1024, 200ms, 25, false); });
    std::thread second([&] { reopenedDone = SlowWrite(reopened, 1024, 200ms, 25, true); });
    first.join();
    second.join();
    for (const auto& [path, done] : {std::make_pair(held, heldDone), std::make_pair(reopened, reopenedDone)}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(rig.recorder.WaitTaken(path));
        const auto when = rig.recorder.WhenTaken(path);
        EXPECT_GE(when.front(), done) << "taken before the writer stopped";
        EXPECT_EQ(rig.recorder.FileAt(path).file.size, 25 * 1024);
    }
    ASSERT_TRUE(rig.Settled());
    EXPECT_EQ(rig.recorder.TimesTaken(held), 1u);
    EXPECT_EQ(rig.recorder.TimesTaken(reopened), 1u);
}

// Takes the named powers from the calling thread's effective set while it lives; a
// thread started meanwhile (the watcher's) keeps without them. Does nothing but for root.
class PowersDropped {
public:
    explicit PowersDropped(std::initializer_list<int> powers)
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct data[2] = {m_saved[0], m_saved[1]};
        for (int power : powers)
            data[power / 32].effective &= ~(1u << (power % 32));
        m_dropped = ::syscall(SYS_capset, &header, data) == 0;
    }
    ~PowersDropped()
    {
        if (!m_dropped)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_saved);
    }
    PowersDropped(const PowersDropped&) = delete;
    PowersDropped& operator=(const PowersDropped&) = delete;

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

// Held open for writing and unchanged for far longer than the settle time: the user's
// own file waits for its close; another's, which the program may not lease, is taken
// by the settle time alone.
TEST(FolderWatcher, AFileHeldOpenForWritingIsTakenOnlyOnceClosedWhereTheSystemCanTell)
{
    Rig rig;
    const std::string mine = rig.In("mine.bin");
    const std::string theirs = rig.In("theirs.bin");
    const bool root = ::geteuid() == 0;
    WriteFile(mine, "");
    if (root) {
        WriteFile(theirs, "");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    {
        PowersDropped noLeases({CAP_LEASE});
        rig.Start();
    }
    ASSERT_TRUE(rig.Started());
    const int mineFd = ::open(mine.c_str(), O_WRONLY | O_APPEND);
    const int theirsFd = root ? ::open(theirs.c_str(), O_WRONLY | O_APPEND) : -1;
    ASSERT_EQ(::write(mineFd, "0123456789", 10), 10);
    if (root) {
        ASSERT_EQ(::write(theirsFd, "0123456789", 10), 10);
    }
    // Both settled by the first marker; the second comes after the held file was looked
    // at again (every 200 ms here).
    ASSERT_TRUE(rig.Settled());
    ASSERT_TRUE(rig.Settled());
    EXPECT_EQ(rig.recorder.TimesTaken(mine), 0u) << "taken while held open for writing";
    if (root) {
        EXPECT_EQ(rig.recorder.TimesTaken(theirs), 1u) << "another's file: the settle time alone decides";
        ::close(theirsFd);
    }
    ::close(mineFd);
    ASSERT_TRUE(rig.recorder.WaitTaken(mine));
    EXPECT_EQ(rig.recorder.FileAt(mine).file.size, 10);
    ASSERT_TRUE(rig.Settled());
    EXPECT_EQ(rig.recorder.TimesTaken(mine), 1u);
    // Its close after writing is a change like any other: it comes again, and what
    // was sent unchanged is for the ledger to know.
    if (root) {
        EXPECT_EQ(rig.recorder.TimesTaken(theirs), 2u);
    }
}

TEST(FolderWatcher, AThousandFilesCopiedInAndFoldersMadeWithFilesAtOnceAreEachTakenOnce)
{
    Rig rig;
    const std::string staging = rig.tmp / "staging";
    for (int i = 0; i < 1000; ++i)
        WriteFile(staging + "/photo-" + std::to_string(i) + ".jpg", RandomBytes(100 + i, i));
    rig.Start();
    ASSERT_TRUE(rig.Started());

    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "photo-" + std::to_string(i) + ".jpg";
        fs::copy_file(staging + "/" + name, rig.In(name));
        expected.push_back(rig.In(name));
    }
    // mkdir -p a/b/c, and files written into every level at once.
    fs::create_directories(rig.In("a/b/c"));
    for (const char* level : {"a", "a/b", "a/b/c"})
        for (int i = 0; i < 10; ++i) {
            const std::string path = rig.In(std::string(level) + "/f" + std::to_string(i));
            WriteFile(path, level);
            expected.push_back(path);
        }
    ASSERT_TRUE(WaitFor([&] { return rig.TakenBesideMarkers() >= expected.size(); }, kLong))
        << rig.TakenBesideMarkers() << " of " << expected.size();
    ASSERT_TRUE(rig.Settled());
    for (const std::string& path : expected)
        EXPECT_EQ(rig.recorder.TimesTaken(path), 1u) << path;
    EXPECT_EQ(rig.TakenBesideMarkers(), expected.size());

    // Where it was found, as the walk would have it.
    const std::string real = fs::canonical(rig.root).string();
    const WatchedFile deep = rig.recorder.FileAt(rig.In("a/b/c/f3"));
    EXPECT_EQ(deep.folder, 0u);
    EXPECT_EQ(deep.below, "a/b/c/f3");
    EXPECT_EQ(deep.originListed, rig.root + "/");
    EXPECT_EQ(deep.originReal, real);
    EXPECT_EQ(deep.foundAt, real + "/a/b/c/f3");
    struct stat st {};
    ASSERT_EQ(::stat(deep.path.c_str(), &st), 0);
    EXPECT_EQ(deep.file.inode, st.st_ino);
    EXPECT_EQ(deep.file.size, 5);
    EXPECT_EQ(rig.recorder.FileAt(rig.In("photo-7.jpg")).file.size, 107);
}

// Missing at the start, made, removed and made again; a path that is not a folder is
// told once however often it is looked for.
TEST(FolderWatcher, AWatchedFolderThatGoesAndComesBackIsToldEachTimeAndWatchedAgain)
{
    Rig rig;
    const std::string folder = rig.tmp / "camera";
    const std::string notFolder = rig.tmp / "a-file";
    WriteFile(notFolder, "not a folder");
    rig.Start(Quick(), {folder, notFolder});
    ASSERT_TRUE(rig.recorder.WaitNotice(WatchNotice::Kind::FolderUnavailable, 2));
    EXPECT_EQ(rig.recorder.NoticesOf(WatchNotice::Kind::FolderUnavailable, folder), 1u);
    EXPECT_EQ(rig.recorder.NoticesOf(WatchNotice::Kind::FolderUnavailable, notFolder), 1u);

    fs::create_directories(folder + "/DCIM");
    WriteFile(folder + "/DCIM/one.jpg", "1");
    ASSERT_TRUE(rig.recorder.WaitNotice(WatchNotice::Kind::FolderBack));
    ASSERT_TRUE(rig.recorder.WaitTaken(folder + "/DCIM/one.jpg"));

    fs::remove_all(folder);
    ASSERT_TRUE(rig.recorder.WaitNotice(WatchNotice::Kind::FolderUnavailable, 3));
    fs::create_directories(folder);
    WriteFile(folder + "/two.jpg", "2");
    ASSERT_TRUE(rig.recorder.WaitNotice(WatchNotice::Kind::FolderBack, 2));
    ASSERT_TRUE(rig.recorder.WaitTaken(folder + "/two.jpg"));
    // Watched again, not scanned: a file written now is told by its notice.
    WriteFile(folder + "/three.jpg", "3");
    ASSERT_TRUE(rig.recorder.WaitTaken(folder + "/three.jpg"));
    EXPECT_EQ(rig.watcher->Counts().scanned, 0u);

    std::vector<std::pair<WatchNotice::Kind, std::string>> told;
    for (const WatchNotice& notice : rig.recorder.Notices())
        told.emplace_back(notice.kind, notice.path);
    using K = WatchNotice::Kind;
    const std::vector<std::pair<WatchNotice::Kind, std::string>> want = {{K::FolderUnavailable, folder},
                                                                         {K::FolderUnavailable, notFolder},
                                                                         {K::FolderBack, folder},
                                                                         {K::FolderUnavailable, folder},
                                                                         {K::FolderBack, folder}};
    EXPECT_EQ(told, want);
    const auto notices = rig.recorder.Notices();
    EXPECT_EQ(notices[0].error, ENOENT);
    EXPECT_EQ(notices[1].error, ENOTDIR);
    EXPECT_EQ(rig.recorder.TimesTaken(folder + "/DCIM/one.jpg"), 1u);
    const FolderWatchCounts counts = rig.watcher->Counts();
    EXPECT_EQ(counts.folders, 1u);
    EXPECT_EQ(counts.unavailable, 1u);
}

TEST(FolderWatcher, AFolderThatCannotBeReadIsToldOnceAndTheRestGoesOn)
{
    Rig rig;
    WriteFile(rig.In("a.txt"), "a");
    WriteFile(rig.In("locked/secret.txt"), "s");
    WriteFile(rig.In("open/b.txt"), "b");
    fs::permissions(rig.In("locked"), fs::perms::none);
    {
        PowersDropped bound({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH});
        rig.Start();
    }
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("a.txt")));
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("open/b.txt")));
    ASSERT_TRUE(rig.recorder.WaitNotice(WatchNotice::Kind::FolderUnreadable));
    // Its attributes changed, still unreadable: looked at again, and not told again.
    fs::permissions(rig.In("locked"), fs::perms::none);
    WriteFile(rig.In("open/c.txt"), "c");
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("open/c.txt")));
    ASSERT_TRUE(rig.Settled());
    EXPECT_EQ(rig.recorder.NoticesOf(WatchNotice::Kind::FolderUnreadable), 1u);
    EXPECT_EQ(rig.recorder.Notices().front().path, rig.In("locked"));
    EXPECT_EQ(rig.recorder.Notices().front().error, EACCES);
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("locked/secret.txt")), 0u);
    // Made readable: watched and walked.
    fs::permissions(rig.In("locked"), fs::perms::owner_all);
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("locked/secret.txt")));
    WriteFile(rig.In("locked/later.txt"), "l");
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("locked/later.txt")));
}

TEST(FolderWatcher, PastTheWatchLimitTheRestIsScannedAndWatchedAgainOnceWatchesAreFree)
{
    Rig rig;
    for (int i = 1; i <= 5; ++i)
        WriteFile(rig.In("s" + std::to_string(i) + "/old.txt"), "old");
    FolderWatchLimits limits = Quick();
    limits.maxWatches = 3;
    rig.Start(limits);
    ASSERT_TRUE(rig.Started());
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("s" + std::to_string(i) + "/old.txt")));
    ASSERT_EQ(rig.recorder.NoticesOf(WatchNotice::Kind::WatchLimit), 1u);
    EXPECT_EQ(rig.recorder.Notices().front().count, 3u);
    FolderWatchCounts counts = rig.watcher->Counts();
    EXPECT_EQ(counts.watched, 3u);
    EXPECT_EQ(counts.scanned, 3u);

    // New files in every folder, watched or scanned, and a folder made in each.
    for (int i = 1; i <= 5; ++i) {
        WriteFile(rig.In("s" + std::to_string(i) + "/new.txt"), "new");
        WriteFile(rig.In("s" + std::to_string(i) + "/made/inner.txt"), "inner");
    }
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("s" + std::to_string(i) + "/new.txt")));
        ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("s" + std::to_string(i) + "/made/inner.txt")));
    }
    // Several scans later, still each once, and the limit told once.
    ASSERT_TRUE(rig.Settled());
    ASSERT_TRUE(WaitFor([&] { return rig.watcher->Counts().waiting == 0; }, kLong));
    ASSERT_TRUE(rig.Settled());
    for (int i = 1; i <= 5; ++i)
        for (const char* name : {"/old.txt", "/new.txt", "/made/inner.txt"})
            EXPECT_EQ(rig.recorder.TimesTaken(rig.In("s" + std::to_string(i) + name)), 1u) << i << name;
    EXPECT_EQ(rig.recorder.NoticesOf(WatchNotice::Kind::WatchLimit), 1u);

    // Watches given back by folders removed go to folders scanned.
    counts = rig.watcher->Counts();
    const std::size_t folders = counts.watched + counts.scanned;
    for (int i = 1; i <= 5; ++i)
        fs::remove_all(rig.In("s" + std::to_string(i)));
    ASSERT_TRUE(WaitFor(
        [&] {
            const FolderWatchCounts now = rig.watcher->Counts();
            return now.watched == 1 && now.scanned == 0;
        },
        kLong))
        << folders;
}

// The watcher's thread held in the sink while far more changes arrive than the system
// queues notices for: the notices overflow, and a walk finds every file all the same.
TEST(FolderWatcher, NoticesThatOverflowAreMadeUpByAWalkAndEachFileIsTakenOnce)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long queued = 0;
    limitFile >> queued;
    if (queued <= 0 || queued > 200000)
        GTEST_SKIP() << "the system queues " << queued << " notices: too many to overflow in a test";
    Rig rig;
    WriteFile(rig.In("first.txt"), "1");
    fs::create_directories(rig.In("flood"));
    rig.recorder.Close();
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return rig.recorder.Held(); }, kLong));
    // Each file made and closed is two notices.
    const long files = queued / 2 + 2000;
    for (long i = 0; i < files; ++i) {
        const int fd = ::open(rig.In("flood/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    rig.recorder.Open();
    ASSERT_TRUE(rig.recorder.WaitNotice(WatchNotice::Kind::NoticesLost));
    ASSERT_TRUE(WaitFor([&] { return rig.TakenBesideMarkers() >= static_cast<std::size_t>(files) + 1; }, kLong))
        << rig.TakenBesideMarkers();
    ASSERT_TRUE(rig.Settled());
    EXPECT_EQ(rig.TakenBesideMarkers(), static_cast<std::size_t>(files) + 1);
    std::map<std::string, int> times;
    for (const WatchedFile& file : rig.recorder.Files())
        ++times[file.path];
    for (const auto& [path, count] : times)
        EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(times.count(rig.In("first.txt")), 1u);
    // Watching on after the walk.
    WriteFile(rig.In("flood/after"), "a");
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("flood/after")));
}

// A partial file written in two goes with a pause longer than the settle time, then
// renamed when complete: taken once, under its final name, whole.
TEST(FolderWatcher, APartialFileRenamedWhenCompleteIsTakenUnderItsFinalNameOnly)
{
    Rig rig;
    const auto partial = [](const std::string& name) {
        return name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0;
    };
    rig.Start(Quick(), {}, partial);
    ASSERT_TRUE(rig.Started());
    const std::string part = rig.In("video.mp4.part");
    {
        std::ofstream out(part, std::ios::binary);
        out << std::string(4096, 'a');
    }
    ASSERT_TRUE(rig.Settled());  // the partial file has settled by now
    {
        std::ofstream out(part, std::ios::binary | std::ios::app);
        out << std::string(4096, 'b');
    }
    fs::rename(part, rig.In("video.mp4"));
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("video.mp4")));
    ASSERT_TRUE(rig.Settled());
    EXPECT_EQ(rig.recorder.TimesTaken(part), 0u);
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("video.mp4")), 1u);
    EXPECT_EQ(rig.recorder.FileAt(rig.In("video.mp4")).file.size, 8192);
    // A folder whose name matches is not entered.
    WriteFile(rig.In("cache.part/inside.txt"), "x");
    ASSERT_TRUE(rig.Settled());
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("cache.part/inside.txt")), 0u);
}

// Where each file was found, put together as the upload's check does: the origin's
// real place with the rest of the path below it; and what lies there is that file.
void ExpectFoundWhereItLies(const WatchedFile& file)
{
    SCOPED_TRACE(file.path);
    std::string composed = file.originReal;
    if (file.originListed != file.path) {
        ASSERT_EQ(file.originListed.back(), '/');
        ASSERT_EQ(file.path.compare(0, file.originListed.size(), file.originListed), 0);
        composed += "/" + file.path.substr(file.originListed.size());
    }
    EXPECT_EQ(composed, file.foundAt);
    EXPECT_EQ(fs::canonical(file.foundAt).string(), file.foundAt) << "a place with a link on its way";
    struct stat st {};
    ASSERT_EQ(::lstat(file.foundAt.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_ino, file.file.inode);
}

TEST(FolderWatcher, LinksFollowTheWalksRulesAndPipesAreNeverOpened)
{
    Rig rig;
    const std::string outside = rig.tmp / "outside";
    WriteFile(outside + "/file.txt", "outside file");
    WriteFile(outside + "/dir/inner.txt", "inner");
    WriteFile(outside + "/evil/x.txt", "not from the tree");
    const std::string odd = std::string("odd \xff\nname.txt");
    WriteFile(rig.In(odd), "odd");
    ASSERT_EQ(::mkfifo(rig.In("pipe").c_str(), 0600), 0);
    fs::create_symlink(outside + "/file.txt", rig.In("to-file"));
    fs::create_symlink(outside + "/dir", rig.In("to-dir"));
    fs::create_directories(rig.In("sub"));
    fs::create_symlink("..", rig.In("sub/up"));
    fs::create_symlink(".", rig.In("sub/self"));
    fs::create_symlink(rig.root, rig.In("loop"));
    fs::create_symlink(rig.tmp.path(), rig.In("above"));
    rig.Start();
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(rig.Settled());
    std::vector<std::string> taken;
    for (const WatchedFile& file : rig.recorder.Files())
        if (file.below.rfind("marker-", 0) != 0)
            taken.push_back(file.below);
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::string>{odd, "to-dir/inner.txt", "to-file"}));
    const std::string outsideReal = fs::canonical(outside).string();
    const WatchedFile toFile = rig.recorder.FileAt(rig.In("to-file"));
    EXPECT_EQ(toFile.originListed, rig.In("to-file"));
    EXPECT_EQ(toFile.foundAt, outsideReal + "/file.txt");
    const WatchedFile inner = rig.recorder.FileAt(rig.In("to-dir/inner.txt"));
    EXPECT_EQ(inner.originListed, rig.In("to-dir/"));
    EXPECT_EQ(inner.originReal, outsideReal + "/dir");

    // The folder a link leads to is watched through it.
    WriteFile(outside + "/dir/new.txt", "new");
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("to-dir/new.txt")));

    // A folder swapped for a link to another while a file in it settles: the file found
    // in the tree is never told with what the link leads to, nor the other way round.
    WriteFile(rig.In("swap/x.txt"), "in the tree");
    fs::rename(rig.In("swap"), rig.In("swap-old"));
    fs::create_symlink(outside + "/evil", rig.In("swap"));
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("swap-old/x.txt")));
    ASSERT_TRUE(rig.Settled());
    for (const WatchedFile& file : rig.recorder.Files())
        ExpectFoundWhereItLies(file);
    if (rig.recorder.TimesTaken(rig.In("swap/x.txt"))) {
        EXPECT_EQ(rig.recorder.FileAt(rig.In("swap/x.txt")).originReal, outsideReal + "/evil");
    }
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("pipe")), 0u);
}

// With no watch to tell of it (every folder scanned), a folder is swapped for a link
// to another folder while a file found in it waits to settle: the file is not taken
// from where the link leads as if it lay in the tree.
TEST(FolderWatcher, AScannedFolderSwappedForALinkWhileAFileSettlesIsNotTakenThroughIt)
{
    Rig rig;
    const std::string outside = rig.tmp / "outside";
    WriteFile(outside + "/x.txt", "not from the tree");
    fs::create_directories(rig.In("swap"));
    FolderWatchLimits limits = Quick();
    limits.settle = 2000ms;  // the scan finds the file well before it has settled
    limits.maxWatches = 0;
    rig.Start(limits);
    ASSERT_TRUE(rig.Started());
    WriteFile(rig.In("swap/x.txt"), "in the tree");
    ASSERT_TRUE(WaitFor([&] { return rig.watcher->Counts().waiting == 1; }, kLong));
    fs::rename(rig.In("swap"), rig.In("swap-old"));
    fs::create_symlink(outside, rig.In("swap"));
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("swap-old/x.txt")));
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("swap/x.txt")));
    for (const WatchedFile& file : rig.recorder.Files())
        ExpectFoundWhereItLies(file);
    EXPECT_EQ(rig.recorder.FileAt(rig.In("swap/x.txt")).originReal, fs::canonical(outside).string());
    EXPECT_EQ(rig.recorder.FileAt(rig.In("swap/x.txt")).file.size, 17);
}

// The same swap right before the file's settle time ends, with nothing to tell of it
// (no watch, no scan before then): the check at the take itself finds the folder is
// not the one the file was found in.
TEST(FolderWatcher, AFolderSwappedForALinkRightBeforeTheTakeIsNotTakenThroughIt)
{
    Rig rig;
    const std::string outside = rig.tmp / "outside";
    WriteFile(outside + "/x.txt", "not from the tree");
    WriteFile(rig.In("swap/x.txt"), "in the tree");
    struct stat x {};
    ASSERT_EQ(::stat(rig.In("swap/x.txt").c_str(), &x), 0);
    // A file changed after it, whose settle time ends after its own.
    struct stat late {};
    ASSERT_TRUE(WaitFor([&] {
        WriteFile(rig.In("late.txt"), "l");
        return ::stat(rig.In("late.txt").c_str(), &late) == 0 &&
               std::make_pair(late.st_ctim.tv_sec, late.st_ctim.tv_nsec) >
                   std::make_pair(x.st_ctim.tv_sec, x.st_ctim.tv_nsec);
    }));
    // A folder without a watch leaves what changed in the very tick of the clock its
    // listing starts at for its next listing: the files are older than that here.
    ASSERT_TRUE(WaitFor([&] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return std::make_pair(now.tv_sec, now.tv_nsec) > std::make_pair(late.st_ctim.tv_sec, late.st_ctim.tv_nsec);
    }));
    FolderWatchLimits limits = Quick();
    limits.settle = 2000ms;
    limits.maxWatches = 0;
    limits.lookAgain = std::chrono::hours(1);
    rig.Start(limits);
    ASSERT_TRUE(rig.Started());
    ASSERT_EQ(rig.watcher->Counts().waiting, 2u);
    fs::rename(rig.In("swap"), rig.In("swap-old"));
    fs::create_symlink(outside, rig.In("swap"));
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("late.txt")));
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("swap/x.txt")), 0u);
    for (const WatchedFile& file : rig.recorder.Files())
        ExpectFoundWhereItLies(file);
}

// What was sent, as a ledger would hold it: by server folder and name, the path sent
// from and the file's figures then. Asked from the watcher's thread.
class HeldSent : public SentFiles {
public:
    // The file at `path` as it is now, sent into `dirPart` under `name`; `alter` changes
    // what is held of it.
    void Hold(const std::string& dirPart, const std::string& name, const std::string& path,
              const std::function<void(struct stat&)>& alter = {})
    {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        if (alter)
            alter(st);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dirs[dirPart][name] = Entry{path, st};
    }
    std::unique_ptr<SentFolder> Folder(const std::string& dirPart) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto at = m_dirs.find(dirPart);
        if (at == m_dirs.end())
            return nullptr;
        return std::make_unique<Held>(at->second);
    }

private:
    struct Entry {
        std::string path;
        struct stat st;
    };
    class Held : public SentFolder {
    public:
        explicit Held(std::map<std::string, Entry> entries) : m_entries(std::move(entries)) {}
        bool Knows(const std::string& name) const override { return m_entries.count(name) != 0; }
        bool HoldsUnchanged(const std::string& name, const std::string& path, const struct stat& st) const override
        {
            const auto at = m_entries.find(name);
            if (at == m_entries.end() || at->second.path != path)
                return false;
            const struct stat& was = at->second.st;
            return was.st_dev == st.st_dev && was.st_ino == st.st_ino && was.st_size == st.st_size &&
                   NsOf(was.st_mtim) == NsOf(st.st_mtim) && NsOf(was.st_ctim) == NsOf(st.st_ctim);
        }

    private:
        const std::map<std::string, Entry> m_entries;
    };
    static std::int64_t NsOf(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

    std::mutex m_mutex;
    std::map<std::string, std::map<std::string, Entry>> m_dirs;
};

// The names of the files opened (for anything but a place) in one folder, as the
// system tells of it.
class OpensSeen {
public:
    explicit OpensSeen(const std::string& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN), 0);
    }
    ~OpensSeen() { ::close(m_fd); }
    std::set<std::string> Names()
    {
        alignas(inotify_event) char buffer[16384];
        ssize_t got;
        while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len)
                    m_names.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return m_names;
    }

private:
    int m_fd;
    std::set<std::string> m_names;
};

// Files known as sent, each as the watched folder's server folder and the path below it
// give its place: those held unchanged are neither opened nor taken at the start, nor
// waited for; a file held with another inode, from another path, or into another server
// folder is taken; a watched folder with no server folder given, or no SentFiles at
// all, has everything taken as before.
TEST(FolderWatcher, FilesSentUnchangedAreNeitherOpenedNorTakenAtTheStart)
{
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "sent known" : "sent null");
        Rig rig;
        const std::string second = rig.tmp / "second";
        const std::string third = rig.tmp / "third";
        HeldSent held;
        for (const char* name : {"same.jpg", "other-inode.jpg", "other-path.jpg", "new.jpg", "sub/deep.jpg",
                                 "sub/misplaced.jpg", "link-target.jpg"})
            WriteFile(rig.In(name), name);
        fs::create_symlink(rig.In("link-target.jpg"), rig.In("link.jpg"));
        WriteFile(second + "/same.jpg", "2");
        WriteFile(third + "/same.jpg", "3");
        held.Hold("up/", "same.jpg", rig.In("same.jpg"));
        held.Hold("up/", "other-inode.jpg", rig.In("other-inode.jpg"), [](struct stat& st) { ++st.st_ino; });
        held.Hold("up/", "other-path.jpg", rig.In("same.jpg"));
        held.Hold("up/sub/", "deep.jpg", rig.In("sub/deep.jpg"));
        held.Hold("up/", "misplaced.jpg", rig.In("sub/misplaced.jpg"));
        held.Hold("up/", "link.jpg", rig.In("link.jpg"));  // as the link leads to it
        held.Hold("elsewhere/", "same.jpg", second + "/same.jpg");
        held.Hold("", "same.jpg", third + "/same.jpg");
        // All of them older than the settle time; one changed just now, and sent since,
        // waits for nothing.
        struct stat last {};
        ASSERT_EQ(::stat((third + "/same.jpg").c_str(), &last), 0);
        const auto settle = std::chrono::duration_cast<std::chrono::nanoseconds>(Quick().settle).count();
        ASSERT_TRUE(WaitFor([&] {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            return (now.tv_sec - last.st_ctim.tv_sec) * 1000000000 + (now.tv_nsec - last.st_ctim.tv_nsec) > settle;
        }));
        WriteFile(rig.In("fresh.jpg"), "fresh");
        held.Hold("up/", "fresh.jpg", rig.In("fresh.jpg"));

        OpensSeen opens(rig.root);
        FolderWatchSent sent;
        sent.sent = known ? &held : nullptr;
        sent.serverDirs = {"up/", "elsewhere/"};  // none for the third
        rig.Start(Quick(), {rig.root, second, third}, {}, sent);
        ASSERT_TRUE(rig.Started());
        const FolderWatchCounts counts = rig.watcher->Counts();

        std::set<std::string> leftOut = {rig.In("same.jpg"), rig.In("sub/deep.jpg"), rig.In("link.jpg"),
                                         rig.In("fresh.jpg"), second + "/same.jpg"};
        std::set<std::string> taken = {rig.In("other-inode.jpg"), rig.In("other-path.jpg"),
                                       rig.In("new.jpg"), rig.In("sub/misplaced.jpg"),
                                       rig.In("link-target.jpg"), third + "/same.jpg"};
        if (!known) {
            taken.insert(leftOut.begin(), leftOut.end());
            leftOut.clear();
        }
        EXPECT_EQ(counts.waiting, known ? 0u : 1u) << "a file sent unchanged waits for nothing";
        EXPECT_EQ(counts.sentBefore, leftOut.size());
        ASSERT_TRUE(rig.Settled());
        for (const std::string& path : taken)
            EXPECT_EQ(rig.recorder.TimesTaken(path), 1u) << path;
        for (const std::string& path : leftOut)
            EXPECT_EQ(rig.recorder.TimesTaken(path), 0u) << path;
        EXPECT_EQ(rig.TakenBesideMarkers(), taken.size());
        const std::set<std::string> opened = opens.Names();
        for (const char* name : {"same.jpg", "fresh.jpg"})
            EXPECT_EQ(opened.count(name), known ? 0u : 1u) << name;
        EXPECT_EQ(opened.count("new.jpg"), 1u) << "a file taken is opened to be checked for writers";
    }
}

// A file sent unchanged, its notices after the start: closed after writing nothing, it
// is still as it was sent and is not taken; written to, or given another modification
// time, it is taken once.
TEST(FolderWatcher, AFileSentThenChangedIsTakenOnceAndOneOnlyTouchedIsNot)
{
    Rig rig;
    HeldSent held;
    for (const char* name : {"grown.jpg", "retimed.jpg", "touched.jpg", "kept.jpg"}) {
        WriteFile(rig.In(name), "0123456789");
        held.Hold("up/", name, rig.In(name));
    }
    FolderWatchSent sent{&held, {"up/"}};
    rig.Start(Quick(), {}, {}, sent);
    ASSERT_TRUE(rig.Started());
    ASSERT_EQ(rig.watcher->Counts().sentBefore, 4u);

    {
        std::ofstream out(rig.In("grown.jpg"), std::ios::binary | std::ios::app);
        out << "more";
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, rig.In("retimed.jpg").c_str(), times, 0), 0);
    const int fd = ::open(rig.In("touched.jpg").c_str(), O_WRONLY);  // closed after writing: a notice
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("grown.jpg")));
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("retimed.jpg")));
    ASSERT_TRUE(rig.Settled());
    ASSERT_TRUE(WaitFor([&] { return rig.watcher->Counts().waiting == 0; }, kLong));
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("grown.jpg")), 1u);
    EXPECT_EQ(rig.recorder.FileAt(rig.In("grown.jpg")).file.size, 14);
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("retimed.jpg")), 1u);
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("touched.jpg")), 0u);
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("kept.jpg")), 0u);
    EXPECT_EQ(rig.watcher->Counts().sentBefore, 5u);
}

// Notices lost while files changed: the walk that makes up for them takes a file
// changed meanwhile, and leaves one that was changed and then sent (by an upload of
// the user's own while the watcher lagged behind).
TEST(FolderWatcher, AFileSentUnchangedIsNotTakenByTheWalkAfterLostNotices)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long queued = 0;
    limitFile >> queued;
    if (queued <= 0 || queued > 200000)
        GTEST_SKIP() << "the system queues " << queued << " notices: too many to overflow in a test";
    Rig rig;
    HeldSent held;
    WriteFile(rig.In("sent-later.jpg"), "old");
    WriteFile(rig.In("changed.jpg"), "old");
    fs::create_directories(rig.In("flood"));
    FolderWatchSent sent{&held, {"up/"}};
    rig.recorder.Close();
    rig.Start(Quick(), {}, {}, sent);
    ASSERT_TRUE(WaitFor([&] { return rig.recorder.Held(); }, kLong));
    const long files = queued / 2 + 2000;
    for (long i = 0; i < files; ++i) {
        const int fd = ::open(rig.In("flood/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The queue is full: what changes now is told by nothing but the walk.
    WriteFile(rig.In("sent-later.jpg"), "new contents");
    held.Hold("up/", "sent-later.jpg", rig.In("sent-later.jpg"));
    WriteFile(rig.In("changed.jpg"), "new contents");
    rig.recorder.Open();
    ASSERT_TRUE(rig.recorder.WaitNotice(WatchNotice::Kind::NoticesLost));
    ASSERT_TRUE(rig.recorder.WaitTaken(rig.In("changed.jpg"), 2));
    ASSERT_TRUE(rig.Settled());
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("changed.jpg")), 2u);
    EXPECT_EQ(rig.recorder.FileAt(rig.In("changed.jpg")).file.size, 3) << "first taken at the start";
    EXPECT_EQ(rig.recorder.TimesTaken(rig.In("sent-later.jpg")), 1u) << "taken at the start only";
    EXPECT_EQ(rig.watcher->Counts().sentBefore, 1u);
}

}  // namespace
