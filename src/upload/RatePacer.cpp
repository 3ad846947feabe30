#include "upload/RatePacer.h"

#include <algorithm>

namespace {

bool IsCut(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_acquire);
}

}  // namespace

void RatePacer::SetLimit(std::uint64_t bytesPerSecond)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_limit.load(std::memory_order_relaxed) == bytesPerSecond)
            return;
        m_limit.store(bytesPerSecond, std::memory_order_relaxed);
        ++m_generation;
        // What was granted at the old rate is not owed at the new one.
        m_due = Clock::now();
    }
    m_changed.notify_all();
}

std::size_t RatePacer::Take(std::size_t wanted, const std::atomic<bool>* cancel)
{
    if (wanted == 0)
        return 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const std::uint64_t limit = m_limit.load(std::memory_order_relaxed);
        if (limit == 0)
            return wanted;
        if (IsCut(cancel))
            return 0;
        const unsigned generation = m_generation;
        // A piece never exceeds the slack, so no window gets more than the slack above the rate.
        const auto burstBytes = std::max<std::uint64_t>(1, limit * kBurst.count() / 1000);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, burstBytes));
        const auto slot = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(piece) / static_cast<double>(limit)));
        Clock::time_point now = Clock::now();
        // Time not used while nobody sent is not saved up beyond the slack.
        const Clock::time_point start = std::max(m_due, now);
        m_due = start + slot;
        const Clock::time_point sendAt = m_due - kBurst;
        bool changed = false;
        while (now < sendAt) {
            m_changed.wait_until(lock, std::min(sendAt, now + kCheckEvery));
            if (m_generation != generation) {
                changed = true;
                break;
            }
            if (IsCut(cancel))
                return 0;
            now = Clock::now();
        }
        if (!changed)
            return piece;
        // The limit changed while this piece waited: ask again at the new one.
    }
}

RatePacer& UploadRatePacer()
{
    static RatePacer pacer;
    return pacer;
}
