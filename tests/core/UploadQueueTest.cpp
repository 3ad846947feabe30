#include <string>

#include <gtest/gtest.h>

#include "core/DirectoryWalk.h"
#include "core/UploadQueue.h"
#include "support/TestSupport.h"

namespace {

void AddPath(UploadQueue& queue, const wxString& dirPart, const wxString& path)
{
    WalkPath(dirPart, path,
             [&](const wxString& d, const wxString& p, const wxString& s, std::uint64_t size,
                 const WalkOriginRef& origin) { queue.Append(d, p, s, size, origin); });
}

TEST(UploadQueue, DuplicatesInOtherLetterCaseAreNotAdded)
{
    UploadQueue q;
    EXPECT_TRUE(q.Append("/", "/data/Photo.JPG", state::Ready));
    for (const char* same : {"/data/Photo.JPG", "/data/photo.jpg", "/DATA/PHOTO.JPG"})
        EXPECT_FALSE(q.Append("x/", same, state::Error)) << same;
    // Only whole texts match: a longer or shorter path is another file.
    EXPECT_TRUE(q.Append("/", "/data/Photo.JPG.bak", state::Ready));
    EXPECT_TRUE(q.Append("/", "/data/Photo", state::Ready));
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q.GetCell(0, COL_STATUS), "Ready");
    EXPECT_EQ(q.GetCell(0, COL_DIRPART), "/");
}

TEST(UploadQueue, ADirectoryAddedTwiceAddsNothingAndKeepsStates)
{
    TempDir tmp;
    WriteFile(tmp / "photos/a.jpg", "a");
    WriteFile(tmp / "photos/2009/b.jpg", "b");
    UploadQueue q;
    AddPath(q, "photos/", wxString::FromUTF8(tmp / "photos"));
    AddPath(q, "/", wxString::FromUTF8(tmp / "missing"));
    ASSERT_EQ(q.size(), 3u);
    q.SetCell(0, COL_STATUS, state::Failed);
    AddPath(q, "photos/", wxString::FromUTF8(tmp / "photos"));
    AddPath(q, "/", wxString::FromUTF8(tmp / "missing"));
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q.GetCell(0, COL_STATUS), "Failed");
    EXPECT_EQ(q.GetCell(2, COL_STATUS), "Error");
}

TEST(UploadQueue, AnEditedPathIsWhatTheDuplicateCheckFollows)
{
    UploadQueue q;
    q.Append("/", "/a.txt", state::Ready);
    q.Append("/", "/b.txt", state::Ready);
    ASSERT_TRUE(q.SetCell(0, COL_PATH, "/c.txt"));
    EXPECT_EQ(q.GetCell(0, COL_PATH), "/c.txt");
    EXPECT_TRUE(q.Append("/", "/A.TXT", state::Ready));   // the old path is free again
    EXPECT_FALSE(q.Append("/", "/C.txt", state::Ready));  // the new one is taken
    // Editing a path into another row's path leaves two rows; removing one of them
    // keeps the other findable.
    ASSERT_TRUE(q.SetCell(1, COL_PATH, "/c.txt"));
    EXPECT_TRUE(q.Remove(0));
    EXPECT_TRUE(q.Contains("/c.txt"));
    EXPECT_FALSE(q.Contains("/b.txt"));
}

TEST(UploadQueue, OutOfRangeCellsReadEmptyAndWriteNothing)
{
    UploadQueue q;
    q.Append("/", "/a.txt", state::Ready);
    for (long row : {-1L, 1L, 100L}) {
        EXPECT_EQ(q.GetCell(row, COL_PATH), "");
        EXPECT_FALSE(q.SetCell(row, COL_STATUS, "Failed"));
    }
    EXPECT_FALSE(q.Remove(1));
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.GetCell(0, COL_STATUS), "Ready");
}

TEST(UploadQueue, MovesAndRemovalsKeepEachRowsId)
{
    UploadQueue q;
    for (const char* p : {"/a", "/b", "/c"})
        q.Append("/", p, state::Ready);
    const ItemId a = q.IdAt(0), b = q.IdAt(1), c = q.IdAt(2);
    EXPECT_TRUE(a != b && b != c && a != c);
    ASSERT_TRUE(q.Move(0, 2));
    EXPECT_EQ(q.GetCell(2, COL_PATH), "/a");
    EXPECT_EQ(q.FindById(a), 2);
    EXPECT_EQ(q.FindById(b), 0);
    EXPECT_FALSE(q.Move(0, 3));
    EXPECT_FALSE(q.Move(3, 0));
    q.Remove(0);
    EXPECT_EQ(q.FindById(b), -1);
    EXPECT_EQ(q.FindById(c), 0);
    // A new row never takes an old id.
    q.Append("/", "/b", state::Ready);
    EXPECT_NE(q.IdAt(2), b);
    q.Clear();
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.Contains("/a"));
}

}  // namespace

namespace {

// What the queue keeps up to date, recounted the slow way.
void ExpectIndexesAgreeWithTheRows(const UploadQueue& q)
{
    size_t ready = 0, failed = 0;
    std::uint64_t readyBytes = 0;
    long firstReady = -1;
    for (size_t row = 0; row < q.size(); ++row) {
        const UploadItem& item = q.at(row);
        ASSERT_EQ(q.FindById(item.id), static_cast<long>(row));
        if (item.status == state::Ready) {
            ++ready;
            readyBytes += item.size;
            if (firstReady < 0)
                firstReady = static_cast<long>(row);
        } else if (item.status == state::Failed) {
            ++failed;
        }
    }
    ASSERT_EQ(q.ReadyCount(), ready);
    ASSERT_EQ(q.FailedCount(), failed);
    ASSERT_EQ(q.ReadyBytes(), readyBytes);
    ASSERT_EQ(q.FirstReady(), firstReady);
}

}  // namespace

TEST(UploadQueue, CountsIdsAndTheNextReadyRowFollowEveryChange)
{
    UploadQueue q;
    std::vector<ItemId> gone;
    unsigned seed = 12345;
    auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return n ? (seed >> 8) % n : 0;
    };
    const wxString states[] = {state::Ready, state::Failed, state::Error, "Uploading.", state::Aborted};
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const size_t n = q.size();
        switch (next(7)) {
        case 0:
        case 1:
            q.Insert(next(static_cast<unsigned>(n) + 1), wxString::Format("/f%d", step), states[next(5)], "/",
                     next(1000));
            break;
        case 2:
            if (n) {
                const size_t row = next(3) == 0 ? 0 : next(static_cast<unsigned>(n));  // often the top row
                gone.push_back(q.IdAt(static_cast<long>(row)));
                q.Remove(row);
            }
            break;
        case 3:
            if (n)
                q.Move(next(static_cast<unsigned>(n)), next(static_cast<unsigned>(n)));
            break;
        default:
            if (n)
                q.SetCell(static_cast<long>(next(static_cast<unsigned>(n))), COL_STATUS, states[next(5)]);
            break;
        }
        ExpectIndexesAgreeWithTheRows(q);
        if (!gone.empty()) {
            ASSERT_EQ(q.FindById(gone.back()), -1);
        }
    }
    q.Clear();
    ExpectIndexesAgreeWithTheRows(q);
}
