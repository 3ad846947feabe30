#include "ui/ActivityLog.h"

#include <wx/textctrl.h>

namespace {

ActivityLogCopy g_copy;
wxString g_copyName;
int g_windowLines = 10000;

// Removes the oldest lines once a fifth more than the window keeps have gathered,
// and puts one line in their place that says where they are.
void Trim(wxTextCtrl* log)
{
    const int lines = log->GetNumberOfLines() - 1;  // the last line is the empty one being written
    if (lines <= g_windowLines + g_windowLines / 5)
        return;
    const long end = log->XYToPosition(0, lines - g_windowLines + 1);
    if (end <= 0)
        return;
    const wxString notice = g_copy ? FormatLogLine(LogMsg::OlderLinesInLogFile, LogTimeStamp(), g_copyName)
                                   : FormatLogLine(LogMsg::OlderLinesDropped, LogTimeStamp());
    log->Replace(0, end, notice);
    log->SetInsertionPointEnd();
}

wxTextCtrl* g_held = nullptr;  // the log whose lines are being held back
wxString g_pending;

void Write(wxTextCtrl* log, const wxString& line)
{
    if (g_copy)
        g_copy(line);
    if (!log)
        return;
    if (log == g_held) {
        g_pending += line;
        return;
    }
    log->WriteText(line);
    Trim(log);
}

}  // namespace

void SetActivityLogCopy(ActivityLogCopy copy, const wxString& fileName)
{
    g_copy = std::move(copy);
    g_copyName = fileName;
}

void SetActivityLogWindowLines(int lines)
{
    g_windowLines = lines > 0 ? lines : 1;
}

void WriteLine(wxTextCtrl* log, const wxString& line)
{
    Write(log, line);
}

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

void FlushActivityLogLines()
{
    if (!g_held || g_pending.empty())
        return;
    wxString lines;
    lines.swap(g_pending);
    g_held->WriteText(lines);
    Trim(g_held);
}

void HoldActivityLogLines(wxTextCtrl* log, bool hold)
{
    if (hold) {
        if (g_held != log)
            FlushActivityLogLines();
        g_held = log;
    } else if (g_held == log) {
        FlushActivityLogLines();
        g_held = nullptr;
    }
}
