// The log file's writer, without a display: every line arrives, in order and dated,
// a batch at a time, and a channel that fails loses only its own batch.
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Channel.h>
#include <Poco/Exception.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "service/LogFileWriter.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Keeps each message it is given; throws for the first `failures` of them.
class KeepingChannel : public Poco::Channel {
public:
    explicit KeepingChannel(int failures = 0) : m_failures(failures) {}

    void log(const Poco::Message& msg) override
    {
        // The writer may log while the test's thread asks for the counts and messages, so every
        // access takes the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the throw, so a test can wait for a failed attempt as well as for a
        // successful one.
        ++m_tried;
        if (m_failures > 0) {
            --m_failures;
            throw Poco::WriteFileException("disk full");
        }
        m_messages.push_back(msg.getText());
    }
    int Tried()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tried;
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // Every line of every message, in the order they came.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const std::string& message : Messages()) {
            size_t start = 0;
            for (size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(message.substr(start, end - start));
            // The rest after the last newline is a line too, even when empty. A batch ending in a
            // newline would thus yield one line too many, and the exact counts in the tests would
            // fail.
            lines.push_back(message.substr(start));
        }
        return lines;
    }

private:
    std::mutex m_mutex;
    int m_failures;
    int m_tried = 0;
    std::vector<std::string> m_messages;
};

// The result is 4 + 1 + 2 + 1 + 2 characters and a blank, 11 in all; the tests cut a line at 11 to
// get at its text.
std::string LocalDate(std::time_t at)
{
    std::tm local{};
    localtime_r(&at, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d ", &local);
    return date;
}

}  // namespace

TEST(LogFileWriter, LinesFromSeveralThreadsArriveInTheirOrderDatedAndInOneBatch)
{
    Poco::AutoPtr<KeepingChannel> channel(new KeepingChannel);
    // Taken before the lines are added, and again after the writer has ended, because the run may
    // pass midnight; either date is then accepted.
    const std::string today = LocalDate(std::time(nullptr));
    {
        // A gathering time longer than the test: the batch goes out when the writer ends.
        LogFileWriter writer(channel, 60s);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < 500; ++i)
                    writer.Add("[12:00:00]: thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        // The threads hold a reference to the writer, so they must end before the block destroys
        // it.
        for (std::thread& thread : threads)
            thread.join();
    }
    const std::string tomorrow = LocalDate(std::time(nullptr));
    EXPECT_EQ(channel->Messages().size(), 1u);
    const std::vector<std::string> lines = channel->Lines();
    ASSERT_EQ(lines.size(), 2000u);
    // The next line number expected from each thread. Lines of different threads may mix freely;
    // only the order within one thread is fixed.
    int next[4] = {0, 0, 0, 0};
    for (const std::string& line : lines) {
        ASSERT_TRUE(line.rfind(today, 0) == 0 || line.rfind(tomorrow, 0) == 0) << line;
        const std::string text = line.substr(today.size());
        // "[12:00:00]: " takes 12 characters and "thread " 7, so the thread's digit is at index
        // 19. It is checked before it serves as an index into next.
        const int t = text[19] - '0';
        ASSERT_TRUE(t >= 0 && t < 4) << line;
        EXPECT_EQ(text, "[12:00:00]: thread " + std::to_string(t) + " line " + std::to_string(next[t]++));
    }
}

TEST(LogFileWriter, ALineReachesTheChannelWithoutWaitingForTheEnd)
{
    Poco::AutoPtr<KeepingChannel> channel(new KeepingChannel);
    LogFileWriter writer(channel, 20ms);
    writer.Add("first");
    ASSERT_TRUE(WaitFor([&] { return channel->Lines().size() == 1; }, 10s));
    writer.Add("second");
    writer.Add("third");
    // The writer is still alive here, so its end cannot be what brings the lines. The two may come
    // in one batch or in two; Lines() hides the difference.
    ASSERT_TRUE(WaitFor([&] { return channel->Lines().size() == 3; }, 10s));
    const std::vector<std::string> lines = channel->Lines();
    EXPECT_EQ(lines[1].substr(11), "second");
    EXPECT_EQ(lines[2].substr(11), "third");
}

TEST(LogFileWriter, ALoneLineIsWrittenWithoutWaitingForAnother)
{
    // Each line comes alone, when the writer has long gone back to waiting: each must
    // wake it, not wait for the next line or the end.
    Poco::AutoPtr<KeepingChannel> channel(new KeepingChannel);
    LogFileWriter writer(channel, 1ms);
    for (size_t i = 1; i <= 4; ++i) {
        writer.Add("line " + std::to_string(i));
        ASSERT_TRUE(WaitFor([&] { return channel->Lines().size() == i; }, 5s)) << "line " << i << " waits";
    }
}

TEST(LogFileWriter, EachLineCarriesTheDateItWasAddedOn)
{
    // The clock passes midnight between lines, twice, in the same batch and in the next.
    Poco::AutoPtr<KeepingChannel> channel(new KeepingChannel);
    const std::time_t start = 1797465599;  // a second before midnight, UTC
    std::atomic<std::time_t> now{start};
    {
        // With 60 seconds of gathering, the lines are still waiting when the clock moves on. A
        // date taken at writing time would put the last day on lines of the earlier ones.
        LogFileWriter writer(channel, 60s, {}, [&now] { return now.load(); });
        writer.Add("first day");
        now = start + 2;
        writer.Add("second day");
        now = start + 2 + 86400;
        writer.Add("third day");
    }
    const std::vector<std::string> lines = channel->Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], LocalDate(start) + "first day");
    EXPECT_EQ(lines[1], LocalDate(start + 2) + "second day");
    EXPECT_EQ(lines[2], LocalDate(start + 2 + 86400) + "third day");
    // Where local midnight is not UTC midnight, the first two lines may share a date, so only the
    // first and third, 86402 seconds apart, must differ.
    EXPECT_NE(LocalDate(start), LocalDate(start + 2 + 86400));
}

TEST(LogFileWriter, SaysOnceWhenLinesStopReachingTheChannelAndOnceWhenTheyReachItAgain)
{
    Poco::AutoPtr<KeepingChannel> channel(new KeepingChannel(3));
    std::mutex mutex;
    std::vector<std::string> told;
    {
        LogFileWriter writer(channel, 1ms, [&](const std::string& why) {
            std::lock_guard<std::mutex> lock(mutex);
            told.push_back(why);
        });
        for (int i = 1; i <= 5; ++i) {
            writer.Add("line " + std::to_string(i));
            ASSERT_TRUE(WaitFor([&] { return channel->Tried() == i; }, 10s)) << i;
        }
    }
    EXPECT_EQ(told, (std::vector<std::string>{"disk full", ""}));
    ASSERT_EQ(channel->Lines().size(), 2u);
    EXPECT_EQ(channel->Lines()[0].substr(11), "line 4");
}

TEST(LogFileWriter, AFailingWriteLosesOnlyItsOwnBatch)
{
    Poco::AutoPtr<KeepingChannel> channel(new KeepingChannel(1));
    {
        LogFileWriter writer(channel, 20ms);
        writer.Add("lost with the full disk");
        // The first batch must have failed before the next line is added; otherwise both lines
        // could share that batch and be lost together.
        ASSERT_TRUE(WaitFor([&] { return channel->Tried() == 1; }, 10s));
        writer.Add("kept");
    }
    const std::vector<std::string> lines = channel->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(11), "kept");
}
