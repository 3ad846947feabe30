#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// Items made on one thread and taken on another, a batch at a time, with at most a
// few batches in between: the maker waits when the taker falls behind, so the items
// in flight stay few whatever the total. Emptied batches go back to the maker, whose
// items then keep the room their texts had.
template <class T>
class BatchPipe {
public:
    explicit BatchPipe(size_t batchSize = 1024, size_t inFlight = 4) : m_batchSize(batchSize), m_inFlight(inFlight) {}

    // The maker's side. Next() is the item to fill, in a batch of the maker's own;
    // false when the taker has given up (then the maker stops).
    T* Next()
    {
        if (m_filling.used == m_filling.items.size()) {
            if (m_filling.used == m_batchSize && !Send())
                return nullptr;
            if (m_filling.items.size() < m_batchSize)
                m_filling.items.emplace_back();
        }
        return &m_filling.items[m_filling.used++];
    }
    // No more items: what is filled goes over, and the taker ends after it.
    void Close()
    {
        Send();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    // The taker's side: `take` for each item in the order made, until Close().
    template <class Take>
    void Drain(Take take)
    {
        Batch batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (batch.items.size() > 0)
                    m_empty.push_back(std::move(batch));
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return !m_full.empty() || m_closed; });
                if (m_full.empty())
                    return;
                batch = std::move(m_full.front());
                m_full.pop_front();
            }
            for (size_t i = 0; i < batch.used; ++i)
                take(batch.items[i]);
            batch.used = 0;
        }
    }
    // The taker stops taking: a waiting maker is let go and makes no more.
    void GiveUp()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_givenUp = true;
        m_changed.notify_all();
    }

private:
    struct Batch {
        std::vector<T> items;
        size_t used = 0;
    };

    bool Send()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_filling.used > 0) {
            m_changed.wait(lock, [this] { return m_full.size() < m_inFlight || m_givenUp; });
            if (m_givenUp)
                return false;
            m_full.push_back(std::move(m_filling));
            m_changed.notify_all();
            m_filling = Batch();
            if (!m_empty.empty()) {
                m_filling = std::move(m_empty.back());
                m_empty.pop_back();
            }
        }
        return !m_givenUp;
    }

    const size_t m_batchSize;
    const size_t m_inFlight;
    Batch m_filling;  // the maker's own
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_full;
    std::vector<Batch> m_empty;
    bool m_closed = false;
    bool m_givenUp = false;
};
