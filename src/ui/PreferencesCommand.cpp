#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/SettingsDialog.h"

void BRMFrame::OnPreferences(wxCommandEvent&)
{
    const SaveResult saved = RunPreferences(this);
    // Kept connections may lead to the server or mode just left behind.
    m_starter->SettingsSaved();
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
