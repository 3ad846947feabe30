#include <atomic>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/FileSizeFiller.h"
#include "core/UploadQueue.h"
#include "support/TestSupport.h"

namespace {

// A queue of rows listed by a walk, without sizes, and a filler whose wake-ups are
// counted; Fill() is called as the window's idle time would call it.
struct SizeRig {
    UploadQueue queue;
    std::atomic<int> wakes{0};
    FileSizeFiller filler{queue, [this] { ++wakes; }};

    void List(const std::string& path) { ASSERT_TRUE(queue.AppendName("/", path, ItemState::Ready, kUnknownSize)); }
    // Fill() on each wake-up, until no row lacks its size.
    bool FillAll(size_t batch)
    {
        return WaitFor(
            [&] {
                const int seen = wakes.load();
                if (!filler.Fill(batch))
                    return true;
                WaitFor([&] { return wakes.load() != seen; }, std::chrono::seconds(5), std::chrono::milliseconds(1));
                return false;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(0));
    }
    std::map<std::string, std::uint64_t> Sizes() const
    {
        std::map<std::string, std::uint64_t> sizes;
        for (size_t row = 0; row < queue.size(); ++row)
            sizes[queue.PathBytes(static_cast<long>(row))] = queue.SizeAt(static_cast<long>(row));
        return sizes;
    }
};

}  // namespace

TEST(FileSizeFiller, GivesEachRowItsFilesSizeAndZeroForWhatIsNoFile)
{
    TempDir dir;
    WriteFile(dir / "empty", "");
    WriteFile(dir / "five", "12345");
    WriteFile(dir / "big", std::string(70000, 'x'));
    WriteFile(dir / "caf\xE9 \xFF", "abc");  // bytes that are no UTF-8
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    const std::map<std::string, std::uint64_t> want = {
        {dir / "empty", 0},        {dir / "five", 5}, {dir / "big", 70000},
        {dir / "caf\xE9 \xFF", 3}, {dir / "fifo", 0},  // never opened: a pipe would hold the look-up up
        {dir / "folder", 0},                           // a folder's own size is no file's
        {dir / "gone", 0}};
    // Batches of one, of a few, and all at once.
    for (const size_t batch : {size_t(1), size_t(3), size_t(4096)}) {
        SCOPED_TRACE(batch);
        SizeRig rig;
        for (const auto& entry : want)
            rig.List(entry.first);
        ASSERT_EQ(rig.queue.UnsizedCount(), want.size());
        ASSERT_TRUE(rig.FillAll(batch));
        EXPECT_EQ(rig.Sizes(), want);
        EXPECT_EQ(rig.queue.ReadyBytes(), 70008u);
        EXPECT_GT(rig.wakes.load(), 0);
    }
}

TEST(FileSizeFiller, RowsThatGoMoveOrChangeWhileTheirSizesAreLookedUpGetTheRightOnes)
{
    TempDir dir;
    SizeRig rig;
    std::map<std::string, std::uint64_t> want;
    for (int i = 0; i < 40; ++i) {
        const std::string path = dir / ("f" + std::to_string(i));
        WriteFile(path, std::string(static_cast<size_t>(i) * 10, 'x'));
        rig.List(path);
        want[path] = static_cast<std::uint64_t>(i) * 10;
    }
    // A batch is out while rows go from the top (as a run takes them), one moves, one
    // is renamed by the user, and a new one comes: each gets what its own path has.
    ASSERT_TRUE(rig.filler.Fill(30));
    for (int i = 0; i < 3; ++i) {
        want.erase(rig.queue.PathBytes(0));
        ASSERT_TRUE(rig.queue.Remove(0));
    }
    ASSERT_TRUE(rig.queue.Move(20, 2));
    const wxString renamed = wxString::FromUTF8((dir / "renamed").c_str());
    want.erase(rig.queue.PathBytes(5));
    ASSERT_TRUE(rig.queue.SetPath(5, renamed));
    want[dir / "renamed"] = rig.queue.SizeAt(5);  // an edited path keeps the size it had
    WriteFile(dir / "late", "late!");
    rig.List(dir / "late");
    want[dir / "late"] = 5;
    ASSERT_TRUE(rig.FillAll(30));
    EXPECT_EQ(rig.Sizes(), want);
}
