#include "ui/ActivityLog.h"

#include <wx/textctrl.h>

namespace {
void Write(wxTextCtrl* log, const wxString& line)
{
    if (log)
        log->WriteText(line);
}
} // namespace

void WriteLog(wxTextCtrl* log, LogMsg msg)
{
    Write(log, FormatLogLine(msg, LogTimeStamp()));
}

void WriteLog(wxTextCtrl* log, LogMsg msg, const wxString& path)
{
    Write(log, FormatLogLine(msg, LogTimeStamp(), path));
}

void WriteLog(wxTextCtrl* log, LogMsg msg, const wxString& path, const wxString& reason)
{
    Write(log, FormatReasonLine(msg, LogTimeStamp(), path, reason));
}

void WriteLogCount(wxTextCtrl* log, LogMsg msg, int count)
{
    Write(log, FormatLogLine(msg, LogTimeStamp(), wxString(), count));
}

void WriteResultLine(wxTextCtrl* log, const wxString& result)
{
    Write(log, FormatResultLine(LogTimeStamp(), result));
}
