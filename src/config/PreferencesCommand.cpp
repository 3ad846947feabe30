#include "ui/BRMFrame.h"

// Placeholder until the preferences dialog lands.
void BRMFrame::OnPreferences(wxCommandEvent&) {}
