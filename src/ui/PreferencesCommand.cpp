#include "ui/SettingsDialog.h"
#include "ui/BRMFrame.h"

void BRMFrame::OnPreferences(wxCommandEvent&)
{
    RunPreferences(this);
}
