#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <wx/string.h>

#include "core/DirectoryWalk.h"
#include "core/SentFiles.h"

class AdditionFilter;

// Sieves the files a walk finds through what was sent before, and hands those not sent
// unchanged on to the walk's sink in the order the walk found them.
//
// Judging a file takes its look (a stat, four times what listing it costs) and the
// ledger's entries of its folder; a walk that did both for each file as it met it
// would take three times as long as one that lists alone. So the walk goes on
// listing while a few threads of the sieve's own take the folders it has listed, one
// at a time: the folder's entries are read, and only a file whose name is among them
// is looked at. The files found are held until their folder is judged, and handed on
// from the front as soon as they are; a walk that gets far ahead of the judging waits,
// so that what is held (a descriptor and the files of each folder) stays a few dozen
// folders' worth.
//
// The walk's thread calls everything here; the threads only read the folder (by a
// descriptor of its own), the ledger, and what they were handed.
class SentSieve {
public:
    // What was sent is asked of `filter`'s SentFiles; files sent unchanged are counted
    // there, the others go to `found`.
    SentSieve(AdditionFilter& filter, const FoundSink& found);
    // Hands on what is left, waiting for it to be judged.
    ~SentSieve();

    SentSieve(const SentSieve&) = delete;
    SentSieve& operator=(const SentSieve&) = delete;

    struct Folder;
    // The folder open as `dirFd`, whose files go into the server folder `dirPart`: the
    // files found in it from now on belong to it. Null for a folder that cannot be
    // opened again; its files are then handed on unjudged.
    Folder* BeginFolder(int dirFd, const wxString& dirPart);
    // A regular file found in `folder` as `name`, at `path`; `st` when the walk looked
    // at it already (a link), else null.
    void File(Folder* folder, const std::string& name, const std::string& path, const struct stat* st,
              const WalkOriginRef& origin);
    // The folder is listed: it goes to be judged, and whatever is judged at the front
    // is handed on.
    void EndFolder(Folder* folder);
    // Waits for every folder and hands on the rest.
    void Finish();

private:
    struct Found {
        std::shared_ptr<Folder> folder;
        std::uint32_t index;  // in the folder's files
    };

    void Judge(Folder& folder);
    void Work();
    // Hands on the files at the front whose folders are judged; waits for them when `all`.
    void HandOn(bool all);

    AdditionFilter& m_filter;
    SentFiles& m_sent;
    const FoundSink& m_found;
    std::vector<std::shared_ptr<Folder>> m_open;  // begun and not yet ended, by their Folder*
    std::deque<Found> m_held;                     // in the walk's order

    std::mutex m_mutex;
    std::condition_variable m_work;  // a folder to judge, or the end
    std::condition_variable m_judged;
    std::deque<std::shared_ptr<Folder>> m_toJudge;
    size_t m_waiting = 0;  // folders handed over and not yet judged
    bool m_ending = false;
    std::vector<std::thread> m_threads;  // started with the first folder to judge
};
