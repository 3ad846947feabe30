#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/UploadDirName.h"
#include "support/TestSupport.h"

namespace {

TEST(UploadDirName, NamesTheLastComponentOfAnExistingDirectoryOnly)
{
    TempDir tmp;
    WriteFile(tmp / "photos/a.jpg", "a");
    WriteFile(tmp / "notes.txt", "n");
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {tmp / "notes.txt", ""},     // a file
        {tmp / "photos", "photos"},  // a directory
        {tmp / "photos/", ""},       // the same, with a trailing separator
        {tmp / "photos/a.jpg", ""},  // a file inside it
        {tmp / "photos/.", ""},      // a directory named by a dot
        {tmp / "missing", ""},       // nothing there
        {tmp / "missing/", ""},     {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UploadDirName(wxString::FromUTF8(c.path)), c.expected) << c.path;
}

TEST(UploadDirName, RelativePathsResolveAgainstTheWorkingDirectory)
{
    TempDir tmp;
    WriteFile(tmp / "photos/2009/b.jpg", "b");
    WorkingDirectory here(tmp.path());
    EXPECT_EQ(UploadDirName("photos"), "photos");
    EXPECT_EQ(UploadDirName("photos/2009"), "2009");
    EXPECT_EQ(UploadDirName("./photos"), "photos");
    EXPECT_EQ(UploadDirName("photos/2009/b.jpg"), "");
    EXPECT_EQ(UploadDirName("2009"), "");  // not here, only below photos
}

}  // namespace
