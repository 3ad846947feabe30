#pragma once

// The folder watcher's thread and what it holds: the watcher's own, included by its
// three files only (the loop, its notices, its walks and takes).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "service/FileLookPool.h"
#include "service/FolderWatcher.h"
#include "service/SettleQueue.h"
#include "service/TakeCheck.h"
#include "service/WatchTree.h"

struct inotify_event;

class BRMFolderWatcher::Loop {
public:
    Loop(std::vector<std::string> folders, FolderWatchSink& sink, FolderWatchLimits limits,
         std::function<bool(const std::string&)> leaveOut, FolderWatchSent sent);
    ~Loop();

    void Start();
    FolderWatchCounts Counts() const;

private:
    using Clock = SettleQueue::Clock;
    using FolderKey = std::pair<dev_t, ino_t>;

    struct Root {
        std::string given;
        std::string prefix;                // the path as given without trailing "/", then one "/" ("/" for the root)
        std::uint32_t folder = kNoFolder;  // none while it is unavailable
        bool told = false;                 // told unavailable, and not told back yet
        std::set<FolderKey> above;         // the folders above it, as the file system links them
        bool mountPoint = false;           // a disk was mounted on it when it was watched
    };
    // The change times a listing takes files of: since <= changed < until.
    struct Window {
        std::int64_t since;
        std::int64_t until;
    };

    // FolderWatcher.cpp: the thread, the watched folders, the minute's looks.
    void Run();
    int PollTimeout();
    int OpenRoot(Root& root, struct stat* st, std::string* real) const;
    bool TryRoot(std::size_t root);
    void RootGone(std::size_t root);
    bool NeedsLooking() const;
    void LookAgain();
    void Flush();
    void Tell(WatchNotice notice);
    void UpdateCounts(bool started);
    void Wake();

    // FolderWatchEvents.cpp: what the notices say.
    void ReadEvents();
    void NoteDrained();
    void SetDrained(std::int64_t stamp);
    void OnEvent(const inotify_event& event);
    void OnFolderEvent(std::uint32_t folder, std::uint32_t mask, const std::string& name);
    void OnFolderGone(std::uint32_t folder, std::uint32_t mask);
    void Rescan(std::int64_t since);

    // What was sent into one folder's server folder: asked for at the first file of the
    // folder that needs it, and then held for the rest of one listing or one round of
    // files due, so that the ledger is read once a folder and a file sent meanwhile is
    // known in the next round.
    struct SentAsk {
        std::uint32_t folder = kNoFolder;  // the folder asked about; none yet
        FolderKey key{};                   // and which it was: a number given up may be reused
        std::unique_ptr<SentFolder> held;  // null: nothing was sent into it, or nothing is known
    };

    // FolderWatchWalk.cpp: listings, folders added, files taken.
    void ListFolder(std::uint32_t folder, int fd, std::int64_t since, bool intoKnown);
    void ListKnown(std::uint32_t child, int parentFd, const std::string& name, const EntryLook& look,
                   std::int64_t since);
    void AddFolder(std::uint32_t parent, int parentFd, const std::string& name, const EntryLook& look);
    void Relook(std::uint32_t parent, const std::string& name);
    bool Watch(std::uint32_t folder, int fd);
    void LimitReached();
    void FoundFile(std::uint32_t folder, int dirFd, const std::string& name, const EntryLook& look, Window window,
                   SentAsk& sent, SentVerdict verdict = SentVerdict::Ask);
    void Take(std::uint32_t folder, int dirFd, const std::string& name, const EntryLook& look, SentAsk& sent,
              SentVerdict verdict = SentVerdict::Ask);
    bool SentUnchanged(std::uint32_t folder, const std::string& name, const EntryLook& look, SentAsk& sent);
    void TakeDue();
    void Drop(std::uint32_t folder);
    int OpenFolder(std::uint32_t folder, int flags) const;
    bool StillThere(std::uint32_t folder) const;
    bool Is(std::uint32_t folder, const struct stat& st) const;
    std::string Listed(std::uint32_t folder) const;

    // A walk of whole folders (the watched ones, at the start or when they are back or
    // after lost notices, and the minute's scans): the regular files each listing finds
    // are looked at by a few threads of the watcher's own (FileLookPool) while the walk
    // goes on, and handled here as they come back; a walk inside another is the outer
    // one's. When it ends every file handed over has been handled. Other listings (a
    // folder made or moved in, told by a notice) look at their files themselves.
    struct WideWalk {
        explicit WideWalk(Loop& loop);
        ~WideWalk();
        WideWalk(const WideWalk&) = delete;
        WideWalk& operator=(const WideWalk&) = delete;
        Loop& m_loop;
        bool m_own = false;
    };
    void HandFiles(FolderFiles files);
    void HandBatch();
    void FinishLooks();
    void TakeLooked(std::vector<FolderFiles> folders);
    void LookHere(FolderFiles& files);

    // What the files of one folder are told with, worked out once for all of them.
    struct FolderPlace {
        std::uint32_t folder = kNoFolder;
        std::uint64_t changes = 0;
        std::string below;         // below its watched folder, ending in "/" (or empty)
        std::string listed;        // its path as listed
        std::string real;          // its place free of links
        std::string originListed;  // its origin (see WatchedFile)
        std::string originReal;
    };
    const FolderPlace& PlaceFor(std::uint32_t folder);

    const FolderWatchLimits m_limits;
    FolderWatchSink& m_sink;
    const std::function<bool(const std::string&)> m_leaveOut;
    const FolderWatchSent m_sent;
    std::vector<Root> m_roots;

    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    int m_inotify = -1;
    int m_inotifyError = 0;
    int m_wake = -1;

    // The thread's own.
    WatchTree m_tree;
    SettleQueue m_settle;
    std::vector<WatchedFile> m_batch;
    std::set<FolderKey> m_unreadable;            // folders told unreadable
    bool m_limitHit = false;                     // no watch is tried again before the next look
    bool m_limitTold = false;                    // told, and some folder is still scanned
    std::int64_t m_lastDrained = kNeverScanned;  // file-time clock when the notices were last read to the end
    std::optional<std::int64_t> m_overflowSince;
    // Files taken whose change time is not before m_lastDrained: a walk after lost notices
    // would find them changed since, and takes them again only if they changed again.
    // File times can run a little ahead of the clock the stamps are read from.
    struct Recent {
        ino_t ino;
        std::int64_t changedNs;
    };
    std::map<std::pair<std::uint32_t, std::string>, Recent> m_recent;
    bool m_lookArmed = false;
    Clock::time_point m_nextLook;
    unsigned long long m_taken = 0;
    unsigned long long m_sentBefore = 0;
    FolderPlace m_place;
    // The listings' buffers, one for each folder listed at once, and how many are.
    std::vector<std::unique_ptr<char[]>> m_listBuffers;
    std::size_t m_listDepth = 0;
    struct ListDepth {
        explicit ListDepth(Loop& loop);
        ~ListDepth();
        ListDepth(const ListDepth&) = delete;
        ListDepth& operator=(const ListDepth&) = delete;
        Loop& m_loop;
    };
    std::string m_sentPath;  // the path a file sent before is asked about with, reused
    // The walk's helpers while a wide walk goes on, the folders' files gathered for them
    // and not yet handed over, and whether looks that came back are being handled.
    std::unique_ptr<FileLookPool> m_pool;
    std::vector<FolderFiles> m_gathered;
    std::size_t m_gatheredFiles = 0;
    bool m_takingLooked = false;

    mutable std::mutex m_countsMutex;
    FolderWatchCounts m_counts;  // guarded by m_countsMutex
};

// The file-time clock (coarse: the one file times are set from), and the fine one, in
// nanoseconds since the epoch.
std::int64_t FileClockNs();
std::int64_t WallClockNs();
