#include "core/SentSieve.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <wx/debug.h>

#include "core/AdditionFilter.h"
#include "core/NarrowText.h"
#include "core/UploadQueue.h"

namespace {

// Threads that judge folders: a few are enough for the looks to keep up with the
// listing; more only wait for the ledger, which answers one at a time.
constexpr unsigned kMostThreads = 4;
// Folders listed and not yet judged, at most: each holds a descriptor and its files
// until then. A walk that lists faster than the folders are judged waits, rather than
// run the process out of descriptors (and fail to open the next folder).
constexpr size_t kMostWaiting = 32;

}  // namespace

struct SentSieve::Folder {
    struct Entry {
        std::string path;
        std::uint32_t nameStart = 0;
        WalkOriginRef origin;
        bool looked = false;  // `st` holds its look
        bool skipped = false;
        struct stat st {};
    };

    int fd = -1;           // a descriptor of its own, for the thread that judges it
    wxString dirPart;      // for the sink, on the walk's thread
    std::string dirBytes;  // the same for the ledger, on the judging thread
    std::vector<Entry> files;
    bool judged = false;  // under the sieve's mutex
};

SentSieve::SentSieve(AdditionFilter& filter, const FoundSink& found)
    : m_filter(filter), m_sent(*filter.Sent()), m_found(found)
{
}

SentSieve::~SentSieve()
{
    Finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

SentSieve::Folder* SentSieve::BeginFolder(int dirFd, const wxString& dirPart)
{
    auto folder = std::make_shared<Folder>();
    folder->fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    folder->dirPart = dirPart;
    folder->dirBytes = ToNarrow(dirPart);
    m_open.push_back(folder);
    return folder.get();
}

void SentSieve::File(Folder* folder, const std::string& name, const std::string& path, const struct stat* st,
                     const WalkOriginRef& origin)
{
    Folder::Entry entry;
    entry.path = path;
    entry.nameStart = static_cast<std::uint32_t>(path.size() - name.size());
    entry.origin = origin;
    if (st) {
        entry.st = *st;
        entry.looked = true;
    }
    folder->files.push_back(std::move(entry));
    m_held.push_back(Found{m_open.back(), static_cast<std::uint32_t>(folder->files.size() - 1)});
}

void SentSieve::EndFolder(Folder* folder)
{
    // Folders end in the reverse order they began: the walk goes into a subfolder and
    // comes back.
    wxASSERT(!m_open.empty() && m_open.back().get() == folder);
    std::shared_ptr<Folder> ended = std::move(m_open.back());
    m_open.pop_back();
    if (ended->files.empty() || ended->fd < 0) {
        // Nothing to judge, or no way to look: handed on as they are.
        if (ended->fd >= 0)
            ::close(ended->fd);
        ended->fd = -1;
        std::lock_guard<std::mutex> lock(m_mutex);
        ended->judged = true;
    } else {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_toJudge.push_back(std::move(ended));
            ++m_waiting;
        }
        if (m_threads.empty()) {
            const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
            for (unsigned i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { Work(); });
        }
        m_work.notify_one();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_judged.wait(lock, [&] { return m_waiting < kMostWaiting; });
    }
    HandOn(false);
}

void SentSieve::Finish()
{
    HandOn(true);
}

void SentSieve::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_ending || !m_toJudge.empty(); });
        if (m_toJudge.empty())
            return;
        std::shared_ptr<Folder> folder = std::move(m_toJudge.front());
        m_toJudge.pop_front();
        lock.unlock();
        Judge(*folder);
        lock.lock();
        folder->judged = true;
        --m_waiting;
        m_judged.notify_all();
    }
}

void SentSieve::Judge(Folder& folder)
{
    // What was sent into the server folder; nothing at all, and no file is looked at.
    const std::unique_ptr<SentFolder> sent = m_sent.Folder(folder.dirBytes);
    if (sent) {
        std::string name;
        for (Folder::Entry& entry : folder.files) {
            name.assign(entry.path, entry.nameStart, std::string::npos);
            if (!sent->Knows(name))
                continue;
            struct stat st;
            if (!entry.looked && ::fstatat(folder.fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
                entry.st = st;
                entry.looked = true;
            }
            entry.skipped = entry.looked && sent->HoldsUnchanged(name, entry.path, entry.st);
        }
    }
    ::close(folder.fd);
    folder.fd = -1;
}

void SentSieve::HandOn(bool all)
{
    while (!m_held.empty()) {
        const Found& front = m_held.front();
        Folder& folder = *front.folder;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!folder.judged) {
                if (!all)
                    return;
                m_judged.wait(lock, [&] { return folder.judged; });
            }
        }
        Folder::Entry& entry = folder.files[front.index];
        if (entry.skipped)
            m_filter.CountSkipped();
        else
            m_found(folder.dirPart, entry.path,
                    entry.looked ? static_cast<std::uint64_t>(entry.st.st_size) : kUnknownSize, entry.origin);
        // What was handed on goes at once: a big tree is never held whole.
        entry.path = std::string();
        entry.origin.reset();
        m_held.pop_front();
    }
}
