#pragma once

#include <cstddef>
#include <vector>

#include <wx/string.h>

#include "core/UploadQueue.h"

class AdditionFilter;
struct ExaminedPath;

// What the duplicate check left out of one added path because a listed path differs
// from it only in letter case (Report.txt beside report.txt). Such a file would
// otherwise be dropped without a word; the same path given again is no news.
struct OtherCaseLeftOut {
    bool path = false;  // the added path itself (a file, or a path listed as "Error")
    wxString listedAs;  // ... and the listed path it met
    size_t found = 0;   // files found inside an added directory

    bool Any() const { return path || found != 0; }
};

// Lists one examined path in `queue`, as every way of adding one does: the path itself
// as one row, a directory as a row for every file below it (WalkPathBytes), each
// unless its path is listed already or `filter` leaves it out.
OtherCaseLeftOut ListPath(UploadQueue& queue, const wxString& dirPart, const ExaminedPath& examined,
                          AdditionFilter* filter = nullptr);

// The log lines for what was left out of the added `path`: one for the path itself,
// naming the listed one, and one for a walked directory's files, with their count.
std::vector<wxString> OtherCaseLines(const OtherCaseLeftOut& leftOut, const wxString& path, const wxString& stamp);
