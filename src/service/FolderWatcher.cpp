#include "service/FolderWatcher.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/FolderWatchLoop.h"

std::int64_t FileClockNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return NsOf(now);
}

std::int64_t WallClockNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return NsOf(now);
}

namespace {

// "photos", "photos/" and "photos//" give "photos/"; "/" stays "/".
std::string PrefixOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path == "/" ? path : path + "/";
}

// The folders above the open folder `fd`, up to the root (which is its own parent).
std::set<std::pair<dev_t, ino_t>> FoldersAbove(int fd)
{
    std::set<std::pair<dev_t, ino_t>> above;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return above;
    const std::pair<dev_t, ino_t> self(st.st_dev, st.st_ino);
    for (int at = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC); at >= 0;) {
        const bool more = ::fstat(at, &st) == 0 && std::make_pair(st.st_dev, st.st_ino) != self &&
                          above.insert({st.st_dev, st.st_ino}).second;
        const int up = more ? ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(at);
        at = up;
    }
    return above;
}

// Whether the open folder `fd` is where a file system is mounted: a disk's own top
// folder lies on another device than the folder above it.
bool IsMountPoint(int fd)
{
    struct stat self, up;
    return ::fstat(fd, &self) == 0 && ::fstatat(fd, "..", &up, 0) == 0 && self.st_dev != up.st_dev;
}

}  // namespace

BRMFolderWatcher::Loop::Loop(std::vector<std::string> folders, FolderWatchSink& sink, FolderWatchLimits limits,
                             std::function<bool(const std::string&)> leaveOut, FolderWatchSent sent)
    : m_limits(limits), m_sink(sink), m_leaveOut(std::move(leaveOut)), m_sent(std::move(sent))
{
    for (std::string& folder : folders) {
        Root root;
        root.prefix = PrefixOf(folder);
        root.given = std::move(folder);
        m_roots.push_back(std::move(root));
    }
}

BRMFolderWatcher::Loop::~Loop()
{
    if (m_thread.joinable()) {
        m_stopping = true;
        Wake();
        m_thread.join();
    }
    if (m_inotify >= 0)
        ::close(m_inotify);  // drops every watch with it
    if (m_wake >= 0)
        ::close(m_wake);
}

void BRMFolderWatcher::Loop::Start()
{
    if (m_thread.joinable())
        return;
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        m_inotifyError = errno;
    m_thread = std::thread([this] { Run(); });
}

void BRMFolderWatcher::Loop::Wake()
{
    const std::uint64_t one = 1;
    while (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void BRMFolderWatcher::Loop::Run()
{
    if (m_inotify < 0)
        Tell({WatchNotice::Kind::NoNotices, std::string(), m_inotifyError, 0});
    m_lastDrained = FileClockNs();
    {
        WideWalk walk(*this);
        for (std::size_t root = 0; root < m_roots.size() && !m_stopping; ++root)
            TryRoot(root);
    }
    Flush();
    UpdateCounts(true);
    while (!m_stopping) {
        NoteDrained();
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, PollTimeout()) < 0 && errno != EINTR)
            break;
        if (m_stopping)
            break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (fds[0].revents & POLLIN)
            ReadEvents();
        TakeDue();
        if (m_lookArmed && Clock::now() >= m_nextLook) {
            LookAgain();
            m_nextLook = Clock::now() + m_limits.lookAgain;
        }
        Flush();
        UpdateCounts(true);
    }
}

bool BRMFolderWatcher::Loop::NeedsLooking() const
{
    if (m_tree.Scanned() > 0)
        return true;
    return std::any_of(m_roots.begin(), m_roots.end(), [](const Root& r) { return r.folder == kNoFolder; });
}

// Nothing to wait for, nothing to look for: the thread sleeps until a notice comes.
int BRMFolderWatcher::Loop::PollTimeout()
{
    std::optional<Clock::time_point> next = m_settle.Next();
    const Clock::time_point now = Clock::now();
    if (NeedsLooking()) {
        if (!m_lookArmed) {
            m_lookArmed = true;
            m_nextLook = now + m_limits.lookAgain;
        }
        next = next ? std::min(*next, m_nextLook) : m_nextLook;
    } else {
        m_lookArmed = false;
    }
    if (!next)
        return -1;
    if (*next <= now)
        return 0;
    // Rounded up: a wake-up a little early would find nothing due and sleep again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<long long>(wait, 24 * 3600 * 1000));
}

int BRMFolderWatcher::Loop::OpenRoot(Root& root, struct stat* st, std::string* real) const
{
    if (root.given.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(root.prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int error = 0;
    if (::fstat(fd, st) != 0 || (*real = PlaceOf(root.prefix, *st)).empty())
        error = ENOENT;
    // A disk's folder whose disk is not mounted: the empty folder it is mounted on is
    // not the watched folder.
    else if (root.mountPoint && !IsMountPoint(fd))
        error = ENODEV;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool BRMFolderWatcher::Loop::TryRoot(std::size_t index)
{
    Root& root = m_roots[index];
    struct stat st {};
    std::string real;
    const int fd = OpenRoot(root, &st, &real);
    if (fd < 0) {
        if (!root.told) {
            root.told = true;
            Tell({WatchNotice::Kind::FolderUnavailable, root.given, errno, 0});
        }
        return false;
    }
    root.above = FoldersAbove(fd);
    root.mountPoint = root.mountPoint || IsMountPoint(fd);
    const std::uint32_t folder = m_tree.AddRoot(static_cast<std::uint32_t>(index), st.st_dev, st.st_ino, real);
    root.folder = folder;
    {
        WideWalk walk(*this);
        Watch(folder, fd);
        ListFolder(folder, fd, kNeverScanned, false);
    }
    ::close(fd);
    if (root.told) {
        root.told = false;
        Tell({WatchNotice::Kind::FolderBack, root.given, 0, 0});
    }
    return true;
}

// Deleted, moved away or unmounted. One that stands there again at once (made anew, or
// another moved in its place) is watched on without a word; any other is told and
// looked for every minute.
void BRMFolderWatcher::Loop::RootGone(std::size_t index)
{
    Root& root = m_roots[index];
    if (root.folder != kNoFolder) {
        const std::uint32_t folder = root.folder;
        root.folder = kNoFolder;
        Drop(folder);
    }
    TryRoot(index);
}

void BRMFolderWatcher::Loop::LookAgain()
{
    WideWalk walk(*this);
    for (std::size_t root = 0; root < m_roots.size() && !m_stopping; ++root)
        if (m_roots[root].folder == kNoFolder)
            TryRoot(root);
    // Watches may have been given back meanwhile: each folder scanned tries for one
    // again, and is scanned as before where there is none.
    m_limitHit = false;
    for (const std::uint32_t folder : m_tree.ScannedFolders()) {
        if (m_stopping)
            return;
        if (!m_tree.Live(folder) || m_tree[folder].wd >= 0)
            continue;
        const int fd = OpenFolder(folder, O_RDONLY);
        if (fd < 0) {
            const WatchFolder& f = m_tree[folder];
            if (f.parent == kNoFolder)
                RootGone(f.root);
            else
                Drop(folder);  // its parent's listing finds what stands there now
            continue;
        }
        const std::int64_t since = m_tree[folder].scannedNs;
        Watch(folder, fd);
        ListFolder(folder, fd, since, false);
        ::close(fd);
    }
    if (m_tree.Scanned() == 0)
        m_limitTold = false;
}

void BRMFolderWatcher::Loop::Flush()
{
    if (m_batch.empty())
        return;
    std::vector<WatchedFile> batch;
    batch.swap(m_batch);
    m_sink.Taken(std::move(batch));
}

void BRMFolderWatcher::Loop::Tell(WatchNotice notice)
{
    // What a walk found before is told before.
    FinishLooks();
    Flush();
    m_sink.Notice(std::move(notice));
}

void BRMFolderWatcher::Loop::UpdateCounts(bool started)
{
    FolderWatchCounts counts;
    counts.started = started;
    for (const Root& root : m_roots)
        ++(root.folder == kNoFolder ? counts.unavailable : counts.folders);
    counts.watched = m_tree.Watched();
    counts.scanned = m_tree.Scanned();
    counts.waiting = m_settle.size();
    counts.taken = m_taken;
    counts.sentBefore = m_sentBefore;
    std::lock_guard<std::mutex> lock(m_countsMutex);
    m_counts = counts;
}

FolderWatchCounts BRMFolderWatcher::Loop::Counts() const
{
    std::lock_guard<std::mutex> lock(m_countsMutex);
    return m_counts;
}

BRMFolderWatcher::BRMFolderWatcher(std::vector<std::string> folders, FolderWatchSink& sink, FolderWatchLimits limits,
                                   std::function<bool(const std::string& name)> leaveOut, FolderWatchSent sent)
    : m_loop(std::make_unique<Loop>(std::move(folders), sink, limits, std::move(leaveOut), std::move(sent)))
{
}

BRMFolderWatcher::~BRMFolderWatcher() = default;

void BRMFolderWatcher::Start()
{
    m_loop->Start();
}

FolderWatchCounts BRMFolderWatcher::Counts() const
{
    return m_loop->Counts();
}
