// The queue commands: what the user does to the upload list and the upload run,
// from the menus, the toolbar, the keys and the list's context menu.
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/utils.h>

#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"

void BRMFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void BRMFrame::OnMoveUp(wxCommandEvent&)
{
    m_list->MoveSelected(true);
}

void BRMFrame::OnMoveDown(wxCommandEvent&)
{
    m_list->MoveSelected(false);
}

void BRMFrame::OnResetItem(wxCommandEvent&)
{
    const long row = m_list->GetSelectedIndex();
    if (row == -1) {
        WriteLog(m_log, LogMsg::NoItemSelectedToReset);
        return;
    }
    m_list->ResetItem(row);
    RefreshStatusSummary();
}

void BRMFrame::OnResetAll(wxCommandEvent&)
{
    const long count = m_list->RowCount();
    for (long row = 0; row < count; ++row)
        m_list->ResetItem(row);
    RefreshStatusSummary();
}

void BRMFrame::OnUploadFiles(wxCommandEvent&)
{
    const wxString wildcard =
        wxString::Format(_("All files (%s)|%s"), wxFileSelectorDefaultWildcardStr, wxFileSelectorDefaultWildcardStr);
    wxFileDialog dialog(this, _("Select files to upload"), wxString(), wxString(), wildcard, wxFD_OPEN | wxFD_MULTIPLE);
    if (dialog.ShowModal() == wxID_OK) {
        wxArrayString paths;
        dialog.GetPaths(paths);
        for (const wxString& path : paths)
            m_list->AddPath(path);
    }
    // Posted whether or not the dialog was cancelled.
    m_list->PostUploadNow();
}

void BRMFrame::OnUploadDirectory(wxCommandEvent&)
{
    wxDirDialog dialog(this, _("Select directory to upload"), wxGetHomeDir(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) {
        const wxString path = dialog.GetPath();
        m_list->AddPath(path);
    }
    m_list->PostUploadNow();
}

void BRMFrame::OnDeleteItem(wxCommandEvent&)
{
    const long row = m_list->GetSelectedIndex();
    if (row == -1) {
        WriteLog(m_log, LogMsg::NoItemSelectedToDelete);
        return;
    }
    // The item being uploaded is not removed: its transfer is cut off, and the
    // next tick marks it "Aborted".
    if (m_scheduler->JobRow() == row) {
        m_scheduler->AbortCurrentUpload();
        return;
    }
    m_list->RemoveItem(row);
    RefreshStatusSummary();
}

void BRMFrame::OnDeleteAll(wxCommandEvent&)
{
    if (m_list->RowCount() > 0) {
        m_list->DeleteAllItems();
        RefreshStatusSummary();
    } else {
        WriteLog(m_log, LogMsg::NoItemsToDelete);
    }
}

void BRMFrame::OnDeleteCompleted(wxCommandEvent&)
{
    const int removed = m_list->DeleteItemsWithStatus(state::Uploaded);
    RefreshStatusSummary();
    WriteLogCount(m_log, LogMsg::ItemsDeleted, removed);
}

void BRMFrame::OnUploadNow(wxCommandEvent&)
{
    m_scheduler->UploadNow();
}

void BRMFrame::OnStopUpload(wxCommandEvent&)
{
    m_scheduler->StopUpload();
}
