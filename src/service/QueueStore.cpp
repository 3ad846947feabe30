// The store's own thread: changes handed over from the queue's thread, gathered and
// written a batch at a time, failures told and tried again. Opening, checking and
// reading the database live in QueueStoreFile.cpp; what a batch does to it in
// QueueStoreWrite.cpp.
#include "service/QueueStore.h"

#include <iterator>

#include <sqlite3.h>

namespace {

// A failed batch is tried again after this long.
constexpr std::chrono::milliseconds kRetryAfter{1000};

}  // namespace

QueueStore::QueueStore(std::unique_ptr<OwnDatabase> file, std::chrono::milliseconds gather)
    : m_file(std::move(file)), m_db(m_file->Handle()), m_path(m_file->Path()), m_gather(gather),
      m_thread([this] { Run(); })
{
}

QueueStore::~QueueStore()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    m_thread.join();
    // Every statement goes before the database closes (with m_file), so that it really
    // closes before its lock is let go.
    for (sqlite3_stmt* stmt : m_statements)
        sqlite3_finalize(stmt);
}

void QueueStore::Hand(Change change)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(change));
        ++m_handed;
    }
    m_wake.notify_one();
}

void QueueStore::Added(KeptRow row, std::uint64_t above, std::uint64_t below)
{
    Hand(Change{Kind::Add, std::move(row), above, below});
}

void QueueStore::OriginAdded(KeptOrigin origin)
{
    KeptRow row;
    row.id = origin.id;
    row.path = std::move(origin.listed);
    row.dirPart = std::move(origin.real);
    Hand(Change{Kind::AddOrigin, std::move(row), 0, 0});
}

void QueueStore::OriginRemoved(std::uint64_t id)
{
    KeptRow row;
    row.id = id;
    Hand(Change{Kind::RemoveOrigin, std::move(row), 0, 0});
}

void QueueStore::Moved(std::uint64_t id, std::uint64_t above, std::uint64_t below)
{
    KeptRow row;
    row.id = id;
    Hand(Change{Kind::Move, std::move(row), above, below});
}

void QueueStore::Changed(KeptRow row)
{
    Hand(Change{Kind::Update, std::move(row), 0, 0});
}

void QueueStore::Removed(std::uint64_t id)
{
    KeptRow row;
    row.id = id;
    Hand(Change{Kind::Remove, std::move(row), 0, 0});
}

void QueueStore::Cleared()
{
    Hand(Change{Kind::Clear, KeptRow(), 0, 0});
}

void QueueStore::SetReport(std::function<void(bool, const std::string&)> report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_report = std::move(report);
}

void QueueStore::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t wanted = m_handed;
    m_wake.notify_one();
    m_idle.wait(lock, [&] { return m_settled >= wanted; });
}

void QueueStore::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<Change> batch;  // what failed last, tried again with what came since
    for (;;) {
        m_wake.wait(lock, [&] { return m_closing || !m_pending.empty() || !batch.empty(); });
        if (!m_closing)
            m_wake.wait_for(lock, m_failing ? kRetryAfter : m_gather, [&] { return m_closing; });
        const size_t taken = m_pending.size();
        batch.insert(batch.end(), std::make_move_iterator(m_pending.begin()), std::make_move_iterator(m_pending.end()));
        m_pending.clear();
        const bool closing = m_closing;
        if (batch.empty()) {
            if (closing)
                return;
            continue;
        }
        lock.unlock();
        std::string reason;
        const bool written = Write(batch, &reason);
        lock.lock();
        const bool wasFailing = m_failing;
        m_failing = !written;
        if (written)
            batch.clear();
        // A failure is told once; so is the first write that works after it.
        if (written == wasFailing && m_report) {
            auto report = m_report;
            lock.unlock();
            report(written, reason);
            lock.lock();
        }
        m_settled += taken;
        m_idle.notify_all();
        if (closing)
            return;  // what failed on the way out stays unwritten; the list was whole on screen
    }
}
