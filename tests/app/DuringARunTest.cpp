// What the user does to rows while a run moves them: an in-place edit that is open
// while a row above is uploaded and leaves the list, an edit of the row being sent,
// and Reset All. On the real frame and engine, keys through the toolkit's simulator.
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include "app/SchedulerFixture.h"

namespace {

std::string S(const wxString& text)
{
    return text.utf8_string();
}

class DuringARun : public SchedulerFixture {
protected:
    // The in-place editor on `row`, with the keyboard in it; null when it did not open.
    // The pointer rests over the list, as a user's would: the editor closes when the
    // keyboard leaves it.
    wxWeakRef<wxTextCtrl> OpenEditor(long row)
    {
        m_frame->Raise();
        m_list->SetFocus();
        const wxRect rect = m_list->GetScreenRect();
        wxUIActionSimulator().MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetBottom() - 10);
        if (!WaitFor([&] {
                wxWindow* focus = wxWindow::FindFocus();
                return focus && (focus == m_list || focus->GetParent() == m_list);
            }))
            return nullptr;
        wxWeakRef<wxTextCtrl> editor = m_list->EditLabel(row);
        if (!editor || !WaitFor([&] { return editor && editor->IsShownOnScreen() && editor->HasFocus(); }))
            return nullptr;
        return editor;
    }
    // Types `text` over what the editor holds and presses Enter, as a user would.
    void TypeAndEnter(const wxWeakRef<wxTextCtrl>& editor, const std::string& text)
    {
        ASSERT_TRUE(editor && editor->HasFocus()) << "the editor has closed";
        editor->SelectAll();
        wxUIActionSimulator sim;
        sim.Text(text.c_str());
        ASSERT_TRUE(WaitFor([&] { return editor && editor->GetValue() == wxString::FromUTF8(text); }));
        sim.Char(WXK_RETURN);
        EXPECT_TRUE(WaitFor([&] { return !editor || !editor->IsShown(); })) << "Enter did not end the edit";
    }
    // Ticks until the run has ended.
    bool RunToTheEnd()
    {
        return WaitFor(
            [&] {
                Tick();
                return !m_frame->GetScheduler()->IsRunning();
            },
            std::chrono::seconds(30), std::chrono::milliseconds(20));
    }
};

}  // namespace

// The editor holds a row's position; the run removes the row above it meanwhile. Enter
// changes the path of the item the edit was started on, not of the one that has come
// to stand at that position, and every file is sent.
TEST_F(DuringARun, AnEditOpenWhileARowAboveLeavesChangesItsOwnItem)
{
    TempDir root("brm-run-root");
    TrialServer server(root.path());
    Save(server.port(), "demo", "s3cret", "Demo");
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b"), c = MakeFile("c.txt", "c"),
                      e = MakeFile("e.txt", "e"), d = MakeFile("d.txt", "typed in for c");
    for (const std::string& path : {a, b, c, e})
        AddFile(path);
    Command(ID_UPLOAD_NOW);
    Tick();
    wxWeakRef<wxTextCtrl> editor = OpenEditor(2);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(WaitJobFinished());
    Tick();  // a leaves the list, b is being sent
    ASSERT_EQ(S(PathAt(1)), c);
    TypeAndEnter(editor, d);
    EXPECT_EQ(S(PathAt(1)), d);
    EXPECT_EQ(S(PathAt(2)), e);

    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(m_list->GetItemCount(), 0) << LastLog();
    EXPECT_EQ(server.Stored(), (std::vector<std::string>{"Demo/a.txt", "Demo/b.txt", "Demo/d.txt", "Demo/e.txt"}));
    EXPECT_EQ(ReadFile(root / "Demo/d.txt"), "typed in for c");
    const std::vector<std::string> log = LogMessages();
    for (const std::string& path : {a, b, d, e})
        EXPECT_EQ(std::count(log.begin(), log.end(), "Completed file upload: " + path), 1) << path;
}

// The row being sent keeps its path: the editor does not open on it, and an edit that
// was open when the run reached the row is refused. The outcome names the file sent.
TEST_F(DuringARun, TheRowBeingSentCannotBeEdited)
{
    HeldPeer peer;
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b"), other = MakeFile("other.txt", "o");
    ASSERT_TRUE(StartHeldUpload(peer, {a, b}));
    EXPECT_FALSE(OpenEditor(0));
    EXPECT_EQ(LastLog(), "The path was not changed: " + a + " is being uploaded.");

    wxWeakRef<wxTextCtrl> editor = OpenEditor(1);
    ASSERT_TRUE(editor);
    peer.Release();
    ASSERT_TRUE(WaitJobFinished());
    peer.Hold();
    Tick();  // a leaves the list; b, in the editor, is being sent
    ASSERT_TRUE(WaitFor([&] { return peer.requestsSeen() == 2; }));
    TypeAndEnter(editor, other);
    EXPECT_EQ(S(PathAt(0)), b);
    EXPECT_EQ(LastLog(), "The path was not changed: " + b + " is being uploaded.");

    peer.Release();
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(LastLog(), "Completed file upload: " + b);
    EXPECT_NE(peer.lastRequest().find("filename=\"b.txt\""), std::string::npos);
    EXPECT_EQ(peer.requestsSeen(), 2);
}

// Reset All while a file is being sent: the counts are right at once, and the row
// being sent stays the run's, so it is sent once.
TEST_F(DuringARun, ResetAllCountsAtOnceAndLeavesTheRowBeingSentToTheRun)
{
    HeldPeer peer;
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b"), c = MakeFile("c.txt", "c");
    ASSERT_TRUE(StartHeldUpload(peer, {a, b, c}));
    SetState(2, ItemState::Failed);
    Command(ID_DELETE_COMPLETED);  // any command that draws the counts
    ASSERT_EQ(S(StatusField(0)), "2 File(s) Remaining");
    ASSERT_EQ(S(StatusField(1)), "1 File(s) Failed");

    Command(ID_RESET_ALL);
    EXPECT_EQ(S(StatusField(0)), "3 File(s) Remaining");
    EXPECT_EQ(S(StatusField(1)), "0 File(s) Failed");
    EXPECT_EQ(S(Status(0)).rfind("Uploading", 0), 0u);
    EXPECT_EQ(S(Status(2)), "Ready");

    // Sent, its outcome not yet written: still the run's. Made "Ready" now, the next
    // tick would take it for a file still to send.
    peer.Release();
    ASSERT_TRUE(WaitJobFinished());
    Command(ID_RESET_ALL);
    EXPECT_EQ(S(StatusField(0)), "3 File(s) Remaining");
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(m_list->GetItemCount(), 0);
    EXPECT_EQ(peer.requestsSeen(), 3) << "each file once";
    const std::vector<std::string> log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Completed file upload: " + a), 1);
}
