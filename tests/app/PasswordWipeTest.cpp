// The copies of the password a run holds are overwritten before their memory goes
// back: every block this program frees while the test watches is searched for the
// password, in the toolkit's wide characters and in UTF-8.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <malloc.h>
#include <wx/confbase.h>

#include "app/EngineStarter.h"
#include "config/ConfigTestSupport.h"
#include "upload/UploadActivity.h"

using namespace std::chrono_literals;

namespace {

// A password longer than any string keeps inside itself, so that each copy has a
// block of its own.
const char kSecret[] = "pw-7f3c9e21b84d5a60-c0ffee-secret";
const wchar_t kWideSecret[] = L"pw-7f3c9e21b84d5a60-c0ffee-secret";

std::atomic<bool> g_watching{false};
std::atomic<int> g_freedHolding{0};

void Inspect(void* block)
{
    if (!block || !g_watching.load(std::memory_order_relaxed))
        return;
    const size_t size = malloc_usable_size(block);
    if (memmem(block, size, kSecret, sizeof kSecret - 1) ||
        memmem(block, size, kWideSecret, (sizeof kWideSecret / sizeof(wchar_t) - 1) * sizeof(wchar_t)))
        g_freedHolding.fetch_add(1, std::memory_order_relaxed);
}

// Counts the freed blocks that still held the password while it lives.
class FreedMemoryWatch {
public:
    FreedMemoryWatch()
    {
        g_freedHolding = 0;
        g_watching = true;
    }
    ~FreedMemoryWatch() { g_watching = false; }
    int FreedHolding() const { return g_freedHolding.load(); }
};

}  // namespace

// Every allocation of this program goes through these, so that each block can be
// searched as it is given back.
void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* block) noexcept
{
    Inspect(block);
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    operator delete(block);
}

TEST(PasswordWipe, TheWatchSeesAPasswordLeftInFreedMemory)
{
    // The rig itself: a copy given back as it is is seen.
    FreedMemoryWatch watch;
    {
        std::string copy(kSecret);
        wxString wide(kSecret);
    }
    EXPECT_EQ(watch.FreedHolding(), 2);
}

TEST(PasswordWipe, TheJobsCopyGoesOverwrittenWithTheJob)
{
    // Never started, and run to its end against a port nobody listens on.
    for (const bool run : {false, true}) {
        auto activity = std::make_unique<UploadActivity>("/nonexistent/file", "user", std::string(kSecret),
                                                         "127.0.0.1", 1, false, "Demo", "Demo/");
        if (run) {
            activity->Start();
            ASSERT_TRUE(WaitFor([&] { return activity->isFinished(); }, 10s));
        }
        FreedMemoryWatch watch;
        activity.reset();
        EXPECT_EQ(watch.FreedHolding(), 0) << (run ? "after a run" : "never started");
    }
}

TEST(PasswordWipe, TheCopiesARunHoldsAreOverwrittenWhenItEnds)
{
    ScopedStore store;
    store.WriteConfig(std::string("[Network]\nHost=127.0.0.1\nPort=1\nHTTPS=0\n[User]\nUser=demo\nPassword=") +
                      kSecret + "\nShare=Demo\n");
    EngineStarter starter;
    std::atomic<bool> finished{false};
    std::unique_ptr<UploadJob> job =
        starter.StartUpload("/nonexistent/file", "/", std::string(), [&] { finished = true; });
    ASSERT_TRUE(job);
    ASSERT_TRUE(WaitFor([&] { return job->IsFinished(); }, 10s));
    FreedMemoryWatch watch;
    job.reset();
    starter.ReleaseKept();
    EXPECT_EQ(watch.FreedHolding(), 0);
}
