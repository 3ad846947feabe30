// Paths taken into the upload list without a window, as any source of paths adds
// them: the directory part, the walk, the duplicate check, its lines, and the sizes
// the walk leaves for later.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/UploadList.h"
#include "support/TestSupport.h"

namespace {

// What a listener hears: rows added one by one, and that the change settled.
struct Heard : UploadQueueListener {
    int rows = 0;
    int settled = 0;
    void RowAdded(const UploadQueue&, size_t) override { ++rows; }
    void Settled(const UploadQueue&) override { ++settled; }
};

struct ListRig {
    std::atomic<int> wakes{0};
    UploadList list{[this] { ++wakes; }};
    std::vector<wxString> lines;
    Heard heard;
    UploadQueue::Subscription following = list.Queue().Subscribe(heard);

    ListRig()
    {
        list.SetLogLine([this](const wxString& line) { lines.push_back(line); });
    }
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        const UploadQueue& q = list.Queue();
        for (long row = 0; row < static_cast<long>(q.size()); ++row)
            rows.push_back((q.GetCell(row, COL_PATH).AfterLast('/') + " " + q.GetCell(row, COL_STATUS) + " " +
                            q.GetCell(row, COL_DIRPART))
                               .utf8_string());
        return rows;
    }
};

TEST(UploadList, PathsComeInWithTheirDirectoryPartsOnceEachAndWhatWasLeftOutIsTold)
{
    TempDir tmp;
    WriteFile(tmp / "photos/a.jpg", "a");
    WriteFile(tmp / "photos/2009/b.jpg", "bb");
    WriteFile(tmp / "Single.txt", "123");
    ListRig rig;

    rig.list.AddPath(wxString::FromUTF8(tmp / "photos"));
    rig.list.AddPath(wxString::FromUTF8(tmp / "Single.txt"));
    rig.list.AddPath(wxString::FromUTF8(tmp / "missing"));
    rig.list.AddPath("kept/", wxString::FromUTF8(tmp / "photos/a.jpg"));  // listed already
    std::vector<std::string> rows = rig.Rows();
    ASSERT_EQ(rows.size(), 4u);
    std::sort(rows.begin(), rows.begin() + 2);  // the walk's two, in the listing's order
    EXPECT_EQ(rows, (std::vector<std::string>{"a.jpg Ready photos/", "b.jpg Ready photos/2009/", "Single.txt Ready /",
                                              "missing Error /"}));
    EXPECT_EQ(rig.heard.rows, 4);
    EXPECT_EQ(rig.heard.settled, 4) << "each addition settles once, also one that added nothing";
    EXPECT_TRUE(rig.lines.empty());

    // Letter case alone: left out, and told with the path it met.
    const wxString other = wxString::FromUTF8(tmp / "SINGLE.TXT");
    rig.list.AddPath(other);
    ASSERT_EQ(rig.lines.size(), 1u);
    EXPECT_TRUE(rig.lines[0].EndsWith("]: " + other + " is not listed: " + wxString::FromUTF8(tmp / "Single.txt") +
                                      " is listed already, and paths that differ only in letter case count as one.\n"))
        << rig.lines[0];
    EXPECT_EQ(rig.heard.rows, 4);
    EXPECT_EQ(rig.heard.settled, 5);
    EXPECT_EQ(rig.list.Queue().size(), 4u);

    // The walk's files come without sizes; they follow from the looking thread.
    EXPECT_EQ(rig.list.Queue().UnsizedCount(), 2u);
    EXPECT_TRUE(WaitFor([&] { return !rig.list.FillSizes(); }, std::chrono::seconds(10)));
    EXPECT_GT(rig.wakes.load(), 0);
    EXPECT_EQ(rig.list.Queue().ReadyBytes(), 1u + 2u + 3u);
}

}  // namespace
