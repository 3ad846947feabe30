#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include <wx/string.h>

#include "core/LogFormat.h"
#include "core/UploadJob.h"

// A message for the desktop's notification area: a title and one line.
struct Notice {
    wxString title;
    wxString body;
    unsigned run = 0;  // which run of this process it belongs to, counting from 1
};

// When a run tells the desktop about itself, and in what words; nothing here shows
// anything. A user who started a long run is likely in another window by the time it
// ends, so:
// - a run that ends by itself after at least kLongRun: "Upload finished", with how
//   many files went up and how many failed;
// - a run that ends because the server refused the login, the share, the port or the
//   certificate, however short: "Upload stopped", with the advice the log gives (the
//   run waits for the user);
// - a server that has not been reached for kUnavailableFor in a row: once,
//   "Server unavailable", with the time of the next try.
// A run the user stopped, or that ends with the program, says nothing, and neither does
// a short run that ends by itself: its user is still looking.
class RunNotices {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds kLongRun{10};
    static constexpr std::chrono::minutes kUnavailableFor{5};

    void RunStarted(TimePoint now);
    // A file's outcome (never Server: see ServerUnreachable).
    void FileEnded(JobFailure outcome);
    // A try found the server unreachable; `nextTry` is the clock time of the next one.
    std::optional<Notice> ServerUnreachable(TimePoint now, const wxString& nextTry);
    // The run ended by itself: nothing was left to send.
    std::optional<Notice> RunFinished(TimePoint now) const;
    // The run ended on a refusal, with this advice line.
    std::optional<Notice> RunRefused(LogMsg advice) const;

    std::size_t Uploaded() const { return m_uploaded; }
    std::size_t Failed() const { return m_failed; }

private:
    Notice Make(const wxString& title, const wxString& body) const;

    unsigned m_run = 0;
    TimePoint m_started{};
    std::size_t m_uploaded = 0;
    std::size_t m_failed = 0;
    std::optional<TimePoint> m_unreachableSince;  // the first failed try of the current outage
    bool m_unavailableTold = false;               // for the current outage
};

// "1,234 files uploaded, 2 failed"; "1 file uploaded, 0 failed".
wxString FinishedText(std::size_t uploaded, std::size_t failed);
// The advice of a log line that ends a run, as a sentence of its own: "The server
// refused the user, password or share. Check them in Edit > Preferences."
wxString AdviceText(LogMsg advice);
