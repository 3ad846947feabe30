#pragma once

#include <functional>

#include <wx/string.h>

#include "core/LogFormat.h"

class wxTextCtrl;

// The activity log of one window: time-stamped lines in its text control, each also
// handed to a copy (the log file) when one is set. Each line takes the time afresh
// and goes in at the control's insertion point (replacing a selection, if the user
// made one).
class ActivityLog {
public:
    // Every line written also goes to the copy, at once; an empty function keeps
    // lines in the window only.
    using Copy = std::function<void(const wxString& line)>;

    // The window keeps about this many of the most recent lines: a long run does not
    // make the log ever slower and larger. Older lines are removed in blocks.
    static constexpr int kWindowLines = 10000;

    explicit ActivityLog(wxTextCtrl* window) : m_window(window) {}

    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    void Write(LogMsg msg);
    void Write(LogMsg msg, const wxString& path);
    void Write(LogMsg msg, const wxString& path, const wxString& reason);
    void WriteCount(LogMsg msg, int count);
    void WriteResult(const wxString& result);
    // A whole line, already formatted.
    void WriteLine(const wxString& line);

    // `fileName` names the copy in the line that stands for older lines.
    void SetCopy(Copy copy, const wxString& fileName);

    // While a fast run goes on, lines are held back and put into the window in one
    // piece a few times a second (the copy still gets each at once): one insertion of
    // many lines costs the text view about what one line costs.
    void Hold(bool hold);
    void Flush();

private:
    void Put(const wxString& line);
    void Trim();

    wxTextCtrl* m_window;
    Copy m_copy;
    wxString m_copyName;
    bool m_held = false;
    wxString m_pending;  // held back
};
