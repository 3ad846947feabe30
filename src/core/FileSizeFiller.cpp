#include "core/FileSizeFiller.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/NarrowText.h"

struct FileSizeFiller::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> tell;  // the owner's wake; emptied when the owner goes
    std::vector<Request> requests;
    std::vector<Found> found;
    bool ready = false;  // `found` holds a batch
    bool closing = false;
};

FileSizeFiller::FileSizeFiller(UploadQueue& queue, std::function<void()> wake)
    : m_queue(queue), m_shared(std::make_shared<Shared>())
{
    m_shared->tell = std::move(wake);
}

FileSizeFiller::~FileSizeFiller()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->closing = true;
    m_shared->tell = nullptr;
    m_shared->wake.notify_all();
}

void FileSizeFiller::Look(const std::shared_ptr<Shared>& shared)
{
    // The lowest share of the processors and of the disk that still makes progress when
    // both are busy (the idle class would wait out a long build, and the run's figures
    // with it).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    std::vector<Request> requests;
    std::vector<Found> found;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->closing || !shared->requests.empty(); });
            if (shared->closing)
                return;
            requests.swap(shared->requests);
        }
        found.clear();
        for (const Request& request : requests) {
            struct stat st;
            // Only a regular file has a size to send; anything else is never opened.
            const bool file = ::stat(request.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            found.push_back(Found{request.id, request.row, file ? static_cast<std::uint64_t>(st.st_size) : 0});
        }
        requests.clear();
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->closing)
            return;
        shared->found.swap(found);
        shared->ready = true;
        if (shared->tell)
            shared->tell();
    }
}

void FileSizeFiller::Take(const std::vector<Found>& found)
{
    // Rows above may have gone or moved since the batch was handed over: a row is
    // looked for where it stood, shifted as the one before it was.
    long shift = 0;
    for (const Found& f : found) {
        long row = static_cast<long>(f.row) + shift;
        if (m_queue.IdAt(row) != f.id) {
            row = m_queue.FindById(f.id);
            if (row < 0)
                continue;
            shift = row - static_cast<long>(f.row);
        }
        // A path edited meanwhile has a size of its own by now.
        if (!m_queue.SizeKnown(row))
            m_queue.SetSize(row, f.size);
    }
}

bool FileSizeFiller::Fill(size_t batch)
{
    if (m_handedOver) {
        std::vector<Found> found;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (!m_shared->ready)
                return m_queue.UnsizedCount() > 0;
            found.swap(m_shared->found);
            m_shared->ready = false;
        }
        m_handedOver = false;
        Take(found);
    }
    if (m_queue.UnsizedCount() == 0 || batch == 0)
        return m_queue.UnsizedCount() > 0;

    // Rows move and go while sizes are filled in: a pass that reaches the end starts
    // again from the top as long as some row still has none.
    std::vector<Request> requests;
    size_t passes = 0;
    while (requests.size() < batch && passes < 2) {
        if (m_next >= m_queue.size()) {
            if (!requests.empty())
                break;  // the rest next time: rows at the top may be in this batch
            m_next = 0;
            ++passes;
            continue;
        }
        const long row = static_cast<long>(m_next++);
        if (m_queue.SizeKnown(row))
            continue;
        bool utf8 = false;
        std::string path = m_queue.PathBytes(row, &utf8);
        if (utf8)
            path = ToNarrow(wxString::FromUTF8(path.data(), path.size()));
        requests.push_back(Request{m_queue.IdAt(row), static_cast<size_t>(row), std::move(path)});
    }
    if (requests.empty())
        return m_queue.UnsizedCount() > 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->requests.swap(requests);
        m_shared->wake.notify_one();
    }
    m_handedOver = true;
    if (!m_started) {
        std::thread(Look, m_shared).detach();
        m_started = true;
    }
    return true;
}
