// The folder watcher's pieces on their own: the files waiting to settle, the tree of
// folders, and the checks before a file is taken (a pipe never opened, a file swapped
// under the check, a writer seen through a lease, a lease broken while held).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/SettleQueue.h"
#include "service/TakeCheck.h"
#include "service/WatchTree.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(SettleQueue, ALaterChangeMovesTheOneWaitAndFilesComeOutByTheirMoment)
{
    SettleQueue queue;
    const auto t0 = SettleQueue::Clock::now();
    queue.Wait(1, "a", t0 + 10ms);
    queue.Wait(1, "b", t0 + 20ms);
    queue.Wait(2, "a", t0 + 5ms);
    queue.Wait(1, "a", t0 + 30ms);  // changed again: waits from then, still once
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.Next(), t0 + 5ms);

    std::uint32_t folder = 0;
    std::string name;
    EXPECT_FALSE(queue.TakeDue(t0 + 4ms, &folder, &name));
    std::vector<std::pair<std::uint32_t, std::string>> out;
    while (queue.TakeDue(t0 + 40ms, &folder, &name))
        out.emplace_back(folder, name);
    EXPECT_EQ(out, (std::vector<std::pair<std::uint32_t, std::string>>{{2, "a"}, {1, "b"}, {1, "a"}}));
    EXPECT_FALSE(queue.Next());
}

TEST(SettleQueue, AFolderGoneTakesItsFilesAlongAndNoOtherFolders)
{
    SettleQueue queue;
    const auto t0 = SettleQueue::Clock::now();
    for (std::uint32_t folder : {3u, 4u, 5u})
        for (const char* name : {"", "x", "y\xff"})
            queue.Wait(folder, name, t0);
    queue.ForgetFolder(4);
    queue.Forget(5, "x");
    EXPECT_FALSE(queue.Waiting(4, "x"));
    EXPECT_FALSE(queue.Waiting(5, "x"));
    EXPECT_TRUE(queue.Waiting(5, "y\xff"));
    EXPECT_TRUE(queue.Waiting(3, ""));
    EXPECT_EQ(queue.size(), 5u);
    std::uint32_t folder;
    std::string name;
    int taken = 0;
    while (queue.TakeDue(t0, &folder, &name))
        ++taken;
    EXPECT_EQ(taken, 5);
}

TEST(WatchTree, PathsPlacesAndAFolderRemovedWithEverythingBelowIt)
{
    WatchTree tree;
    const auto root = tree.AddRoot(0, 1, 100, "/home/ann/photos");
    const auto y2009 = tree.Add(root, "2009", 1, 101);
    const auto summer = tree.Add(y2009, "summer", 1, 102);
    // A link in 2009 led to /mnt/disk/more.
    const auto more = tree.Add(y2009, "more", 2, 200, "/mnt/disk/more");
    const auto deep = tree.Add(more, "deep", 2, 201);
    tree.SetWatch(root, 1);
    tree.SetWatch(y2009, 2);
    tree.SetWatch(summer, 3);
    tree.SetWatch(more, 4);
    tree.SetWatch(deep, 5);
    // The same folder reached twice (a link beside it) shares the one watch.
    const auto again = tree.Add(root, "also-summer", 1, 102);
    tree.SetWatch(again, 3);

    EXPECT_EQ(tree.Below(deep), "2009/more/deep/");
    EXPECT_EQ(tree.Below(root), "");
    EXPECT_EQ(tree.RealOf(summer), "/home/ann/photos/2009/summer");
    EXPECT_EQ(tree.RealOf(deep), "/mnt/disk/more/deep");
    EXPECT_EQ(tree.PlacedAbove(deep), more);
    EXPECT_EQ(tree.PlacedAbove(summer), root);
    EXPECT_EQ(tree.Child(y2009, "more"), more);
    EXPECT_EQ(tree.Child(root, "more"), kNoFolder);
    EXPECT_TRUE(tree.OnTheWay(deep, 1, 101));
    EXPECT_FALSE(tree.OnTheWay(deep, 1, 102));
    EXPECT_EQ(tree.ByWatch(3).size(), 2u);
    EXPECT_EQ(tree.Watches(), 5u);
    EXPECT_EQ(tree.Watched(), 6u);

    std::vector<int> unwatch;
    std::vector<std::uint32_t> removed;
    tree.Remove(y2009, &unwatch, &removed);
    std::sort(unwatch.begin(), unwatch.end());
    // Watch 3 still serves also-summer.
    EXPECT_EQ(unwatch, (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(removed.size(), 4u);
    EXPECT_EQ(tree.Child(root, "2009"), kNoFolder);
    EXPECT_EQ(tree.Children(root), (std::vector<std::uint32_t>{again}));
    EXPECT_EQ(tree.ByWatch(3), (std::vector<std::uint32_t>{again}));
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.Scanned(), 0u);

    // A number given back serves anew, with nothing of the folder before.
    const auto fresh = tree.Add(root, "2010", 1, 300);
    EXPECT_TRUE(tree.Live(fresh));
    EXPECT_EQ(tree.Below(fresh), "2010/");
    EXPECT_EQ(tree[fresh].wd, -1);
    EXPECT_EQ(tree.Scanned(), 1u);
    EXPECT_EQ(tree.ScannedFolders(), (std::vector<std::uint32_t>{fresh}));
}

// A descriptor for reading, closed when it goes.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST(TakeCheck, ALeaseTellsWhetherAnotherHoldsTheFileOpenForWriting)
{
    TempDir tmp;
    const std::string path = tmp / "f";
    WriteFile(path, "x");
    {
        Fd reader(::open(path.c_str(), O_RDONLY));
        EXPECT_EQ(CheckForWriters(reader.fd), Writers::None);
        Fd writer(::open(path.c_str(), O_WRONLY));
        EXPECT_EQ(CheckForWriters(reader.fd), Writers::Writing);
    }
    Fd reader(::open(path.c_str(), O_RDONLY));
    EXPECT_EQ(CheckForWriters(reader.fd), Writers::None) << "the writer closed";
}

// A program that opens the file for writing while the lease is held breaks the lease,
// and the system signals the holder: that signal must not end this program.
TEST(TakeCheck, ALeaseBrokenWhileHeldDoesNotEndTheProgram)
{
    TempDir tmp;
    const std::string path = tmp / "f";
    WriteFile(path, "x");
    Fd reader(::open(path.c_str(), O_RDONLY));
    int error = 0;
    ASSERT_TRUE(TakeReadLease(reader.fd, &error)) << error;
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        Fd fd(::open(path.c_str(), O_WRONLY));  // waits until the lease is dropped
        opened = fd.fd >= 0;
    });
    // While the break is under way the lease reads as what it is to become.
    EXPECT_TRUE(WaitFor([&] { return ::fcntl(reader.fd, F_GETLEASE) == F_UNLCK; }, 5s));
    EXPECT_FALSE(opened);
    DropLease(reader.fd);
    writer.join();
    EXPECT_TRUE(opened);
}

TEST(TakeCheck, APipeIsNeverOpenedAndAFileSwappedUnderTheCheckIsNotTaken)
{
    TempDir tmp;
    const std::string dir = tmp.path();
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(LookAtEntry(dirFd.fd, "pipe").kind, EntryLook::Kind::Other);
    EXPECT_EQ(LookAtEntry(dirFd.fd, "nothing").kind, EntryLook::Kind::Gone);

    WriteFile(dir + "/f", "contents");
    const EntryLook look = LookAtEntry(dirFd.fd, "f");
    ASSERT_EQ(look.kind, EntryLook::Kind::File);
    EXPECT_FALSE(look.link);
    {
        const OpenedFile opened = OpenLookedAt(dirFd.fd, "f", look);
        EXPECT_FALSE(opened.swapped);
        EXPECT_GE(opened.fd, 0);
        EXPECT_EQ(opened.st.st_size, 8);
        ::close(opened.fd);
    }
    // Swapped for a pipe after the look: opening it for reading would wait for a writer
    // for ever; it is found swapped instead, at once.
    fs::remove(dir + "/f");
    ASSERT_EQ(::mkfifo((dir + "/f").c_str(), 0600), 0);
    OpenedFile opened = OpenLookedAt(dirFd.fd, "f", look);
    EXPECT_TRUE(opened.swapped);
    EXPECT_LT(opened.fd, 0);
    // Swapped for a link to the same file elsewhere: not what was looked at either.
    fs::remove(dir + "/f");
    WriteFile(dir + "/g", "other");
    fs::create_symlink(dir + "/g", dir + "/f");
    opened = OpenLookedAt(dirFd.fd, "f", look);
    EXPECT_TRUE(opened.swapped);

    // A link looked at as a link is followed, and its change counts its own time too.
    const EntryLook viaLink = LookAtEntry(dirFd.fd, "f");
    EXPECT_TRUE(viaLink.link);
    EXPECT_EQ(viaLink.kind, EntryLook::Kind::File);
    opened = OpenLookedAt(dirFd.fd, "f", viaLink);
    EXPECT_FALSE(opened.swapped);
    EXPECT_EQ(opened.st.st_size, 5);
    ::close(opened.fd);
    EXPECT_EQ(PlaceOf(dir + "/f", opened.st), fs::canonical(dir + "/g").string());
    struct stat other {};
    ::stat(dir.c_str(), &other);
    EXPECT_EQ(PlaceOf(dir + "/f", other), "") << "not the file described";
}

}  // namespace
