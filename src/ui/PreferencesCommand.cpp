#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/SettingsDialog.h"

void BRMFrame::OnPreferences(wxCommandEvent&)
{
    const bool keptBefore = LoadKeepList();
    const SaveResult saved = RunPreferences(this);
    // A value that could not be saved is still in use until the program ends.
    const bool keptNow = LoadKeepList();
    if (keptNow != keptBefore && m_keepListChanged)
        m_keepListChanged(keptNow);
    if (saved.ok)
        return;
    // Said at once, where the user pressed OK: a line in the log to keep, and a box
    // to close. The values stay in use until the program ends.
    const wxString where = saved.path.empty() ? wxString(_("the settings store")) : saved.path;
    WriteLog(m_log, LogMsg::SettingsNotSaved, where, saved.reason);
    wxMessageBox(wxString::Format(_("The settings could not be saved to %s.\n\nReason: %s.\n\n"
                                    "They are used until the program ends, but they are not kept."),
                                  where, saved.reason),
                 _("Settings not saved"), wxOK | wxICON_ERROR, this);
}
