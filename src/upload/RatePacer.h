#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Keeps the bytes that every upload of the process hands to its sockets within one
// rate, however many files go at once. Each sender takes its bytes in pieces of at
// most kBurst's worth; a piece goes when the process's bytes so far fit the rate with
// that much slack. So any span of time T carries at most limit × (T + kBurst):
// over a second 2% above the limit at most, over 100 ms 1.2 times the limit.
//
// Without a limit a sender pays one relaxed atomic read per send, nothing else.
// A new limit applies at once, also to senders waiting for their turn.
class RatePacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kBurst{20};
    // The longest a waiting sender sleeps before it looks at its cut-off flag again.
    static constexpr std::chrono::milliseconds kCheckEvery{50};

    RatePacer() = default;
    RatePacer(const RatePacer&) = delete;
    RatePacer& operator=(const RatePacer&) = delete;

    // Bytes per second; 0: no limit.
    void SetLimit(std::uint64_t bytesPerSecond);
    std::uint64_t Limit() const { return m_limit.load(std::memory_order_relaxed); }
    bool Limited() const { return m_limit.load(std::memory_order_relaxed) != 0; }

    // Waits until some of `wanted` bytes may go and returns how many (1 to `wanted`);
    // all of them at once without a limit. Returns 0 as soon as `cancel` is raised.
    std::size_t Take(std::size_t wanted, const std::atomic<bool>* cancel);

private:
    std::atomic<std::uint64_t> m_limit{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_generation = 0;  // counts the limit's changes
    Clock::time_point m_due{};  // when the bytes granted so far would be sent exactly at the limit
};

// The pacer all uploads of this process share.
RatePacer& UploadRatePacer();
