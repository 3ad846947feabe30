#pragma once

#include "core/LogFormat.h"

#include <functional>

class wxTextCtrl;

// Writers of the activity log. Each line takes the time afresh and goes in at the
// control's insertion point (replacing a selection, if the user made one).
void WriteLog(wxTextCtrl* log, LogMsg msg);
void WriteLog(wxTextCtrl* log, LogMsg msg, const wxString& path);
void WriteLog(wxTextCtrl* log, LogMsg msg, const wxString& path, const wxString& reason);
void WriteLogCount(wxTextCtrl* log, LogMsg msg, int count);
void WriteResultLine(wxTextCtrl* log, const wxString& result);
// A whole line, already formatted.
void WriteLine(wxTextCtrl* log, const wxString& line);

// Every line the writers above put into the window also goes to `copy` (the log
// file), named by `fileName` in the line that stands for older lines; an empty
// function keeps lines in the window only.
using ActivityLogCopy = std::function<void(const wxString& line)>;
void SetActivityLogCopy(ActivityLogCopy copy, const wxString& fileName);

// The window keeps about this many of the most recent lines: a long run does not
// make the log ever slower and larger. Older lines are removed in blocks.
void SetActivityLogWindowLines(int lines);

// While a fast run goes on, lines are held back and put into the window in one piece
// a few times a second (the log file still gets each at once): one insertion of many
// lines costs the text view about what one line costs.
void HoldActivityLogLines(wxTextCtrl* log, bool hold);
void FlushActivityLogLines();
