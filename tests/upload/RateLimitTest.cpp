// The upload rate limit, measured where it matters: at a peer that notes when each
// read brought how many bytes. Over a table of limits and file sizes, with a change of
// the limit in the middle of a file, with two files at once, and with a cut-off while
// a piece waits for its turn; and at the pacer itself, after a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/TestSupport.h"
#include "support/TimedPeer.h"
#include "upload/RatePacer.h"
#include "upload/UploadActivity.h"
#include "upload/UploadTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = TimedPeer::Clock;

constexpr std::uint64_t KiB = 1024;

class RateLimit : public ::testing::Test {
protected:
    void TearDown() override { UploadRatePacer().SetLimit(0); }

    std::string File(const std::string& name, std::size_t size)
    {
        const std::string path = m_dir / name;
        WriteFile(path, std::string(size, 'x'));
        return path;
    }
    static UploadJob To(const TimedPeer& peer, const std::string& path)
    {
        UploadJob job;
        job.port = peer.port();
        job.path = path;
        return job;
    }
    static bool Finish(UploadActivity& job, std::chrono::milliseconds within = 60s)
    {
        return WaitFor([&] { return job.isFinished(); }, within, 20ms);
    }

    TempDir m_dir{"brm-rate-limit"};
};

// Bytes of the reads from `from` (inclusive) to `to` (exclusive), per second of that span.
double RateBetween(const std::vector<TimedPeer::Read>& reads, Clock::time_point from, Clock::time_point to)
{
    std::size_t bytes = 0;
    Clock::time_point first = to, last = from;
    for (const auto& read : reads)
        if (read.at >= from && read.at < to) {
            bytes += read.bytes;
            first = std::min(first, read.at);
            last = std::max(last, read.at);
        }
    const double seconds = std::chrono::duration<double>(to - from).count();
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
}

}  // namespace

TEST_F(RateLimit, EverySecondStaysWithinTheLimitAndNoTenthCarriesMoreThanOneAndAHalfTimesIt)
{
    const struct {
        std::uint64_t limitKiBs;
        std::size_t size;
    } cases[] = {
        {1024, 8 * KiB},  // less than one piece: goes at once, whole
        {64, 192 * KiB},  // three seconds each
        {512, 1536 * KiB},
        {4096, 12288 * KiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limitKiBs) + " KiB/s, " + std::to_string(c.size) + " bytes");
        const double limit = static_cast<double>(c.limitKiBs * KiB);
        UploadRatePacer().SetLimit(c.limitKiBs * KiB);
        // What the reads show against the limit; empty when every bound holds. A sender
        // or a reader held up by other work on the machine skews the times, so a file
        // that misses is sent once more: a limit that is not kept misses both times.
        const auto measure = [&]() -> std::string {
            TimedPeer peer;
            auto job = StartUpload(To(peer, File("paced.bin", c.size)));
            if (!Finish(*job))
                return "the upload did not end";
            EXPECT_EQ(job->result(), "");
            EXPECT_EQ(job->BytesSent(), c.size);
            EXPECT_GT(peer.received(), c.size);  // the file and the request around it
            const auto reads = peer.reads();
            if (reads.empty())
                return "nothing arrived";
            std::string missed;
            const auto bound = [&](const char* what, double got, bool held) {
                if (!held)
                    missed += std::string(what) + " " + std::to_string(got / limit) + " of the limit; ";
            };
            // Any second: the limit, with the slack of one small burst, the request's
            // head and the lateness of a reader, which bunches what it reads.
            const double second = static_cast<double>(MostInAnyWindow(reads, 1s, reads.front().at));
            bound("most in a second", second, second <= limit * 1.1);
            const double seconds = std::chrono::duration<double>(reads.back().at - reads.front().at).count();
            if (seconds < 2)
                return missed;
            // After the first second no tenth of a second holds more than 1.5 times its share.
            const double tenth = static_cast<double>(MostInAnyWindow(reads, 100ms, reads.front().at + 1s));
            bound("most in a tenth, times ten", tenth * 10, tenth <= limit * 0.1 * 1.5);
            // And the limit is used, not undercut.
            const double average = AverageRate(reads);
            bound("average", average, average > limit * 0.9 && average < limit * 1.05);
            return missed;
        };
        std::string missed = measure();
        if (!missed.empty())
            missed = measure();
        EXPECT_EQ(missed, "");
    }
}

TEST_F(RateLimit, AChangedLimitAppliesWithinASecondToTheFileBeingSent)
{
    const struct {
        const char* name;
        std::uint64_t beforeKiBs, afterKiBs;  // 0: no limit
        std::size_t size;
        std::size_t changeAfter;  // bytes in at the peer when the limit changes
    } cases[] = {
        {"raised", 256, 1024, 3 * 1024 * KiB, 300 * KiB},
        {"lowered", 2048, 128, 2 * 1024 * KiB + 384 * KiB, 2 * 1024 * KiB},
        {"taken away", 64, 0, 8 * 1024 * KiB, 100 * KiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRatePacer().SetLimit(c.beforeKiBs * KiB);
        TimedPeer peer;
        auto job = StartUpload(To(peer, File("changed.bin", c.size)));
        ASSERT_TRUE(WaitFor([&] { return peer.received() >= c.changeAfter; }, 30s, 2ms));
        const Clock::time_point changed = Clock::now();
        UploadRatePacer().SetLimit(c.afterKiBs * KiB);
        ASSERT_TRUE(Finish(*job));
        EXPECT_EQ(job->result(), "");
        const auto reads = peer.reads();
        const Clock::time_point end = reads.back().at;
        if (c.afterKiBs == 0) {
            // The rest went at once: far faster than the old limit would have let it.
            EXPECT_GT(RateBetween(reads, changed, end + 1ms), static_cast<double>(c.beforeKiBs * KiB) * 4);
            continue;
        }
        ASSERT_GT(end - changed, 1500ms) << "the file ended too soon to show the new limit";
        const double after = static_cast<double>(c.afterKiBs * KiB);
        // From a second after the change on, the new limit rules.
        EXPECT_LE(static_cast<double>(MostInAnyWindow(reads, 500ms, changed + 1s)), after * 0.5 * 1.1);
        EXPECT_GT(RateBetween(reads, changed + 1s, end), after * 0.85);
        EXPECT_LT(RateBetween(reads, changed + 1s, end + 1ms), after * 1.1);
    }
}

TEST_F(RateLimit, FilesSentAtOnceShareOneLimit)
{
    const std::uint64_t limitKiBs = 512;
    const double limit = static_cast<double>(limitKiBs * KiB);
    UploadRatePacer().SetLimit(limitKiBs * KiB);
    TimedPeer first, second;
    auto one = StartUpload(To(first, File("one.bin", 768 * KiB)));
    auto two = StartUpload(To(second, File("two.bin", 768 * KiB)));
    ASSERT_TRUE(Finish(*one));
    ASSERT_TRUE(Finish(*two));
    EXPECT_EQ(one->result(), "");
    EXPECT_EQ(two->result(), "");
    const auto both = Merged({first.reads(), second.reads()});
    EXPECT_LE(static_cast<double>(MostInAnyWindow(both, 1s, both.front().at)), limit * 1.1);
    EXPECT_LE(static_cast<double>(MostInAnyWindow(both, 100ms, both.front().at + 1s)), limit * 0.1 * 1.5);
    EXPECT_GT(AverageRate(both), limit * 0.9);
    // Neither waits for the other to end: both are under way within the first second.
    EXPECT_LT(first.reads().front().at - both.front().at, 1s);
    EXPECT_LT(second.reads().front().at - both.front().at, 1s);
}

TEST_F(RateLimit, ACutOffEndsAJobWaitingForItsTurn)
{
    UploadRatePacer().SetLimit(1 * KiB);
    TimedPeer peer;
    auto job = StartUpload(To(peer, File("slow.bin", 256 * KiB)));
    ASSERT_TRUE(WaitFor([&] { return job->BytesSent() > 0; }, 10s));
    job->CutOff();
    ASSERT_TRUE(Finish(*job, 5s));
    EXPECT_EQ(job->result(), "STOPPED");
    EXPECT_EQ(job->Failure(), JobFailure::Aborted);
}

TEST_F(RateLimit, ASlowUploadTellsItsProgressPieceByPiece)
{
    // 32 KiB/s over 96 KiB: without word of each piece, the counter would stand still
    // until the whole send buffer had gone, three seconds on.
    UploadRatePacer().SetLimit(32 * KiB);
    TimedPeer peer;
    auto job = StartUpload(To(peer, File("steady.bin", 96 * KiB)));
    ASSERT_TRUE(WaitFor([&] { return job->BytesSent() > 0; }, 10s));
    const unsigned long long early = job->BytesSent();
    EXPECT_LT(early, 96 * KiB);
    EXPECT_TRUE(WaitFor([&] { return job->BytesSent() > early + 16 * KiB; }, 5s));
    EXPECT_FALSE(job->isFinished());
    ASSERT_TRUE(Finish(*job));
    EXPECT_EQ(job->result(), "");
}

TEST(RatePacer, TimeLeftUnusedDuringAPauseIsNotSavedUpForABurst)
{
    // 64 KiB/s, sent at the limit for a while and then not at all for a second, as
    // between two files or while a server reads nothing. Had the pacer saved the
    // second up, the first sends after it would go at once, a second's worth of them.
    const std::uint64_t limit = 64 * KiB;
    RatePacer pacer;
    pacer.SetLimit(limit);
    // Takes pieces for `span`; the bytes granted, and how long granting them took.
    const auto send = [&](std::chrono::milliseconds span) {
        const Clock::time_point start = Clock::now();
        std::size_t bytes = 0;
        while (Clock::now() - start < span)
            bytes += pacer.Take(64 * KiB, nullptr);
        return std::make_pair(bytes, std::chrono::duration<double>(Clock::now() - start).count());
    };
    send(300ms);
    std::this_thread::sleep_for(1s);  // the pause itself, not a wait for anything
    const auto [bytes, seconds] = send(100ms);
    // Whatever the machine's load: no more than the limit over the time taken, with the
    // slack of one burst and the piece that crossed the end.
    const double burst = std::chrono::duration<double>(RatePacer::kBurst).count();
    const double piece = static_cast<double>(limit) * burst;
    EXPECT_LE(static_cast<double>(bytes), static_cast<double>(limit) * (seconds + burst) + piece)
        << bytes << " bytes in " << seconds << " s";
}
