// Many listeners follow one queue, each for as long as it holds its subscription; and
// what a run tells them of a file that was sent.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/SchedulerTestSupport.h"

namespace {

using V = std::vector<std::string>;

// Notes what it hears as "name: event row".
struct Recorder : UploadQueueListener {
    Recorder(const char* name, V& heard) : name(name), heard(heard) {}
    void Note(const std::string& what) { heard.push_back(name + ": " + what); }
    void RowAdded(const UploadQueue&, size_t row) override
    {
        Note("added " + std::to_string(row));
        if (onAdded)
            onAdded();
    }
    void RowChanged(const UploadQueue& queue, size_t row) override
    {
        Note("changed " + std::to_string(row) + " " + queue.GetCell(static_cast<long>(row), COL_STATUS).utf8_string());
    }
    void ProgressChanged(const UploadQueue&, size_t row) override { Note("progress " + std::to_string(row)); }
    void RowRemoved(const UploadQueue&, size_t row, ItemId) override { Note("removed " + std::to_string(row)); }

    std::string name;
    V& heard;
    std::function<void()> onAdded;
};

TEST(QueueListeners, EachIsToldInItsOrderUntilItsSubscriptionGoesAlsoMidWay)
{
    V heard;
    Recorder a("a", heard), b("b", heard), c("c", heard);
    UploadQueue::Subscription late;
    {
        UploadQueue queue;
        UploadQueue::Subscription subA = queue.Subscribe(a);
        UploadQueue::Subscription subB = queue.Subscribe(b);
        UploadQueue::Subscription subC = queue.Subscribe(c);
        queue.Append("/", "/x", ItemState::Ready);
        EXPECT_EQ(heard, (V{"a: added 0", "b: added 0", "c: added 0"}));

        // Dropped while the others are told: c hears nothing more, from this change on;
        // one subscribed while they are told hears from the next change.
        heard.clear();
        a.onAdded = [&] {
            subC.Reset();
            late = queue.Subscribe(c);
            a.onAdded = nullptr;
        };
        queue.Append("/", "/y", ItemState::Ready);
        EXPECT_EQ(heard, (V{"a: added 1", "b: added 1"}));
        heard.clear();
        // A handle moved elsewhere unsubscribes when it goes there.
        UploadQueue::Subscription(std::move(subB)).Reset();
        queue.Remove(0);
        EXPECT_EQ(heard, (V{"a: removed 0", "c: removed 0"}));
        EXPECT_FALSE(subB);
        EXPECT_TRUE(late);
    }
    // The queue went first: the handle knows, and letting it go is harmless.
    EXPECT_FALSE(late);
    late.Reset();
}

// A file that got through is told once, as a row that left: never as a row that was
// written "Uploaded" first. A failed one is told as changed.
TEST(QueueListeners, AnUploadedRowIsToldOnceThatItLeft)
{
    SchedulerRig rig;
    rig.Add("/a");
    rig.Add("/b");
    V heard;
    Recorder kept("kept", heard);
    const UploadQueue::Subscription following = rig.queue.Subscribe(kept);
    rig.scheduler.UploadNow();
    rig.scheduler.Notify();
    rig.starter.Last()->sent = 1;
    rig.scheduler.Notify();  // a tick while it is sent: its dots
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    rig.starter.Last()->Finish("Error: Bad HTTP Status", JobFailure::File);
    rig.scheduler.Notify();
    // The next file starts before the outcome of the first is written.
    EXPECT_EQ(heard, (V{"kept: changed 0 Uploading", "kept: progress 0", "kept: changed 1 Uploading", "kept: removed 0",
                        "kept: changed 0 Failed"}));
}

}  // namespace
