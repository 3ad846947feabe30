// The main frame's command handlers: what the user does to the upload list and the
// upload run, from the menus, the toolbar, the keys and the list's context menu, and
// the Preferences, About and Exit commands.
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "config/RunSettings.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/SettingsDialog.h"
#include "ui/mmAboutDialog.h"

void BRMFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void BRMFrame::OnAbout(wxCommandEvent&)
{
    // A fresh box each time; the toolkit deletes it once the loop is idle again.
    auto* about = new mmAboutDialog(this, 10000, _("About Velmor Brindlemoor Uploader"), wxDefaultPosition,
                                    wxSize(500, 220), wxDEFAULT_DIALOG_STYLE);
    about->ShowModal();
    about->Destroy();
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
        m_activityLog->Write(LogMsg::NoItemSelectedToReset);
        return;
    }
    // The counts follow once the row is reset, or left to the run.
    const UploadList::Batch batch(*m_uploads);
    ResetUnlessSending(row);
}

void BRMFrame::OnResetAll(wxCommandEvent&)
{
    // The counts follow once, when every row is reset.
    const UploadList::Batch batch(*m_uploads);
    const long count = m_list->RowCount();
    for (long row = 0; row < count; ++row)
        ResetUnlessSending(row);
}

void BRMFrame::ResetUnlessSending(long row)
{
    // A row being sent stays the run's: made "Ready" again, the run would take it for
    // a file still to send (and send it once more), and count it twice until its
    // outcome is in.
    if (!m_scheduler->IsSending(m_list->Queue().IdAt(row)))
        m_list->ResetItem(row);
}

void BRMFrame::OnUploadFiles(wxCommandEvent&)
{
    const wxString wildcard =
        wxString::Format(_("All files (%s)|%s"), wxFileSelectorDefaultWildcardStr, wxFileSelectorDefaultWildcardStr);
    wxFileDialog dialog(this, _("Select files to upload"), wxString(), wxString(), wildcard, wxFD_OPEN | wxFD_MULTIPLE);
    if (dialog.ShowModal() == wxID_OK) {
        wxArrayString paths;
        dialog.GetPaths(paths);
        m_list->AddPaths(paths);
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
        m_activityLog->Write(LogMsg::NoItemSelectedToDelete);
        return;
    }
    // An item being uploaded is not removed: its transfer is cut off, and the next
    // tick marks it "Aborted"; the others being sent go on.
    if (m_scheduler->AbortUploadAt(row))
        return;
    m_list->RemoveItem(row);
}

void BRMFrame::OnDeleteAll(wxCommandEvent&)
{
    if (m_list->RowCount() > 0) {
        m_list->DeleteAllItems();
    } else {
        m_activityLog->Write(LogMsg::NoItemsToDelete);
    }
}

void BRMFrame::OnDeleteCompleted(wxCommandEvent&)
{
    const int removed = m_list->DeleteItemsWithStatus(ItemState::Uploaded);
    m_activityLog->WriteCount(LogMsg::ItemsDeleted, removed);
}

void BRMFrame::OnUploadNow(wxCommandEvent&)
{
    // Upload Now, and every command that posts it (Upload Files, a drop), ends what Stop
    // began: taken files start runs again.
    m_stoppedByUser = false;
    m_runPostedForTaken = false;
    m_scheduler->UploadNow();
}

void BRMFrame::OnStopUpload(wxCommandEvent&)
{
    // Also with no run: the user wants nothing to go until asked again.
    m_stoppedByUser = true;
    m_scheduler->StopUpload();
}

void BRMFrame::StartRunForTaken()
{
    // A run going (sending, waiting out an outage, or stopping) decides about the new
    // rows itself; Upload Now then would only say it is active, or cut a wait short.
    if (m_stoppedByUser || m_runPostedForTaken || m_scheduler->IsRunning())
        return;
    m_runPostedForTaken = true;
    m_list->PostUploadNow();
}

void BRMFrame::OnPreferences(wxCommandEvent&)
{
    const unsigned savesBefore = SettingsSaveCount();
    const bool keptBefore = LoadQueueSettings().keepList;
    bool forgetSent = false;
    const SaveResult saved = RunPreferences(this, &forgetSent);
    // Saved or not, the values are in use from now on: a running upload takes the new
    // rate limit at once, and the list is kept or no longer kept.
    if (SettingsSaveCount() != savesBefore)
        m_starter->SettingsSaved();
    const bool keptNow = LoadQueueSettings().keepList;
    if (keptNow != keptBefore && m_keepListChanged)
        m_keepListChanged(keptNow);
    if (forgetSent && m_forgetSent)
        m_forgetSent();
    if (SettingsSaveCount() != savesBefore && m_settingsChanged)
        m_settingsChanged();
    if (saved.ok)
        return;
    // Said at once, where the user pressed OK: a line in the log to keep, and a box
    // to close. The values stay in use until the program ends.
    const wxString where = saved.path.empty() ? wxString(_("the settings store")) : saved.path;
    m_activityLog->Write(LogMsg::SettingsNotSaved, where, saved.reason);
    wxMessageBox(wxString::Format(_("The settings could not be saved to %s.\n\nReason: %s.\n\n"
                                    "They are used until the program ends, but they are not kept."),
                                  where, saved.reason),
                 _("Settings not saved"), wxOK | wxICON_ERROR, this);
}
