#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "FrameFixture.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/CommandIds.h"
#include "ui/CommandTable.h"
#include "ui/DnDFile.h"

namespace {

using List = FrameFixture;

std::vector<std::string> Names(const List& t, const BRMListCtrl* list)
{
    std::vector<std::string> names;
    for (long row = 0; row < list->RowCount(); ++row)
        names.push_back(list->GetCellText(row, 0).AfterLast('/').ToStdString());
    return names;
}

using V = std::vector<std::string>;
using R = std::vector<long>;

TEST_F(List, AddPathListsFilesDirectoriesAndMissingPathsOnce)
{
    WriteFile(*m_files / "photos/a.jpg", "a");
    WriteFile(*m_files / "photos/2009/b.jpg", "b");
    const wxString photos = wxString::FromUTF8(*m_files / "photos");
    const wxString missing = wxString::FromUTF8(*m_files / "missing.jpg");
    m_list->AddPath("photos/", photos);
    m_list->AddPath("/", missing);
    ASSERT_EQ(m_list->GetItemCount(), 3);
    SetState(0, ItemState::Failed);
    // Again, and in other letter case: nothing new, and states stay.
    m_list->AddPath("photos/", photos);
    m_list->AddPath("/", missing.Upper());
    ASSERT_EQ(m_list->GetItemCount(), 3);
    EXPECT_EQ(m_list->GetCellText(0, 1), "Failed");
    EXPECT_EQ(m_list->GetCellText(2, 0), missing);
    EXPECT_EQ(m_list->GetCellText(2, 1), "Error");
    EXPECT_EQ(m_list->GetCellText(2, 2), "/");
    // The view draws from the model.
    EXPECT_EQ(m_list->GetItemText(2, 0), missing);
    EXPECT_EQ(m_list->GetItemText(2, 1), "Error");
    // Adding selects nothing.
    EXPECT_TRUE(Selected().empty());
}

// The list is a view of the queue below it: rows that come in there, from any source
// of paths, are shown, and so is every change made to them there.
TEST_F(List, WhatReachesTheQueueBelowTheWindowIsShown)
{
    WriteFile(*m_files / "tree/a.txt", "a");
    WriteFile(*m_files / "tree/b.txt", "b");
    UploadList& uploads = m_frame->Uploads();
    uploads.AddPath(wxString::FromUTF8(*m_files / "tree"));
    ASSERT_EQ(m_list->GetItemCount(), 2);
    EXPECT_EQ(m_list->GetItemText(1, 0), uploads.Queue().GetCell(1, COL_PATH));
    uploads.Remove(0);
    EXPECT_EQ(m_list->GetItemCount(), 1);
    uploads.Clear();
    EXPECT_EQ(m_list->GetItemCount(), 0);
}

TEST_F(List, APathLeftOutForItsLetterCaseAloneIsToldInTheLog)
{
    WriteFile(*m_files / "docs/Report.txt", "a");
    WriteFile(*m_files / "docs/report.txt", "b");
    const wxString docs = wxString::FromUTF8(*m_files / "docs");
    m_list->AddPath(docs);
    ASSERT_EQ(m_list->GetItemCount(), 1);
    const wxString listed = m_list->GetCellText(0, 0);
    m_list->AddPath(listed);  // the same path again: no news
    m_list->AddPath(listed.Upper());
    const wxString log = m_frame->GetLog()->GetValue();
    EXPECT_EQ(log.Freq('\n'), 2) << log;
    EXPECT_TRUE(log.Contains("]: 1 file(s) found in " + docs + " are not listed: each differs only in letter case "
                             "from a path listed already.\n"))
        << log;
    EXPECT_TRUE(log.Contains("]: " + listed.Upper() + " is not listed: " + listed + " is listed already")) << log;
    EXPECT_EQ(m_list->GetItemCount(), 1);
}

TEST_F(List, MoveSelectedKeepsTheCellsAndFollowsTheRow)
{
    AddFiles({"a", "b", "c"});
    SetState(1, ItemState::Failed);
    m_frame->Uploads().Queue().SetDirPart(1, "x/");
    m_list->MoveSelected(true);  // nothing selected
    EXPECT_EQ(Names(*this, m_list), (V{"a", "b", "c"}));

    Select(1);
    m_list->MoveSelected(true);
    EXPECT_EQ(Names(*this, m_list), (V{"b", "a", "c"}));
    EXPECT_EQ(m_list->GetCellText(0, 1), "Failed");
    EXPECT_EQ(m_list->GetCellText(0, 2), "x/");
    EXPECT_EQ(Selected(), R{0});
    EXPECT_EQ(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 0);
    m_list->MoveSelected(true);  // the top row stays
    EXPECT_EQ(Names(*this, m_list), (V{"b", "a", "c"}));
    EXPECT_EQ(Selected(), R{0});

    m_list->MoveSelected(false);
    m_list->MoveSelected(false);
    EXPECT_EQ(Names(*this, m_list), (V{"a", "c", "b"}));
    EXPECT_EQ(Selected(), R{2});
    EXPECT_EQ(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 2);
    m_list->MoveSelected(false);  // the bottom row stays
    EXPECT_EQ(Names(*this, m_list), (V{"a", "c", "b"}));
    EXPECT_EQ(m_list->GetCellText(2, 1), "Failed");
}

TEST_F(List, RemoveItemSelectsTheRowThatTakesItsPlace)
{
    AddFiles({"a", "b", "c", "d"});
    m_list->RemoveItem(1);
    EXPECT_EQ(Names(*this, m_list), (V{"a", "c", "d"}));
    EXPECT_EQ(Selected(), R{1});
    m_list->RemoveItem(2);  // the last row: the new last row is selected
    EXPECT_EQ(Names(*this, m_list), (V{"a", "c"}));
    EXPECT_EQ(Selected(), R{1});
    m_list->RemoveItem(5);  // past the end: nothing removed, the last row selected
    EXPECT_EQ(Names(*this, m_list), (V{"a", "c"}));
    EXPECT_EQ(Selected(), R{1});
    m_list->RemoveItem(0);
    m_list->RemoveItem(0);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(m_list->GetSelectedIndex(), -1);
}

// Wherever the focus and the selection were, the row that takes the removed one's
// place (or the new last row) ends up focused and alone selected.
TEST_F(List, RemoveItemLeavesTheFocusAndTheSelectionOnTheRowThatTakesItsPlace)
{
    struct Case {
        const char* what;
        long selected;  // before; -1: none
        long remove;
        long after;
    };
    const Case cases[] = {
        {"the selected row", 2, 2, 2},
        {"the selected last row", 4, 4, 3},
        {"a row above the selection", 3, 1, 1},
        {"a row below the selection", 1, 3, 3},
        {"the last row below the selection", 0, 4, 3},
        {"nothing selected", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_list->DeleteAllItems();
        AddFiles({"a", "b", "c", "d", "e"});
        Select(c.selected);

        m_list->RemoveItem(c.remove);

        ASSERT_EQ(m_list->GetItemCount(), 4);
        EXPECT_EQ(Selected(), R{c.after});
        std::vector<long> focused;
        for (long row = 0; row < 4; ++row) {
            if (m_list->GetItemState(row, wxLIST_STATE_FOCUSED))
                focused.push_back(row);
        }
        EXPECT_EQ(focused, R{c.after});
    }
}

// During a fast run the list's own row count follows the queue once a frame; the
// rows, the selection and the cells are the queue's all along.
TEST_F(List, AHeldRowCountFollowsTheQueueWhenDrawn)
{
    AddFiles({"a", "b", "c", "d"});
    m_list->HoldDrawing(true);
    m_list->RemoveItem(0);
    m_list->RemoveItem(0);
    EXPECT_EQ(m_list->RowCount(), 2);
    EXPECT_EQ(m_list->GetItemCount(), 4) << "not yet drawn";
    EXPECT_EQ(Names(*this, m_list)[0], "c");
    EXPECT_EQ(Selected(), R{0});
    EXPECT_EQ(m_list->GetCellText(3, 0), "") << "a row past the queue's end is empty";

    m_list->DrawHeld();
    EXPECT_EQ(m_list->GetItemCount(), 2);
    EXPECT_EQ(Selected(), R{0});

    m_list->RemoveItem(1);
    m_list->HoldDrawing(false);
    EXPECT_EQ(m_list->GetItemCount(), 1) << "brought up to date when the hold ends";
    m_list->RemoveItem(0);
    EXPECT_EQ(m_list->GetItemCount(), 0) << "and followed at once after it";
}

TEST_F(List, DeleteByStateResetAndCellsOutsideTheList)
{
    AddFiles({"a", "b", "c", "d", "e"});
    Select(4);
    EXPECT_EQ(m_list->DeleteItemsWithStatus(ItemState::Uploaded), 0);
    EXPECT_EQ(m_list->GetItemCount(), 5);
    SetState(0, ItemState::Uploaded);
    SetState(2, ItemState::Uploaded);
    SetState(3, ItemState::Failed);  // a row in another state stays
    EXPECT_EQ(m_list->DeleteItemsWithStatus(ItemState::Uploaded), 2);
    EXPECT_EQ(Names(*this, m_list), (V{"b", "d", "e"}));
    EXPECT_EQ(Selected(), R{2});  // the selected row is still the selected row

    m_frame->Uploads().Queue().SetDirPart(1, "keep/");
    m_list->ResetItem(1);
    EXPECT_EQ(m_list->GetCellText(1, 1), "Ready");
    EXPECT_EQ(m_list->GetCellText(1, 2), "keep/");
    m_list->ResetItem(7);
    EXPECT_FALSE(m_frame->Uploads().Queue().SetState(-1, ItemState::Failed));
    EXPECT_FALSE(m_frame->Uploads().Queue().SetState(3, ItemState::Failed));
    EXPECT_EQ(m_list->GetItemCount(), 3);
    EXPECT_EQ(m_list->GetCellText(3, 1), "");

    EXPECT_TRUE(m_list->DeleteAllItems());
    EXPECT_EQ(m_list->GetItemCount(), 0);
    AddFiles({"a"});  // the duplicate index was cleared too
    EXPECT_EQ(m_list->GetItemCount(), 1);
}

TEST_F(List, DeleteKeyIsDeleteItemOnTheSelectedRow)
{
    AddFiles({"a", "b", "c"});
    ASSERT_TRUE(FocusList());
    m_recorder->passOn.insert(ID_DELETE_ITEM);
    wxUIActionSimulator sim;
    Select(-1);
    sim.Char(WXK_DELETE);
    WaitFor([] { return false; }, std::chrono::milliseconds(200));  // let a wrong removal show
    EXPECT_EQ(Names(*this, m_list), (V{"a", "b", "c"}));
    EXPECT_TRUE(m_recorder->ids.empty()) << "without a selection the key does nothing, and says nothing";

    // The frame's Delete Item does the removal, so that a row being uploaded has its
    // transfer cut off rather than vanishing while the upload goes on.
    Select(1);
    sim.Char(WXK_DELETE);
    ASSERT_TRUE(WaitFor([&] { return m_list->GetItemCount() == 2; }));
    EXPECT_EQ(Names(*this, m_list), (V{"a", "c"}));
    EXPECT_EQ(m_recorder->ids, std::vector<int>{ID_DELETE_ITEM});
    EXPECT_EQ(Selected(), std::vector<long>{1}) << "the row that takes its place is selected";
}

TEST_F(List, CtrlUpAndDownMoveTheRowOtherArrowsOnlyTheSelection)
{
    AddFiles({"a", "b", "c"});
    ASSERT_TRUE(FocusList());
    wxUIActionSimulator sim;
    Select(2);
    sim.Char(WXK_UP, wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor([&] { return Names(*this, m_list) == V{"a", "c", "b"}; }));
    EXPECT_EQ(Selected(), R{1});

    sim.Char(WXK_UP, wxMOD_CONTROL | wxMOD_SHIFT);
    sim.Char(WXK_UP);
    // The plain arrow moves the selection up; no row moves.
    ASSERT_TRUE(WaitFor([&] { return Selected() == R{0}; }));
    EXPECT_EQ(Names(*this, m_list), (V{"a", "c", "b"}));

    sim.Char(WXK_DOWN, wxMOD_CONTROL);
    ASSERT_TRUE(WaitFor([&] { return Names(*this, m_list) == V{"c", "a", "b"}; }));
    EXPECT_EQ(Selected(), R{1});
}

TEST_F(List, ContextMenuFromTheKeyboardOpensAtTheCentreAndRunsFrameCommands)
{
    const wxSize size = m_list->GetSize();
    EXPECT_EQ(m_list->ContextMenuPosition(wxDefaultPosition), wxPoint(size.x / 2, size.y / 2));
    const wxPoint screen = m_list->ClientToScreen(wxPoint(7, 9));
    EXPECT_EQ(m_list->ContextMenuPosition(screen), wxPoint(7, 9));

    AddFiles({"a", "b"});
    ASSERT_TRUE(FocusList());
    // When the menu opens, note its items and pick "De&lete" by its mnemonic.
    std::vector<std::pair<int, wxString>> items;
    m_list->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        if (wxMenu* menu = event.GetMenu())
            for (const wxMenuItem* item : menu->GetMenuItems())
                items.emplace_back(item->GetId(), item->GetItemLabel());
        m_list->CallAfter([] { wxUIActionSimulator().Char('l'); });
        event.Skip();
    });
    Select(-1);  // the menu opens without a selection too
    wxUIActionSimulator().Char(WXK_MENU);
    ASSERT_TRUE(WaitFor([&] { return !m_recorder->ids.empty(); }));
    EXPECT_EQ(m_recorder->ids, std::vector<int>{ID_DELETE_ITEM});
    std::vector<std::pair<int, wxString>> expected;
    for (const ContextItem& item : ContextMenuLayout())
        expected.emplace_back(item.id, item.label);
    EXPECT_EQ(items, expected);
    EXPECT_EQ(expected.front(), (std::pair<int, wxString>(ID_MOVE_UP, "Move &Up")));
    EXPECT_EQ(expected.back(), (std::pair<int, wxString>(ID_DELETE_ITEM, "De&lete")));
}

TEST_F(List, EditedPathIsTheItemsPathFromThenOn)
{
    AddFiles({"a.txt", "b.txt"});
    const wxString old = m_list->GetCellText(0, 0);
    const wxString edited = wxString::FromUTF8(*m_files / "renamed.txt");
    ASSERT_TRUE(FocusList());
    wxTextCtrl* editor = m_list->EditLabel(0);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(WaitFor([&] { return editor->IsShownOnScreen() && editor->HasFocus(); }));
    editor->SetValue(edited);
    wxUIActionSimulator().Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return m_list->GetCellText(0, 0) == edited; }));
    EXPECT_EQ(m_list->GetItemText(0, 0), edited);
    EXPECT_EQ(m_list->GetCellText(0, 1), "Ready");
    // The duplicate check follows: the new path is taken, the old one free again.
    m_list->AddPath("/", edited.Upper());
    EXPECT_EQ(m_list->GetItemCount(), 2);
    m_list->AddPath("/", old);
    EXPECT_EQ(m_list->GetItemCount(), 3);

    // Escape keeps the old text.
    editor = m_list->EditLabel(1);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(WaitFor([&] { return editor->HasFocus(); }));
    editor->SetValue("dropped");
    wxUIActionSimulator().Char(WXK_ESCAPE);
    WaitFor([&] { return !wxWindow::FindFocus() || wxWindow::FindFocus() != editor; });
    EXPECT_TRUE(m_list->GetCellText(1, 0).EndsWith("b.txt"));
}

TEST_F(List, DroppedNamesJoinInOrderAndUploadNowFollowsLater)
{
    AddFiles({"old"});
    WriteFile(*m_files / "x.txt", "x");
    WriteFile(*m_files / "dir/y.txt", "y");
    DnDFile* target = dynamic_cast<DnDFile*>(m_list->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString names;
    for (const char* name : {"x.txt", "dir", "old"})
        names.Add(wxString::FromUTF8(*m_files / name));
    EXPECT_TRUE(target->OnDropFiles(0, 0, names));
    EXPECT_EQ(Names(*this, m_list), (V{"old", "x.txt", "y.txt"}));
    EXPECT_EQ(m_list->GetCellText(1, 2), "/");
    EXPECT_EQ(m_list->GetCellText(2, 2), "dir/");
    // Posted, not sent: the command arrives once the drop has returned.
    EXPECT_TRUE(m_recorder->ids.empty());
    ASSERT_TRUE(WaitFor([&] { return !m_recorder->ids.empty(); }));
    EXPECT_EQ(m_recorder->ids, std::vector<int>{ID_UPLOAD_NOW});

    m_recorder->ids.clear();
    EXPECT_TRUE(target->OnDropFiles(0, 0, wxArrayString()));
    ASSERT_TRUE(WaitFor([&] { return !m_recorder->ids.empty(); }));
    EXPECT_EQ(m_list->GetItemCount(), 3);
}

// One row, one line: a name with a line break, a line or paragraph separator, or a
// byte that is not UTF-8 is drawn with them escaped, as the log writes it, and an edit
// that leaves the drawn text as it was keeps the path.
TEST_F(List, NamesThatWouldBreakTheLineAreDrawnEscaped)
{
    const std::string notUtf8 = *m_files / "bad\xFFname.txt";
    WriteFile(notUtf8, "x");
    m_list->AddPath("/", wxString(notUtf8.c_str(), *wxConvFileName, notUtf8.size()));
    const std::string top = m_files->path();
    struct Case {
        wxString path;
        std::string drawnEnd;
    };
    const Case cases[] = {
        {wxString::FromUTF8(top + "/line\u2028sep.txt"), "/line\\u2028sep.txt"},
        {wxString::FromUTF8(top + "/para\u2029sep.txt"), "/para\\u2029sep.txt"},
        {wxString::FromUTF8(top + "/two\nlines.txt"), "/two\\nlines.txt"},
    };
    for (const Case& c : cases)
        m_list->AddPath("/", c.path);
    ASSERT_EQ(m_list->GetItemCount(), 4);
    // Listed from the disk, the name's byte reaches the list as the file-name
    // conversion gives it, and is drawn as the byte.
    EXPECT_EQ(m_list->GetItemText(0, 0).utf8_string(), top + "/bad\\xFFname.txt");
    EXPECT_EQ(m_list->GetCellText(0, 1), "Ready") << "the file is there";
    for (size_t i = 0; i < 3; ++i) {
        const long row = static_cast<long>(i) + 1;
        EXPECT_EQ(m_list->GetCellText(row, 0), cases[i].path) << "the model keeps the path as it is";
        EXPECT_EQ(m_list->GetItemText(row, 0).utf8_string(), top + cases[i].drawnEnd);
    }

    ASSERT_TRUE(FocusList());
    wxTextCtrl* editor = m_list->EditLabel(1);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(WaitFor([&] { return editor->IsShownOnScreen() && editor->HasFocus(); }));
    EXPECT_EQ(editor->GetValue().utf8_string(), top + cases[0].drawnEnd);
    wxUIActionSimulator().Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() != editor; }));
    EXPECT_EQ(m_list->GetCellText(1, 0), cases[0].path);
}

}  // namespace
