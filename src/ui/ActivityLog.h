#pragma once

#include "ui/LogFormat.h"

class wxTextCtrl;

// Writers of the activity log. Each line takes the time afresh and goes in at the
// control's insertion point (replacing a selection, if the user made one).
void WriteLog(wxTextCtrl* log, LogMsg msg);
void WriteLog(wxTextCtrl* log, LogMsg msg, const wxString& path);
void WriteLog(wxTextCtrl* log, LogMsg msg, const wxString& path, const wxString& reason);
void WriteLogCount(wxTextCtrl* log, LogMsg msg, int count);
void WriteResultLine(wxTextCtrl* log, const wxString& result);
