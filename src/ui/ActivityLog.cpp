/*
 * Formats messages into stamped lines and passes them, like ready-made ones, through Put: first to
 * the copy, then to the window, or to the pending text while held. Flush inserts the pending text
 * in one piece, and Trim shortens the window after each insertion. Nothing here flushes on a
 * timer; the holder must call Flush.
 */
#include "ui/ActivityLog.h"

#include <wx/textctrl.h>

void ActivityLog::SetCopy(Copy copy, const wxString& fileName)
{
    m_copy = std::move(copy);
    m_copyName = fileName;
}

void ActivityLog::WriteLine(const wxString& line)
{
    Put(line);
}

void ActivityLog::Write(LogMsg msg)
{
    Put(FormatLogLine(msg, LogTimeStamp()));
}

void ActivityLog::Write(LogMsg msg, const wxString& path)
{
    Put(FormatLogLine(msg, LogTimeStamp(), path));
}

void ActivityLog::Write(LogMsg msg, const wxString& path, const wxString& reason)
{
    Put(FormatReasonLine(msg, LogTimeStamp(), path, reason));
}

void ActivityLog::WriteCount(LogMsg msg, int count)
{
    Put(FormatLogLine(msg, LogTimeStamp(), wxString(), count));
}

void ActivityLog::WriteResult(const wxString& result)
{
    Put(FormatResultLine(LogTimeStamp(), result));
}

void ActivityLog::Put(const wxString& line)
{
    if (m_copy)
        m_copy(line);
    if (!m_window)
        return;
    if (m_held) {
        m_pending += line;
        return;
    }
    m_window->WriteText(line);
    Trim();
}

// Removes the oldest lines once a fifth more than the window keeps have gathered,
// and puts one line in their place that says where they are.
void ActivityLog::Trim()
{
    const int lines = m_window->GetNumberOfLines() - 1;  // the last line is the empty one being written
    if (lines <= kWindowLines + kWindowLines / 5)
        return;
    // Cuts at a line start: with 12001 lines, the first 2002 go and 9999 stay, leaving room for
    // the notice.
    const long end = m_window->XYToPosition(0, lines - kWindowLines + 1);
    if (end <= 0)
        return;
    const wxString notice = m_copy ? FormatLogLine(LogMsg::OlderLinesInLogFile, LogTimeStamp(), m_copyName)
                                   : FormatLogLine(LogMsg::OlderLinesDropped, LogTimeStamp());
    m_window->Replace(0, end, notice);
    // New text goes in at the insertion point, which must not stay by the notice at the top.
    m_window->SetInsertionPointEnd();
}

void ActivityLog::Flush()
{
    if (!m_held || m_pending.empty() || !m_window)
        return;
    wxString lines;
    lines.swap(m_pending);
    m_window->WriteText(lines);
    Trim();
}

void ActivityLog::Hold(bool hold)
{
    if (hold) {
        m_held = true;
    } else if (m_held) {
        // Flush does nothing once m_held is false, so it has to run first.
        Flush();
        m_held = false;
    }
}
