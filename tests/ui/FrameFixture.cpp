/*
 * Builds a fresh main window for each test and gives the tests short ways to drive its list. SetUp
 * puts a recorder in front of the frame's handlers, and TearDown takes things apart in reverse:
 * recorder, frame, then files. AddFiles writes real files into the per-test folder, while PathAt
 * returns only the part after the last slash.
 */
#include "FrameFixture.h"

#include <wx/uiaction.h>
#include <wx/window.h>

#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"

void FrameFixture::SetUp()
{
    m_files = std::make_unique<TempDir>("brm-ui");
    m_frame = new BRMFrame("Velmor Brindlemoor Uploader");
    m_frame->Show(true);
    m_frame->Raise();
    m_list = m_frame->GetUploadList();
    m_recorder = new CommandRecorder;
    m_frame->PushEventHandler(m_recorder);
    ASSERT_TRUE(WaitFor([&] { return m_frame->IsShownOnScreen() && m_list->IsShownOnScreen(); }));
}

void FrameFixture::TearDown()
{
    if (m_frame) {
        // True also deletes the recorder; wxWidgets requires pushed handlers to be off a window
        // before it is destroyed.
        m_frame->PopEventHandler(true);
        wxWindow* frame = m_frame;
        frame->Destroy();
        // Destroy() defers deleting a top-level window, so events must run until it is gone.
        WaitFor([&] { return !wxWindow::FindWindowByName("frame"); });
    }
    m_files.reset();
}

bool FrameFixture::FocusList()
{
    m_frame->Raise();
    m_list->SetFocus();
    wxUIActionSimulator sim;
    const wxRect rect = m_list->GetScreenRect();
    sim.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() - 10);
    return WaitFor([&] {
        // Focus may rest on a child of the list.
        wxWindow* focus = wxWindow::FindFocus();
        return focus && (focus == m_list || focus->GetParent() == m_list);
    });
}

void FrameFixture::Select(long row)
{
    // Clearing first means a negative row leaves nothing selected.
    for (long i = 0; i < m_list->GetItemCount(); ++i)
        m_list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    if (row >= 0)
        m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void FrameFixture::AddFiles(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        WriteFile(*m_files / name, name);
        m_list->AddPath("/", wxString::FromUTF8(*m_files / name));
    }
}

void FrameFixture::SetState(long row, ItemState state)
{
    m_frame->Uploads().Queue().SetState(row, state);
}

wxString FrameFixture::PathAt(long row) const
{
    const wxString path = m_list->GetCellText(row, 0);
    return path.AfterLast('/');
}

std::vector<long> FrameFixture::Selected() const
{
    std::vector<long> rows;
    // -1 starts the search before row 0, and also ends it.
    for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    return rows;
}
