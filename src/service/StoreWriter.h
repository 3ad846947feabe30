#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Changes handed over from any thread and written by a thread of the writer's own, a
// batch at a time, about `gather` after the first change of the batch: neither the
// thread that makes the changes nor the disk should pay a transaction for each. A
// batch that fails to be written is kept and tried again `retryAfter` later with what
// came since; a failure is told once, and so is the first write that works after it.
//
// `write` runs on the writer's thread only and writes a batch whole or not at all.
template <class Change>
class StoreWriter {
public:
    using Write = std::function<bool(const std::vector<Change>& batch, std::string* reason)>;
    using Report = std::function<void(bool ok, const std::string& reason)>;

    StoreWriter(std::chrono::milliseconds gather, Write write,
                std::chrono::milliseconds retryAfter = std::chrono::milliseconds(1000))
        : m_gather(gather), m_retryAfter(retryAfter), m_write(std::move(write)), m_thread([this] { Run(); })
    {
    }
    ~StoreWriter() { Stop(); }

    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    void Hand(Change change)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(std::move(change));
            ++m_handed;
        }
        m_wake.notify_one();
    }

    // Told on the writer's thread.
    void SetReport(Report report)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_report = std::move(report);
    }

    // Waits until everything handed over so far has been written or has failed; what
    // waits is written at once rather than after the gathering time.
    void Flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const size_t wanted = m_handed;
        if (m_settled >= wanted)
            return;
        m_flushUpTo = std::max(m_flushUpTo, wanted);
        m_wake.notify_one();
        m_idle.wait(lock, [&] { return m_settled >= wanted; });
    }

    // Writes what was handed over and is not yet written (one try) and ends the
    // thread; the owner calls it before it closes what `write` writes to.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::vector<Change> batch;  // what failed last, tried again with what came since
        for (;;) {
            m_wake.wait(lock, [&] { return m_closing || !m_pending.empty() || !batch.empty(); });
            if (!m_closing)
                m_wake.wait_for(lock, m_failing ? m_retryAfter : m_gather,
                                [&] { return m_closing || m_flushUpTo > m_settled; });
            const size_t taken = m_pending.size();
            batch.insert(batch.end(), std::make_move_iterator(m_pending.begin()),
                         std::make_move_iterator(m_pending.end()));
            m_pending.clear();
            const bool closing = m_closing;
            if (batch.empty()) {
                if (closing)
                    return;
                continue;
            }
            lock.unlock();
            std::string reason;
            const bool written = m_write(batch, &reason);
            lock.lock();
            const bool wasFailing = m_failing;
            m_failing = !written;
            if (written)
                batch.clear();
            if (written == wasFailing && m_report) {
                auto report = m_report;
                lock.unlock();
                report(written, reason);
                lock.lock();
            }
            m_settled += taken;
            m_idle.notify_all();
            if (closing)
                return;  // what failed on the way out stays unwritten
        }
    }

    const std::chrono::milliseconds m_gather;
    const std::chrono::milliseconds m_retryAfter;
    const Write m_write;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<Change> m_pending;
    size_t m_handed = 0;     // changes handed over
    size_t m_settled = 0;    // of those, written or failed
    size_t m_flushUpTo = 0;  // a Flush waits for the changes up to this one
    bool m_closing = false;
    Report m_report;

    bool m_failing = false;  // the writer thread's own
    std::thread m_thread;    // last: starts once everything above is ready
};
