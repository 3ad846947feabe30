#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/BatchPipe.h"

TEST(BatchPipe, EveryItemArrivesOnceInOrderWhateverTheBatchSize)
{
    struct Case {
        size_t batch, inFlight, items;
    };
    // Fewer items than a batch, exactly whole batches, a part batch at the end, none.
    const Case cases[] = {{4, 2, 3}, {4, 2, 8}, {4, 1, 10}, {1, 1, 5}, {1024, 4, 100000}, {8, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.batch) + "/" + std::to_string(c.items));
        BatchPipe<std::string> pipe(c.batch, c.inFlight);
        std::thread maker([&] {
            for (size_t i = 0; i < c.items; ++i) {
                std::string* item = pipe.Next();
                ASSERT_NE(item, nullptr);
                *item = "item " + std::to_string(i);  // a reused item is written over whole
            }
            pipe.Close();
        });
        std::vector<std::string> got;
        pipe.Drain([&](const std::string& item) { got.push_back(item); });
        maker.join();
        ASSERT_EQ(got.size(), c.items);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], "item " + std::to_string(i));
    }
}

TEST(BatchPipe, AMakerAheadOfItsTakerWaitsWithAFewBatchesInFlight)
{
    constexpr size_t kBatch = 10, kInFlight = 2;
    BatchPipe<int> pipe(kBatch, kInFlight);
    std::atomic<size_t> made{0};
    std::thread maker([&] {
        for (int i = 0; i < 1000; ++i) {
            int* item = pipe.Next();
            if (!item)
                break;
            *item = i;
            ++made;
        }
        pipe.Close();
    });
    size_t taken = 0;
    size_t mostAhead = 0;
    pipe.Drain([&](int item) {
        EXPECT_EQ(item, static_cast<int>(taken));
        ++taken;
        // Let the maker run ahead as far as it can before the next item is taken.
        if (taken % kBatch == 1)
            std::this_thread::yield();
        mostAhead = std::max(mostAhead, made.load() - taken);
    });
    maker.join();
    EXPECT_EQ(taken, 1000u);
    // The batch being taken, those in flight, and the one being filled.
    EXPECT_LE(mostAhead, kBatch * (kInFlight + 2));
}

TEST(BatchPipe, ATakerThatGivesUpLetsAWaitingMakerGo)
{
    BatchPipe<int> pipe(4, 1);
    std::atomic<bool> stopped{false};
    std::thread maker([&] {
        for (;;) {
            int* item = pipe.Next();
            if (!item)
                break;
            *item = 1;
        }
        stopped = true;
        pipe.Close();
    });
    size_t taken = 0;
    try {
        pipe.Drain([&](int) {
            if (++taken == 6)
                throw std::runtime_error("the taker fails");
        });
    } catch (const std::runtime_error&) {
        pipe.GiveUp();
    }
    maker.join();  // would hang if the maker were left waiting
    EXPECT_TRUE(stopped);
    EXPECT_EQ(taken, 6u);
}
