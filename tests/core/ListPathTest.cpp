// Listing an added path: what the duplicate check leaves out because a listed path
// differs from it only in letter case is told, for one path and for a walk.
#include <gtest/gtest.h>

#include "core/DirectoryWalk.h"
#include "core/ListPath.h"
#include "core/LogFormat.h"
#include "core/UploadQueue.h"
#include "support/TestSupport.h"

namespace {

OtherCaseLeftOut List(UploadQueue& queue, const wxString& dirPart, const std::string& path)
{
    return ListPath(queue, dirPart, ExaminePath(wxString::FromUTF8(path)));
}

TEST(ListPath, WhatLetterCaseAloneLeavesOutIsToldOnceAnAddition)
{
    TempDir tmp;
    const std::string docs = tmp / "docs";
    for (const char* name : {"Report.txt", "report.txt", "REPORT.TXT", "other.txt", "\xC3\x89t\xC3\xA9.txt",
                             "\xC3\xA9t\xC3\xA9.txt"})
        WriteFile(docs + "/" + name, name);
    UploadQueue queue;

    // A walk: one row for each name, whatever its case; the count of the others.
    OtherCaseLeftOut leftOut = List(queue, "docs/", docs);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(leftOut.found, 3u);
    EXPECT_FALSE(leftOut.path);
    EXPECT_EQ(OtherCaseLines(leftOut, wxString::FromUTF8(docs), "09:00:01"),
              std::vector<wxString>{"[09:00:01]: 3 file(s) found in " + wxString::FromUTF8(docs) +
                                    " are not listed: each differs only in letter case from a path listed already.\n"});

    // The same walk again: the listed paths themselves are no news, their twins still are.
    leftOut = List(queue, "docs/", docs);
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(leftOut.found, 3u);

    // One path, given as typed: a line naming it and the listed path it met.
    const std::string listed = queue.GetCell(0, COL_PATH).ToStdString(wxConvUTF8);
    const std::string typed = wxString::FromUTF8(listed).Upper().ToStdString(wxConvUTF8);
    ASSERT_NE(typed, listed);
    leftOut = List(queue, "/", typed);
    EXPECT_TRUE(leftOut.path);
    EXPECT_EQ(leftOut.found, 0u);
    EXPECT_EQ(OtherCaseLines(leftOut, wxString::FromUTF8(typed), "09:00:02"),
              std::vector<wxString>{"[09:00:02]: " + wxString::FromUTF8(typed) + " is not listed: " +
                                    wxString::FromUTF8(listed) +
                                    " is listed already, and paths that differ only in letter case count as one.\n"});
    // The listed path itself, given again: nothing to tell.
    EXPECT_FALSE(List(queue, "/", listed).Any());

    // A path that names nothing meets a listed one that names nothing alike.
    EXPECT_FALSE(List(queue, "/", tmp / "Missing.txt").Any());
    leftOut = List(queue, "/", tmp / "MISSING.txt");
    EXPECT_TRUE(leftOut.path);
    EXPECT_EQ(leftOut.listedAs, wxString::FromUTF8(tmp / "Missing.txt"));
    EXPECT_EQ(queue.size(), 4u);
}

}  // namespace
