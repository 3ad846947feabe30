/*
 * Words a walk's tallies as lines, skipped before excluded, and looks up earlier sendings by
 * server folder.
 */
#include "core/AdditionFilter.h"

#include "core/LogFormat.h"
#include "core/NarrowText.h"

std::vector<wxString> AdditionFilter::Lines(const wxString& stamp) const
{
    std::vector<wxString> lines;
    // Reading resets nothing, so a second call repeats the lines.
    if (m_skipped)
        lines.push_back(FormatCountLine(LogMsg::SkippedUnchanged, stamp, static_cast<long long>(m_skipped)));
    if (m_excluded)
        lines.push_back(FormatCountLine(LogMsg::LeftOutByPattern, stamp, static_cast<long long>(m_excluded)));
    return lines;
}

std::unique_ptr<SentFolder> AdditionFilter::SentInto(const wxString& dirPart) const
{
    // Without a ledger, callers such as Walk get null and skip nothing.
    return m_rules.sent ? m_rules.sent->Folder(ToNarrow(dirPart)) : nullptr;
}
