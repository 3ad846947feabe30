// Real drags through the X server: our own drag source (build/brm-drag-source), a
// separate client on the same display, offers files the way a file manager does, and
// xdotool moves the pointer from it onto the frame, as a user's hand would.
#include <string>
#include <vector>

#include <sys/wait.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <wx/textctrl.h>

#include "FrameFixture.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/CommandIds.h"

namespace {

using namespace std::chrono_literals;

const int kSourceX = 1000;
const int kSourceY = 100;

// Starts the drag source with `files`, drags from it to the screen point `to` and
// drops there; returns how the drag source saw the drag end.
std::string DragTo(const std::vector<std::string>& files, const wxPoint& to)
{
    std::vector<std::string> args = {std::to_string(kSourceX), std::to_string(kSourceY)};
    args.insert(args.end(), files.begin(), files.end());
    Poco::Pipe out;
    Poco::ProcessHandle source = Poco::Process::launch(BuildDir() + "/brm-drag-source", args, nullptr, &out, nullptr);
    // The source's window is on screen once xdotool finds it.
    const bool shown = WaitFor(
        [] {
            Poco::Pipe found;
            Poco::ProcessHandle search =
                Poco::Process::launch("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^brm drag source$"},
                                      nullptr, &found, nullptr);
            Poco::PipeInputStream in(found);
            std::string text;
            Poco::StreamCopier::copyToString(in, text);
            search.wait();
            return !text.empty();
        },
        20s, 100ms);
    EXPECT_TRUE(shown) << "the drag source shows no window";
    // Press in the source, move in steps (a drag starts once the pointer has moved a
    // few pixels, and the target learns of the pointer by motion), release over the target.
    const std::string x0 = std::to_string(kSourceX + 80), y0 = std::to_string(kSourceY + 60);
    std::vector<std::string> moves = {"mousemove", "--sync", x0, y0, "sleep", "0.2", "mousedown", "1", "sleep", "0.2"};
    for (int step = 1; step <= 8; ++step) {
        const int x = kSourceX + 80 + (to.x - kSourceX - 80) * step / 8;
        const int y = kSourceY + 60 + (to.y - kSourceY - 60) * step / 8;
        for (const std::string& word :
             {std::string("mousemove"), std::to_string(x), std::to_string(y), std::string("sleep"), std::string("0.1")})
            moves.push_back(word);
    }
    for (const char* word : {"mousemove", "", "", "sleep", "0.3", "mouseup", "1"})
        moves.push_back(word);
    moves[moves.size() - 6] = std::to_string(to.x + 3);
    moves[moves.size() - 5] = std::to_string(to.y + 3);
    Poco::ProcessHandle hand = Poco::Process::launch("/usr/bin/xdotool", moves);
    // The frame lives in this process: its events run while we wait for the hand and
    // for the source to end (asked of waitpid, which also reaps it).
    const auto ended = [](const Poco::ProcessHandle& child) {
        int status = 0;
        return ::waitpid(child.id(), &status, WNOHANG) == child.id();
    };
    EXPECT_TRUE(WaitFor([&] { return ended(hand); }, 30s, 20ms));
    if (!WaitFor([&] { return ended(source); }, 20s, 20ms)) {
        Poco::Process::kill(source);
        source.wait();
    }
    std::string result;
    Poco::PipeInputStream in(out);
    Poco::StreamCopier::copyToString(in, result);
    return result;
}

wxPoint CentreOfScreenRect(wxWindow* window)
{
    const wxRect r = window->GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

using DragAndDrop = FrameFixture;

TEST_F(DragAndDrop, FilesDraggedOntoTheListJoinItAndUploadNowFollows)
{
    WriteFile(*m_files / "one.txt", "1");
    WriteFile(*m_files / "two.txt", "2");
    const std::string result = DragTo({*m_files / "one.txt", *m_files / "two.txt"}, CentreOfScreenRect(m_list));
    EXPECT_EQ(result, "copy\n");
    ASSERT_TRUE(WaitFor([&] { return m_list->GetItemCount() == 2; }, 10s));
    EXPECT_EQ(PathAt(0), "one.txt");
    EXPECT_EQ(PathAt(1), "two.txt");
    EXPECT_EQ(m_list->GetCellText(0, COL_DIRPART), "/");
    EXPECT_TRUE(WaitFor([&] { return !m_recorder->ids.empty(); }));
    EXPECT_EQ(m_recorder->ids, std::vector<int>{ID_UPLOAD_NOW});
}

TEST_F(DragAndDrop, FilesDraggedOntoTheLogAreNotTaken)
{
    WriteFile(*m_files / "one.txt", "1");
    wxTextCtrl* log = m_frame->GetLog();
    const wxString before = log->GetValue();
    const std::string result = DragTo({*m_files / "one.txt"}, CentreOfScreenRect(log));
    // Nothing under the pointer took the files: the drag ends without a drop.
    EXPECT_TRUE(result == "none\n" || result == "cancel\n") << result;
    EXPECT_FALSE(WaitFor([&] { return m_list->GetItemCount() > 0 || !m_recorder->ids.empty(); }, 2s));
    EXPECT_EQ(log->GetValue(), before);
}

}  // namespace
