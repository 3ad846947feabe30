#include "app/CheckFailures.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/thread.h>

#include "core/LogFormat.h"
#include "ui/ActivityLog.h"

namespace {

// Everything here is the main thread's, except what the mutex guards.
ActivityLog* g_log = nullptr;
std::vector<wxString> g_early;  // told before the log was there
bool g_writing = false;         // a check that fails while its own line is written

std::mutex g_seenMutex;
std::set<std::pair<std::string, int>> g_seen;  // file and line of every failure told

void Tell(const wxString& what)
{
    if (g_log && !g_writing) {
        g_writing = true;
        g_log->Write(LogMsg::CheckFailed, what);
        g_writing = false;
        return;
    }
    std::fprintf(stderr, "brmclient: %s", FormatLogLine(LogMsg::CheckFailed, LogTimeStamp(), what).utf8_str().data());
    if (!g_log)
        g_early.push_back(what);
}

void OnCheckFailed(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        if (!g_seen.emplace(file.utf8_string(), line).second)
            return;
    }
    wxString what = "\"" + cond + "\"";
    if (!msg.empty())
        what += " (" + msg + ")";
    if (!func.empty())
        what += " in " + func + "()";
    what += wxString::Format(" at %s:%d", file, line);
    if (wxThread::IsMain()) {
        Tell(what);
        return;
    }
    // Never a window from another thread: the main thread writes the line.
    if (wxTheApp)
        wxTheApp->CallAfter([what] { Tell(what); });
    else
        std::fprintf(stderr, "brmclient: %s\n", what.utf8_str().data());
}

}  // namespace

void InstallCheckFailureLog()
{
    wxSetAssertHandler(OnCheckFailed);
}

void LogCheckFailuresTo(ActivityLog* log)
{
    g_log = log;
    if (!g_log)
        return;
    std::vector<wxString> early;
    early.swap(g_early);
    for (const wxString& what : early)
        Tell(what);
}
