// Progress texts and the smoothed rate.
#include <gtest/gtest.h>

#include <chrono>

#include "core/Progress.h"

namespace {

TEST(Progress, SizesTimesAndPercentagesReadAsADesktopShowsThem)
{
    // One decimal is kept while the rounded figure stays below 10: 10188 / 1024 is 9.949 and reads
    // 9.9, while 10189 / 1024 is 9.9502, which would round to 10.0 and so loses its decimal.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {10188, "9.9 KiB"},
        {10189, "10 KiB"},  // 9.95 rounds to two figures
        {10240, "10 KiB"},
        {1047552, "1023 KiB"},
        {1048575, "1.0 MiB"},  // rounds up into the next unit, never "1024 KiB"
        {3435973837ull, "3.2 GiB"},
        {4ull << 40, "4.0 TiB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatSize(bytes), text) << bytes;

    // Fractions of a second round up, so 0.2 reads 0:01 and 59.5 carries into the minute. A
    // negative time is held at zero.
    const std::pair<double, const char*> times[] = {
        {0, "0:00"}, {0.2, "0:01"}, {40, "0:40"}, {59.5, "1:00"}, {754, "12:34"}, {3723, "1:02:03"}, {-3, "0:00"},
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(FormatTimeLeft(seconds), text) << seconds;

    EXPECT_EQ(FormatPercent(0, 100), "0%");
    EXPECT_EQ(FormatPercent(999, 1000), "99%") << "100% only once every byte is sent";
    EXPECT_EQ(FormatPercent(1000, 1000), "100%");
    EXPECT_EQ(FormatPercent(5, 0), "") << "no percentage before the size is known";
    EXPECT_EQ(FormatPercent(3ull << 40, 4ull << 40), "75%") << "no overflow on large files";
    // The first argument is the number of dots. Without a total the percentage goes, and its two
    // leading spaces with it.
    EXPECT_EQ(UploadingText(3, 42, 100), "Uploading...  42%");
    EXPECT_EQ(UploadingText(1, 0, 0), "Uploading.");

    // 3.2 GiB is 3276.8 MiB, and at 85 MiB/s that takes 38.55 s, rounded up to 39.
    EXPECT_EQ(ProgressSuffix(3435973837ull, 85.0 * 1024 * 1024), ", 3.2 GiB left, 85 MiB/s, about 0:39");
    EXPECT_EQ(ProgressSuffix(1 << 20, 0), ", 1.0 MiB left") << "no rate or time before a rate is known";
}

TEST(Progress, TheRateIsSmoothedOverTheLastSecondsAndNeedsOneSecondOfSamples)
{
    RateMeter meter(std::chrono::seconds(5));
    const auto t0 = std::chrono::steady_clock::time_point{};
    meter.Add(t0, 0);
    meter.Add(t0 + std::chrono::milliseconds(500), 500);
    EXPECT_EQ(meter.Rate(), 0) << "half a second says too little";
    for (int s = 1; s <= 10; ++s)
        meter.Add(t0 + std::chrono::seconds(s), static_cast<std::uint64_t>(s) * 1000);
    EXPECT_NEAR(meter.Rate(), 1000, 1);
    // A stall shows within the window: the rate falls as the samples stay the same.
    for (int s = 11; s <= 13; ++s)
        meter.Add(t0 + std::chrono::seconds(s), 10000);
    // The window now reaches from about 8 s to 13 s, in which 2000 bytes came: near 400 a second,
    // still above zero because its oldest samples predate the stall.
    EXPECT_LT(meter.Rate(), 600);
    EXPECT_GT(meter.Rate(), 0);
}

}  // namespace
