// A fast run drawn on the real frame: rows leave the top of the list hundreds of
// times a second while the screen is read back, as another program on the display
// sees it.
#include <chrono>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "ScreenRead.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/RunView.h"

namespace {

using RunDrawing = FrameFixture;

// Each row in view holds its text at every moment of a run: between two of the
// run's frames the rows that changed (the one being sent, the one that moved up) were
// drawn as a bar of one flat colour.
TEST_F(RunDrawing, EveryRowInViewHoldsItsTextThroughoutAFastRun)
{
    constexpr int kRows = 20000;
    m_list->RestoreRows([](UploadQueue& queue) {
        for (int i = 0; i < kRows; ++i)
            queue.Append("/", wxString::Format("/photos/album/IMG_%05d.jpg", i), ItemState::Ready);
    });
    // The frame's scheduler, drawn by a view of its own whose run this test makes:
    // what the scheduler tells a view when two files at a time are sent and done.
    RunView view(*m_frame, *m_list, m_frame->GetActivityLog(), RunTiming{3600 * 1000, true});
    view.Attach(*m_frame->GetScheduler());

    wxRect first;
    ASSERT_TRUE(m_list->GetItemRect(0, first));
    const int rowHeight = first.height;
    wxWindow* rows = nullptr;  // the list's rows, below its header
    for (wxWindow* child : m_list->GetChildren()) {
        if (!rows || child->GetSize().y > rows->GetSize().y)
            rows = child;
    }
    wxRect shownRect = rows->GetScreenRect();
    shownRect.width = first.width;  // the columns, not the space beside them
    const int rowsInView = shownRect.height / rowHeight;
    ASSERT_GE(rowsInView, 3);
    shownRect.height = rowsInView * rowHeight;

    // A row of text shows its glyphs' edges in many shades; a blank bar shows one.
    constexpr size_t kTextColours = 8;
    const auto allRowsHoldText = [&](const ScreenPart& shown, std::vector<int>* blankRows) {
        bool all = shown.height == shownRect.height;
        for (int row = 0; row < rowsInView && shown.height == shownRect.height; ++row) {
            if (shown.ColoursInBand(row * rowHeight, rowHeight) <= kTextColours) {
                all = false;
                if (blankRows)
                    blankRows->push_back(row);
            }
        }
        return all;
    };
    ASSERT_TRUE(WaitFor([&] { return allRowsHoldText(ReadScreen(shownRect), nullptr); }, std::chrono::seconds(10),
                        std::chrono::milliseconds(50)))
        << "the rows are drawn before the run";

    int paints = 0;
    rows->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });
    const auto start = std::chrono::steady_clock::now();
    view.SetTicking(true);
    int sent = 0;
    int reads = 0;
    std::vector<std::string> blank;
    auto lastRead = std::chrono::steady_clock::now();
    const bool done = WaitFor(
        [&] {
            for (int i = 0; i < 2 && sent < kRows - 2; ++i, ++sent) {
                view.SetItemStatus(0, ItemState::Uploading);
                view.SetItemStatus(1, ItemState::Uploading);
                view.WriteLogLine(wxString::Format("Starting File Upload: %d", sent));
                view.RemoveItem(0);
                view.WriteLogLine(wxString::Format("Completed file upload: %d", sent));
                view.UpdateStatusSummary();
            }
            // Reads spread over the run's periods, at whatever moment of one they fall.
            if (std::chrono::steady_clock::now() - lastRead >
                std::chrono::milliseconds(RedrawThrottle::kPeriodMs / 3)) {
                const ScreenPart shown = ReadScreen(shownRect);
                lastRead = std::chrono::steady_clock::now();
                ++reads;
                std::vector<int> blankRows;
                if (!allRowsHoldText(shown, &blankRows)) {
                    blank.push_back(shown.height == shownRect.height ? "row " + std::to_string(blankRows.front()) +
                                                                           " after " + std::to_string(sent) + " files"
                                                                     : std::string("the screen could not be read"));
                }
            }
            return reads >= 12 || sent >= kRows - 2;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(1));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const int paintsDuringRun = paints;
    view.SetTicking(false);
    ASSERT_TRUE(done);
    ASSERT_GE(reads, 12) << "the run outlasted the reads";
    ASSERT_LT(sent, kRows - 2);
    EXPECT_GT(sent, 100) << "the rows went fast";
    // Drawn once a frame, not once a change: a frame may come in two pieces.
    const long frames =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / RedrawThrottle::kPeriodMs + 1;
    EXPECT_LE(paintsDuringRun, 2 * frames) << sent << " files in " << frames << " frames";
    EXPECT_TRUE(blank.empty()) << blank.size()
                               << " blank rows seen, first: " << (blank.empty() ? std::string() : blank.front());
    EXPECT_EQ(m_list->GetItemCount(), kRows - sent) << "the list follows the queue once the run ends";
}

}  // namespace
