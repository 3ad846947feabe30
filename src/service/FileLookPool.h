#pragma once

// A few threads that look at the regular files of folders being walked, for the folder
// watcher: the stat of each file and whether it was sent before and is unchanged since.
// The walk hands them a folder's file names with a descriptor of the folder kept open
// for them, and takes the looks back in the order it handed the folders over; what it
// does with them stays on its own thread. Display-free.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "core/SentFiles.h"
#include "service/TakeCheck.h"

// What was learnt of a file sent before, judged by its stat alone.
enum class SentVerdict : unsigned char {
    Ask,        // not judged: whoever takes the file asks
    Unchanged,  // sent into its folder's server folder, and unchanged since
    Not,        // not sent there, or changed since
};

// The one judgement, wherever it is made: `held` is what was sent into the file's
// server folder (null: nothing), `listed` the path of its folder as listed (ending in
// "/"), `path` a buffer of the caller's own.
bool SentAndUnchanged(const SentFolder* held, const std::string& name, const std::string& listed,
                      const struct stat& st, std::string& path);

// One folder's regular files, to be looked at.
struct FolderFiles {
    std::uint32_t folder = 0;  // the walk's own names for the folder, handed back as given
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1;  // the folder, open: the pool's until it is handed back, the taker's then
    // Only files whose change time lies in since <= changed < until are judged as sent.
    std::int64_t since = 0;
    std::int64_t until = 0;
    SentFiles* sent = nullptr;  // null: nothing is known, nothing is judged
    std::string sentDir;        // the server folder its files went into
    std::string listed;         // the folder's path as listed, ending in "/"
    std::vector<std::string> names;
    // Filled in by the pool, one for each name.
    std::vector<EntryLook> looks;
    std::vector<SentVerdict> verdicts;
};

class FileLookPool {
public:
    // `threads` workers (at least one); `stopping` is watched between files: once set,
    // the rest are left unlooked (Gone), and handed back as soon as may be.
    FileLookPool(std::size_t threads, const std::atomic<bool>& stopping);
    // Ends the workers and closes the descriptors of every folder not handed back.
    ~FileLookPool();
    FileLookPool(const FileLookPool&) = delete;
    FileLookPool& operator=(const FileLookPool&) = delete;

    // How many workers make sense here: one for each core but the walk's own, at most four.
    static std::size_t Workers();

    // Folders handed over and not yet taken back, whether looked at or not.
    std::size_t InFlight() const { return m_folders; }
    // Hands a batch of folders over.
    void Hand(std::vector<FolderFiles> batch);
    // The batch handed over first, once looked at: waits for it. Empty once none is in
    // flight.
    std::vector<FolderFiles> Next();

private:
    struct Batch {
        std::vector<FolderFiles> folders;
        bool done = false;
    };
    void Quit();
    void Work();
    void LookAt(FolderFiles& files) const;

    const std::atomic<bool>& m_stopping;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<Batch*> m_todo;                   // guarded by m_mutex
    bool m_quit = false;                         // guarded by m_mutex
    std::deque<std::unique_ptr<Batch>> m_order;  // the handing thread's own; `done` guarded by m_mutex
    std::size_t m_folders = 0;                   // folders in m_order
    std::vector<std::thread> m_threads;
};
