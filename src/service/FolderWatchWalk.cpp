// The folder watcher's listings, the folders it adds, and the files it takes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "service/FolderWatchLoop.h"

namespace {

// What a folder's watch is told: every change to an entry in it, and the folder itself
// going. Not reads, nor opens: a folder being read costs the watcher nothing.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// What one read of a folder's entries asks for: many at once, as the C library's own
// listing reads them.
constexpr std::size_t kListRead = 32 * 1024;
// The buffers kept once no folder is being listed: enough for the folders a notice adds.
constexpr std::size_t kListBuffersKept = 4;

// A wide walk's share-out: a folder's regular files go to the helpers in pieces of at
// most this many, each with a descriptor of its folder of its own; pieces go over a few
// together, as many files as this make a batch; and at most this many pieces are out at
// once (handed over or gathered), which bounds the descriptors and memory a walk takes.
constexpr std::size_t kPieceFiles = 64;
constexpr std::size_t kBatchFiles = 128;
constexpr std::size_t kPiecesOut = 64;

}  // namespace

BRMFolderWatcher::Loop::ListDepth::ListDepth(Loop& loop) : m_loop(loop)
{
    ++m_loop.m_listDepth;
}

BRMFolderWatcher::Loop::ListDepth::~ListDepth()
{
    if (--m_loop.m_listDepth == 0 && m_loop.m_listBuffers.size() > kListBuffersKept)
        m_loop.m_listBuffers.resize(kListBuffersKept);
}

std::string BRMFolderWatcher::Loop::Listed(std::uint32_t folder) const
{
    return m_roots[m_tree[folder].root].prefix + m_tree.Below(folder);
}

const BRMFolderWatcher::Loop::FolderPlace& BRMFolderWatcher::Loop::PlaceFor(std::uint32_t folder)
{
    if (m_place.folder == folder && m_place.changes == m_tree.Changes())
        return m_place;
    m_place.folder = folder;
    m_place.changes = m_tree.Changes();
    m_place.below = m_tree.Below(folder);
    m_place.listed = m_roots[m_tree[folder].root].prefix + m_place.below;
    m_place.real = m_tree.RealOf(folder);
    const std::uint32_t placed = m_tree.PlacedAbove(folder);
    m_place.originListed = Listed(placed);
    m_place.originReal = m_tree.RealOf(placed);
    return m_place;
}

bool BRMFolderWatcher::Loop::Is(std::uint32_t folder, const struct stat& st) const
{
    return S_ISDIR(st.st_mode) && m_tree[folder].dev == st.st_dev && m_tree[folder].ino == st.st_ino;
}

// By its path, checked to be the folder known: one moved or replaced meanwhile is not.
int BRMFolderWatcher::Loop::OpenFolder(std::uint32_t folder, int flags) const
{
    const int fd = ::open(Listed(folder).c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !Is(folder, st))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool BRMFolderWatcher::Loop::StillThere(std::uint32_t folder) const
{
    std::string path = Listed(folder);
    if (path.size() > 1)
        path.pop_back();
    struct stat st;
    // A folder a link led to is still there when the link still leads to it.
    const int follow = m_tree[folder].placed ? 0 : AT_SYMLINK_NOFOLLOW;
    return ::fstatat(AT_FDCWD, path.c_str(), &st, follow) == 0 && Is(folder, st);
}

void BRMFolderWatcher::Loop::Drop(std::uint32_t folder)
{
    // The files of a walk that are out are handled while their folders are known.
    FinishLooks();
    std::vector<int> unwatch;
    std::vector<std::uint32_t> removed;
    m_tree.Remove(folder, &unwatch, &removed);
    for (const int wd : unwatch)
        ::inotify_rm_watch(m_inotify, wd);
    for (const std::uint32_t gone : removed) {
        m_settle.ForgetFolder(gone);
        auto at = m_recent.lower_bound({gone, std::string()});
        while (at != m_recent.end() && at->first.first == gone)
            at = m_recent.erase(at);
    }
}

void BRMFolderWatcher::Loop::LimitReached()
{
    m_limitHit = true;
    if (m_limitTold)
        return;
    m_limitTold = true;
    Tell({WatchNotice::Kind::WatchLimit, std::string(), ENOSPC, m_tree.Watched()});
}

// The watch is put on the open folder itself (through its descriptor's name), so that
// it is the folder looked at, whatever its path leads to by now.
bool BRMFolderWatcher::Loop::Watch(std::uint32_t folder, int fd)
{
    if (m_inotify < 0)
        return false;
    if (m_limitHit || m_tree.Watches() >= m_limits.maxWatches) {
        LimitReached();
        return false;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int wd = ::inotify_add_watch(m_inotify, self, kWatchMask);
    if (wd < 0 && errno == ENOENT)  // no /proc: by its path, then
        wd = ::inotify_add_watch(m_inotify, Listed(folder).c_str(), kWatchMask);
    if (wd < 0) {
        if (errno == ENOSPC)
            LimitReached();
        return false;
    }
    m_tree.SetWatch(folder, wd);
    return true;
}

void BRMFolderWatcher::Loop::ListFolder(std::uint32_t folder, int fd, std::int64_t since, bool intoKnown)
{
    // A folder without a watch tells nothing between its scans: each takes what changed
    // from the start of the last one to its own start, and what changes during it is
    // the next one's, so that no file comes twice or falls between two.
    const std::int64_t stamp = FileClockNs();
    Window window{since, INT64_MAX};
    if (m_tree[folder].wd < 0) {
        window = Window{m_tree[folder].scannedNs, stamp};
        m_tree.SetScanned(folder, stamp);
    }
    // Read straight into a buffer of the watcher's own, one for each folder being listed
    // at once (the listing of a folder goes on once the folders found in it are listed).
    if (m_listBuffers.size() <= m_listDepth)
        m_listBuffers.push_back(std::make_unique<char[]>(kListRead));
    char* const buffer = m_listBuffers[m_listDepth].get();
    ListDepth depth(*this);
    std::vector<std::uint32_t> seen;
    SentAsk sent;
    std::string name;
    // In a wide walk, the regular files, gathered for the walk's helpers.
    FolderFiles files;
    bool place = false;
    const auto handOn = [&] {
        if (files.names.empty())
            return;
        if (!place) {
            place = true;
            files.folder = folder;
            files.dev = m_tree[folder].dev;
            files.ino = m_tree[folder].ino;
            files.since = window.since;
            files.until = window.until;
            const std::uint32_t root = m_tree[folder].root;
            const FolderPlace& at = PlaceFor(folder);
            files.listed = at.listed;
            if (m_sent.sent && root < m_sent.serverDirs.size()) {
                files.sent = m_sent.sent;
                files.sentDir = m_sent.serverDirs[root] + at.below;
            }
        }
        FolderFiles piece;
        piece.folder = files.folder;
        piece.dev = files.dev;
        piece.ino = files.ino;
        piece.since = files.since;
        piece.until = files.until;
        piece.sent = files.sent;
        piece.sentDir = files.sentDir;
        piece.listed = files.listed;
        piece.names.swap(files.names);
        piece.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (piece.fd < 0) {
            // No descriptor to spare: looked at here, with this listing's own.
            piece.fd = fd;
            LookHere(piece);
            return;
        }
        HandFiles(std::move(piece));
    };
    bool whole = ::lseek(fd, 0, SEEK_SET) == 0;
    while (whole) {
        const ssize_t got = ::getdents64(fd, buffer, kListRead);
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (m_stopping) {
                whole = false;
                break;
            }
            const char* const raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
                continue;
            // Pipes, sockets and devices are never opened, nor even looked at: left out.
            if (entry->d_type == DT_FIFO || entry->d_type == DT_SOCK || entry->d_type == DT_CHR ||
                entry->d_type == DT_BLK)
                continue;
            name.assign(raw);
            if (m_leaveOut && m_leaveOut(name))
                continue;
            if (m_pool && entry->d_type == DT_REG) {
                files.names.push_back(name);
                if (files.names.size() >= kPieceFiles)
                    handOn();
                continue;
            }
            const EntryLook look = LookAtEntry(fd, raw);
            if (look.kind == EntryLook::Kind::File) {
                FoundFile(folder, fd, name, look, window, sent);
            } else if (look.kind == EntryLook::Kind::Folder) {
                // Known as it is: the same folder, reached through a link or not as before.
                std::uint32_t child = m_tree.Child(folder, name);
                if (child != kNoFolder && Is(child, look.st) && m_tree[child].placed == look.link) {
                    if (intoKnown)
                        ListKnown(child, fd, name, look, since);
                } else {
                    if (child != kNoFolder)
                        Drop(child);
                    AddFolder(folder, fd, name, look);
                    child = m_tree.Child(folder, name);
                }
                if (child != kNoFolder)
                    seen.push_back(child);
            }
        }
    }
    if (!m_stopping)
        handOn();
    // Folders known but no longer listed went while nobody was told.
    if (whole && m_tree.Live(folder)) {
        std::sort(seen.begin(), seen.end());
        for (const std::uint32_t child : m_tree.Children(folder))
            if (!std::binary_search(seen.begin(), seen.end(), child))
                Drop(child);
    }
}

// A folder known already, listed again after lost notices, and those below it.
void BRMFolderWatcher::Loop::ListKnown(std::uint32_t child, int parentFd, const std::string& name,
                                       const EntryLook& look, std::int64_t since)
{
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (look.link ? 0 : O_NOFOLLOW));
    struct stat st;
    if (fd < 0)
        return;
    if (::fstat(fd, &st) == 0 && Is(child, st))
        ListFolder(child, fd, since, true);
    ::close(fd);
}

// A folder new to the watcher: watched first, then listed, so that a file that arrives
// meanwhile is found by the listing or told by the watch, and once either way.
void BRMFolderWatcher::Loop::AddFolder(std::uint32_t parent, int parentFd, const std::string& name,
                                       const EntryLook& look)
{
    if (look.kind != EntryLook::Kind::Folder)
        return;
    const WatchFolder& p = m_tree[parent];
    // Not a link back to a folder on the way down, nor to the watched folder or above it.
    if (m_tree.OnTheWay(parent, look.st.st_dev, look.st.st_ino) ||
        m_roots[p.root].above.count({look.st.st_dev, look.st.st_ino}))
        return;
    // The folder opened must be the one looked at: one that became a link meanwhile, or a
    // link pointed elsewhere, is not.
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (look.link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if ((errno == EACCES || errno == EPERM) && m_unreadable.insert({look.st.st_dev, look.st.st_ino}).second)
            Tell({WatchNotice::Kind::FolderUnreadable, Listed(parent) + name, errno, 0});
        return;
    }
    struct stat st;
    std::string real;
    if (::fstat(fd, &st) != 0 || st.st_dev != look.st.st_dev || st.st_ino != look.st.st_ino ||
        (look.link && (real = PlaceOf(Listed(parent) + name, st)).empty())) {
        ::close(fd);
        return;
    }
    m_unreadable.erase({st.st_dev, st.st_ino});
    const std::uint32_t folder = m_tree.Add(parent, name, st.st_dev, st.st_ino, real);
    Watch(folder, fd);
    ListFolder(folder, fd, kNeverScanned, false);
    ::close(fd);
}

// The entry `name` of a known folder, looked at anew: a folder there is added.
void BRMFolderWatcher::Loop::Relook(std::uint32_t parent, const std::string& name)
{
    if (!m_tree.Live(parent))
        return;
    const int fd = OpenFolder(parent, O_PATH);
    if (fd < 0)
        return;
    AddFolder(parent, fd, name, LookAtEntry(fd, name.c_str()));
    ::close(fd);
}

void BRMFolderWatcher::Loop::FoundFile(std::uint32_t folder, int dirFd, const std::string& name, const EntryLook& look,
                                       Window window, SentAsk& sent, SentVerdict verdict)
{
    if (look.changedNs < window.since || look.changedNs >= window.until || m_settle.Waiting(folder, name))
        return;
    if (!m_recent.empty()) {
        const auto recent = m_recent.find({folder, name});
        if (recent != m_recent.end() && recent->second.ino == look.st.st_ino &&
            recent->second.changedNs == look.changedNs)
            return;
    }
    Take(folder, dirFd, name, look, sent, verdict);
}

void BRMFolderWatcher::Loop::TakeDue()
{
    const Clock::time_point now = Clock::now();
    std::uint32_t folder;
    std::string name;
    std::uint32_t openFolder = kNoFolder;
    int fd = -1;
    SentAsk sent;
    while (!m_stopping && m_settle.TakeDue(now, &folder, &name)) {
        if (!m_tree.Live(folder))
            continue;
        if (folder != openFolder) {
            if (fd >= 0)
                ::close(fd);
            fd = OpenFolder(folder, O_PATH);
            openFolder = folder;
        }
        // A folder that is no longer where it was known: its notices tell what became of it.
        if (fd >= 0)
            Take(folder, fd, name, LookAtEntry(fd, name.c_str()), sent);
    }
    if (fd >= 0)
        ::close(fd);
}

// Whether the file, as its stat (following a link) has it, was sent into its folder's
// server folder and is unchanged since: then it is not taken, and never opened.
bool BRMFolderWatcher::Loop::SentUnchanged(std::uint32_t folder, const std::string& name, const EntryLook& look,
                                           SentAsk& sent)
{
    if (!m_sent.sent)
        return false;
    const std::uint32_t root = m_tree[folder].root;
    if (root >= m_sent.serverDirs.size())
        return false;
    const FolderKey key(m_tree[folder].dev, m_tree[folder].ino);
    if (sent.folder != folder || sent.key != key) {
        sent.folder = folder;
        sent.key = key;
        sent.held = m_sent.sent->Folder(m_sent.serverDirs[root] + PlaceFor(folder).below);
    }
    if (!SentAndUnchanged(sent.held.get(), name, PlaceFor(folder).listed, look.st, m_sentPath))
        return false;
    ++m_sentBefore;
    return true;
}

void BRMFolderWatcher::Loop::Take(std::uint32_t folder, int dirFd, const std::string& name, const EntryLook& look,
                                  SentAsk& sent, SentVerdict verdict)
{
    if (look.kind == EntryLook::Kind::Folder && look.link) {
        if (m_tree.Child(folder, name) == kNoFolder)
            AddFolder(folder, dirFd, name, look);
        return;
    }
    if (look.kind != EntryLook::Kind::File)
        return;
    // Sent before and unchanged since: whether it changed within the settle time or
    // not, it is as it was sent, and is left alone until it changes. A wide walk's
    // helpers have judged that already.
    if (verdict == SentVerdict::Unchanged) {
        ++m_sentBefore;
        return;
    }
    if (verdict == SentVerdict::Ask && SentUnchanged(folder, name, look, sent))
        return;
    // Changed within the settle time (found by a listing, or changed again after its
    // notice): it waits from that change.
    const std::int64_t settleNs = std::chrono::nanoseconds(m_limits.settle).count();
    const std::int64_t age = WallClockNs() - look.changedNs;
    if (age < settleNs) {
        m_settle.Wait(folder, name, Clock::now() + std::chrono::nanoseconds(settleNs - std::max<std::int64_t>(age, 0)));
        return;
    }
    const OpenedFile opened = OpenLookedAt(dirFd, name.c_str(), look);
    if (opened.swapped)
        return;  // its own notice brings what stands there now
    Writers writers = Writers::Unknown;
    if (opened.fd >= 0) {
        writers = CheckForWriters(opened.fd);
        ::close(opened.fd);
    }
    if (writers == Writers::Writing) {
        // Its close is a change and is told; where it is not, it is looked at again.
        m_settle.Wait(folder, name, Clock::now() + m_limits.lookAgain);
        return;
    }
    const FolderPlace& place = PlaceFor(folder);
    WatchedFile file;
    file.folder = m_tree[folder].root;
    file.below = place.below + name;
    file.path = place.listed + name;
    if (look.link) {
        // A link to a file is where it was found by itself, as the walk has it.
        file.foundAt = PlaceOf(file.path, opened.st);
        if (file.foundAt.empty())
            return;
        file.originListed = file.path;
        file.originReal = file.foundAt;
    } else {
        file.originListed = place.originListed;
        file.originReal = place.originReal;
        file.foundAt = JoinPlace(place.real, name);
    }
    file.file = LedgerFileOf(file.path, opened.st);
    if (look.changedNs >= m_lastDrained)
        m_recent[{folder, name}] = Recent{opened.st.st_ino, look.changedNs};
    m_batch.push_back(std::move(file));
    ++m_taken;
    if (m_batch.size() >= m_limits.batch)
        Flush();
}

BRMFolderWatcher::Loop::WideWalk::WideWalk(Loop& loop) : m_loop(loop)
{
    if (m_loop.m_pool || m_loop.m_stopping)
        return;
    try {
        m_loop.m_pool = std::make_unique<FileLookPool>(FileLookPool::Workers(), m_loop.m_stopping);
        m_own = true;
    } catch (const std::exception&) {
        // No thread to be had: the walk looks at its files itself.
    }
}

BRMFolderWatcher::Loop::WideWalk::~WideWalk()
{
    if (!m_own)
        return;
    m_loop.FinishLooks();
    m_loop.m_pool.reset();
}

// A piece of a folder's files, gathered for the helpers; once too many are out, those
// handed over first are handled until there is room.
void BRMFolderWatcher::Loop::HandFiles(FolderFiles files)
{
    m_gatheredFiles += files.names.size();
    m_gathered.push_back(std::move(files));
    if (m_gatheredFiles >= kBatchFiles)
        HandBatch();
    while (m_pool->InFlight() + m_gathered.size() >= kPiecesOut) {
        HandBatch();
        TakeLooked(m_pool->Next());
    }
}

void BRMFolderWatcher::Loop::HandBatch()
{
    if (m_gathered.empty())
        return;
    m_pool->Hand(std::move(m_gathered));
    m_gathered.clear();
    m_gatheredFiles = 0;
}

// Every piece out handled (or, when stopping, let go).
void BRMFolderWatcher::Loop::FinishLooks()
{
    if (!m_pool || m_takingLooked)
        return;
    HandBatch();
    while (m_pool->InFlight() > 0)
        TakeLooked(m_pool->Next());
}

void BRMFolderWatcher::Loop::TakeLooked(std::vector<FolderFiles> folders)
{
    m_takingLooked = true;
    SentAsk sent;
    for (FolderFiles& files : folders) {
        // A folder dropped meanwhile (or its number given to another): what became of it
        // has been dealt with.
        const std::uint32_t folder = files.folder;
        if (!m_stopping && m_tree.Live(folder) && m_tree[folder].dev == files.dev && m_tree[folder].ino == files.ino) {
            const Window window{files.since, files.until};
            for (std::size_t i = 0; i < files.names.size() && !m_stopping; ++i)
                // A regular file that became something else since its listing: its notice
                // tells what it is now, as does the next scan.
                if (files.looks[i].kind == EntryLook::Kind::File)
                    FoundFile(folder, files.fd, files.names[i], files.looks[i], window, sent, files.verdicts[i]);
        }
        ::close(files.fd);
        files.fd = -1;
    }
    m_takingLooked = false;
}

// A piece looked at on the watcher's own thread, through the descriptor it carries
// (which stays open).
void BRMFolderWatcher::Loop::LookHere(FolderFiles& files)
{
    SentAsk sent;
    const Window window{files.since, files.until};
    for (const std::string& name : files.names) {
        if (m_stopping)
            return;
        const EntryLook look = LookAtEntry(files.fd, name.c_str());
        if (look.kind == EntryLook::Kind::File)
            FoundFile(files.folder, files.fd, name, look, window, sent);
    }
}
