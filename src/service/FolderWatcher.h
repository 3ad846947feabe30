#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SentFiles.h"
#include "service/LedgerEntry.h"

// Watches folders for files that are complete, on a thread of its own, without a
// display: the system's change notices (inotify) tell it what changed, and a file is
// taken once it has not changed for the settle time after its last change (a write, a
// close after writing, a move in, a change of its attributes), and not while another
// program holds it open for writing, where the system can tell (see TakeCheck.h). A
// file that keeps changing is taken once it stops, once; a file moved in whole is
// taken after the settle time too.
//
// - Every watched folder is walked when the watcher starts, and every file below it is
//   taken (those changed within the settle time once they have settled): what arrived
//   while nobody watched is found. The walk of a whole watched folder has a few threads of
//   the watcher's own look at its files (their stat, and whether each was sent before)
//   while it goes on; it holds a bounded number of folders open meanwhile. A file the watcher is told was sent before and is
//   unchanged since (FolderWatchSent) is neither opened nor taken, in any walk or after
//   any notice; that is judged by the file's stat alone.
// - A folder made inside a watched one is watched at once and then walked, so that the
//   files that reached it before its watch was in place are found too; a folder moved
//   in is walked.
// - When the system's notices overflowed, every watched folder is walked again, and
//   the files changed since the notices were last read to the end are taken.
// - A watched folder that is missing, not a folder or cannot be read, at the start or
//   later (deleted, moved away, unmounted), is told once, looked for every minute, and
//   told again once it is watched again, when it is walked as at the start.
// - When no more watches can be had (the system's fs.inotify.max_user_watches, or the
//   watcher's own cap), that is told once, with how many folders are watched; the
//   others are scanned every minute instead, and watched again once watches can be
//   had. A scan takes the files changed since the last one.
// - A folder below a watched one that cannot be read is told once and left out; the
//   rest goes on.
// - Links follow the directory walk's rules: a link to a folder being walked, to the
//   watched folder or to one above it is not followed; links elsewhere are, and a file
//   found through one carries where the link led (see WatchedFile). Pipes, sockets and
//   devices are never opened.
// Names are bytes, whatever they hold.

// Limits, each a value of the watcher's own so that tests can set them low.
struct FolderWatchLimits {
    // How long a file must stay unchanged after its last change.
    std::chrono::milliseconds settle{3000};
    // How often missing watched folders are looked for, folders without a watch are
    // scanned, and a file held open for writing is looked at again (its close is a
    // change, and is seen at once where it is watched).
    std::chrono::milliseconds lookAgain{60000};
    // The most folders the watcher watches; the system's limit holds as well.
    std::size_t maxWatches = 1u << 22;
    // The most files told in one call of the sink.
    std::size_t batch = 2048;
};

// One file taken.
struct WatchedFile {
    std::size_t folder = 0;  // which watched folder, by its place in the list given
    std::string below;       // its path below that folder: "2009/summer/a.jpg"
    // The file's path: the watched folder as given, a single "/", and `below`.
    std::string path;
    // Where the file was found, as the directory walk's WalkOrigin holds it: the folder
    // listed (the watched folder, or the link to a folder the walk followed last, ending
    // in "/") or, for a link to a file, the path itself; and that place free of links.
    std::string originListed;
    std::string originReal;
    // The file's own place free of links, as it was when it was taken: what the upload
    // checks the file it opens against (UploadSource).
    std::string foundAt;
    // The file as it was when it was taken (device, inode, size, times; `path` as above).
    LedgerFile file;
};

// What the watcher tells besides files, each once for what it is about.
struct WatchNotice {
    enum class Kind {
        FolderUnavailable,  // a watched folder is missing, not a folder or unreadable: looked for every minute
        FolderBack,         // a watched folder told unavailable is watched again
        FolderUnreadable,   // a folder below a watched one cannot be read: left out
        WatchLimit,         // no more watches: `count` folders are watched, the rest scanned every minute
        NoNotices,          // the system gives no notices at all: every folder is scanned every minute
        NoticesLost,        // the notices overflowed: every watched folder is walked again
    };
    Kind kind;
    std::string path;  // the folder, as given or below it (empty for the last three)
    int error = 0;     // the system's error number for the cause, where there is one
    std::size_t count = 0;
};

// Receives what the watcher finds, on the watcher's thread, one call at a time; a call
// that takes long holds the watcher up (its notices may overflow meanwhile, and are then
// made up by a walk), and none may throw.
class FolderWatchSink {
public:
    virtual ~FolderWatchSink() = default;
    virtual void Taken(std::vector<WatchedFile> files) = 0;
    virtual void Notice(WatchNotice notice) = 0;
};

// What was sent before, so that a file sent unchanged is never opened nor taken: the
// watched folder `i`'s files go into the server folder `serverDirs[i]` (below the share,
// ending in "/"), and a folder below it into that plus the path below it and "/".
struct FolderWatchSent {
    SentFiles* sent = nullptr;            // core/SentFiles.h; null: nothing is known
    std::vector<std::string> serverDirs;  // one per watched folder
};

// How far the watcher is, from any thread.
struct FolderWatchCounts {
    bool started = false;          // every watched folder there has been walked once
    std::size_t folders = 0;       // watched folders that are watched (or scanned) now
    std::size_t unavailable = 0;   // watched folders that are not there, or not readable
    std::size_t watched = 0;       // folders, below them and themselves, with a watch
    std::size_t scanned = 0;       // folders scanned instead
    std::size_t waiting = 0;       // files waiting to settle
    unsigned long long taken = 0;  // files taken since the start
    // Files left out since the start because they were sent before and are unchanged.
    unsigned long long sentBefore = 0;
};

class BRMFolderWatcher {
public:
    // `folders`: the watched folders, paths as bytes (relative ones to the working
    // folder, whichever it is when they are looked at: best absolute). Folders given are
    // not checked against each other: one inside another has its files told twice
    // (JudgeWatchFolder keeps such lists out of the settings). `leaveOut`, when set, names the files and folders never taken or
    // entered (the exclusion patterns); it is called on the watcher's thread. `sent`
    // tells what was sent before; its SentFiles is asked on the watcher's threads (a
    // walk's helpers among them, several at once) and must outlive the watcher. A watched folder without a server folder in it (the list is
    // shorter) is treated as one of which nothing is known.
    BRMFolderWatcher(std::vector<std::string> folders, FolderWatchSink& sink, FolderWatchLimits limits = {},
                     std::function<bool(const std::string& name)> leaveOut = {}, FolderWatchSent sent = {});
    // Stops the thread and drops every watch. The sink is not called once this returns.
    ~BRMFolderWatcher();
    BRMFolderWatcher(const BRMFolderWatcher&) = delete;
    BRMFolderWatcher& operator=(const BRMFolderWatcher&) = delete;

    // Starts the thread, which walks every watched folder first.
    void Start();
    FolderWatchCounts Counts() const;

    class Loop;

private:
    std::unique_ptr<Loop> m_loop;
};
