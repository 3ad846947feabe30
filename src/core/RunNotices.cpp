#include "core/RunNotices.h"

#include "core/Progress.h"

#include <wx/translation.h>

void RunNotices::RunStarted(TimePoint now)
{
    ++m_run;
    m_started = now;
    m_uploaded = 0;
    m_failed = 0;
    m_unreachableSince.reset();
    m_unavailableTold = false;
}

void RunNotices::FileEnded(JobFailure outcome)
{
    switch (outcome) {
    case JobFailure::None:
        ++m_uploaded;
        // The server answered: an outage, if there was one, is over.
        m_unreachableSince.reset();
        m_unavailableTold = false;
        return;
    case JobFailure::File:
    case JobFailure::Refused:
        // Not proof that the server was reached: a file that is gone fails here too.
        ++m_failed;
        return;
    case JobFailure::Server:
    case JobFailure::Aborted: return;
    }
}

std::optional<Notice> RunNotices::ServerUnreachable(TimePoint now, const wxString& nextTry)
{
    if (!m_unreachableSince)
        m_unreachableSince = now;
    // Known to be out of reach for so long only once a try after that time has failed.
    if (m_unavailableTold || now - *m_unreachableSince < kUnavailableFor)
        return std::nullopt;
    m_unavailableTold = true;
    return Make(_("Server unavailable"), wxString::Format(_("The server could not be reached for 5 minutes. "
                                                          "Next try at %s."),
                                                        nextTry));
}

std::optional<Notice> RunNotices::RunFinished(TimePoint now) const
{
    if (now - m_started < kLongRun)
        return std::nullopt;
    return Make(_("Upload finished"), FinishedText(m_uploaded, m_failed));
}

std::optional<Notice> RunNotices::RunRefused(LogMsg advice) const
{
    return Make(_("Upload stopped"), AdviceText(advice));
}

Notice RunNotices::Make(const wxString& title, const wxString& body) const
{
    Notice notice;
    notice.title = title;
    notice.body = body;
    notice.run = m_run;
    return notice;
}

wxString FinishedText(std::size_t uploaded, std::size_t failed)
{
    // TRANSLATORS: a desktop notice after a run; the numbers come grouped by thousands.
    return wxString::Format(wxPLURAL("%s file uploaded, %s failed", "%s files uploaded, %s failed", uploaded),
                            GroupDigits(static_cast<long long>(uploaded)), GroupDigits(static_cast<long long>(failed)));
}

wxString AdviceText(LogMsg advice)
{
    // The log's line without its time stamp, its "Upload stopped: " (the title says
    // it) and its line end.
    wxString text = FormatLogLine(advice, wxString());
    // TRANSLATORS: as the "Upload stopped: ..." lines of the activity log begin.
    const wxString lead = "[]: " + wxString(_("Upload stopped: "));
    if (text.StartsWith(lead))
        text = text.Mid(lead.length());
    text.Trim();
    if (!text.empty())
        text = text.Left(1).Upper() + text.Mid(1);
    return text;
}
