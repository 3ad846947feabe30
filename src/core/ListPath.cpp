/*
 * Walks one examined path, adds what the walk reports to the queue and gathers what was refused as
 * OtherCase, which OtherCaseLines then turns into at most two log lines.
 */
#include "core/ListPath.h"

#include "core/DirectoryWalk.h"
#include "core/LogFormat.h"

OtherCaseLeftOut ListPath(UploadQueue& queue, const wxString& dirPart, const ExaminedPath& examined,
                          AdditionFilter* filter)
{
    OtherCaseLeftOut leftOut;
    WalkPathBytes(
        dirPart, examined,
        [&](const wxString& part, const wxString& file, ItemState state, std::uint64_t size,
            const WalkOriginRef& origin) {
            if (queue.Add(part, file, state, size, origin) != Listing::OtherCase)
                return;
            leftOut.path = true;
            // Add answers only with OtherCase, so the listed spelling takes a second question.
            leftOut.listedAs = queue.ListedAs(file);
        },
        [&](const wxString& part, const std::string& file, std::uint64_t size, const WalkOriginRef& origin) {
            // Names below a directory are counted, not kept: 500 refusals still make one log line.
            if (queue.AddName(part, file, ItemState::Ready, size, origin) == Listing::OtherCase)
                ++leftOut.found;
        },
        filter);
    return leftOut;
}

std::vector<wxString> OtherCaseLines(const OtherCaseLeftOut& leftOut, const wxString& path, const wxString& stamp)
{
    std::vector<wxString> lines;
    if (leftOut.path)
        lines.push_back(FormatOtherCaseLine(stamp, path, leftOut.listedAs));
    if (leftOut.found)
        lines.push_back(FormatOtherCaseFilesLine(stamp, leftOut.found, path));
    return lines;
}
