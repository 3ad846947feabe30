// The thread a job runs on: its body once on POCO's default thread pool, and an
// object that may be destroyed the moment its wait() returns, however closely that
// follows the body's end. ThreadSanitizer sees any touch of a job after that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <Poco/Net/ServerSocket.h>

#include "support/TestSupport.h"
#include "upload/JobActivity.h"
#include "upload/UploadActivity.h"
#include "upload/UploadTestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(JobActivity, RunsItsBodyOnceAStartOnAPoolThreadAndWaitsForIt)
{
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    std::atomic<bool> onItsOwnThread{false};
    const std::thread::id test = std::this_thread::get_id();
    JobActivity activity([&] {
        ++runs;
        onItsOwnThread = std::this_thread::get_id() != test;
        WaitFor([&] { return release.load(); }, 30s, 1ms);
    });
    EXPECT_FALSE(activity.isRunning());
    activity.wait();  // never started: nothing to wait for

    activity.start();
    EXPECT_TRUE(activity.isRunning());
    activity.start();  // while it runs: nothing
    activity.stop();
    EXPECT_TRUE(activity.isStopped());
    EXPECT_TRUE(activity.isRunning()) << "stop() only marks it";
    release = true;
    activity.wait();
    EXPECT_FALSE(activity.isRunning());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(onItsOwnThread.load());

    // Once it has ended it may run again, and a new start clears the stop mark.
    activity.start();
    EXPECT_FALSE(activity.isStopped());
    activity.wait();
    EXPECT_EQ(runs.load(), 2);
}

TEST(JobActivity, MayBeDestroyedTheMomentItsBodyHasEnded)
{
    // The owner learns of each end from the body itself and destroys the object at
    // once, while the pool's thread is still on its way out.
    constexpr int kJobs = 2000;
    std::atomic<int> ended{0};
    for (int i = 0; i < kJobs; ++i) {
        std::atomic<bool> done{false};
        auto activity = std::make_unique<JobActivity>([&] {
            ++ended;
            done.store(true, std::memory_order_release);
        });
        activity->start();
        while (!done.load(std::memory_order_acquire))
            std::this_thread::yield();
        activity.reset();
    }
    EXPECT_EQ(ended.load(), kJobs);
}

TEST(JobActivity, AnUploadJobMayBeDestroyedTheMomentItHasFinished)
{
    // Jobs that end at once (nothing listens on the port) and are destroyed as soon
    // as they are seen finished, as the scheduler does.
    int closedPort = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = probe.address().port();
    }
    TempDir dir("brm-job-ends");
    const std::string path = dir / "a.txt";
    WriteFile(path, "abc");
    UploadJob settings;
    settings.path = path;
    settings.port = closedPort;
    constexpr int kJobs = 300;
    int refused = 0;
    for (int i = 0; i < kJobs; ++i) {
        auto job = MakeUpload(settings);
        job->Start();
        while (!job->isFinished())
            std::this_thread::yield();
        refused += job->result() == "Error: Connection refused";
        job.reset();
    }
    EXPECT_EQ(refused, kJobs);
}

}  // namespace
