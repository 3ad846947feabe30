#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "core/DirectoryWalk.h"
#include "core/UploadQueue.h"

namespace fs = std::filesystem;

namespace {

struct Row {
    std::string dirPart;
    std::string path;
    std::string status;
    bool operator==(const Row& o) const { return dirPart == o.dirPart && path == o.path && status == o.status; }
};

std::ostream& operator<<(std::ostream& out, const Row& r)
{
    return out << "{" << r.dirPart << ", " << r.path << ", " << r.status << "}";
}

std::vector<Row> Walk(const std::string& dirPart, const std::string& path)
{
    std::vector<Row> rows;
    WalkPath(wxString::FromUTF8(dirPart), wxString::FromUTF8(path),
             [&](const wxString& d, const wxString& p, const wxString& s) {
                 rows.push_back({d.ToStdString(), p.ToStdString(), s.ToStdString()});
             });
    return rows;
}

// What a depth-first walk must give, worked out independently from the directory
// listings (the same order the system's listing returns the entries in).
void Expected(const std::string& dirPart, const std::string& dir, std::vector<Row>& out)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string path = dir + "/" + entry.path().filename().string();
        if (entry.is_directory())
            Expected(dirPart + entry.path().filename().string() + "/", path, out);
        else
            out.push_back({dirPart, path, "Ready"});
    }
}

TEST(DirectoryWalk, FilesAndMissingPathsGiveOneRow)
{
    TempDir tmp;
    WriteFile(tmp / "notes.txt", "n");
    EXPECT_EQ(Walk("/", tmp / "notes.txt"), (std::vector<Row>{{"/", tmp / "notes.txt", "Ready"}}));
    EXPECT_EQ(Walk("/", tmp / "missing.txt"), (std::vector<Row>{{"/", tmp / "missing.txt", "Error"}}));
    // An empty path adds nothing at all.
    EXPECT_TRUE(Walk("/", "").empty());
}

TEST(DirectoryWalk, DepthFirstInListingOrderWithHiddenFilesAndNoRowsForDirectories)
{
    TempDir tmp;
    const std::string photos = tmp / "photos";
    for (const char* name : {"a.jpg", "z.jpg", ".hidden", "2009/b.jpg", "2009/deep/c.jpg", "2009/.d.jpg",
                             "m/x.jpg", "2010/e.jpg", "q.jpg"})
        WriteFile(photos + "/" + name, name);
    fs::create_directories(photos + "/empty");
    fs::create_directories(photos + "/only-empty/inner/innermost");

    std::vector<Row> expected;
    Expected("photos/", photos, expected);
    const std::vector<Row> rows = Walk("photos/", photos);
    EXPECT_EQ(rows, expected);
    ASSERT_EQ(rows.size(), 9u);

    auto find = [&](const std::string& path) {
        for (const Row& r : rows)
            if (r.path == path)
                return r.dirPart;
        return std::string("<absent>");
    };
    EXPECT_EQ(find(photos + "/a.jpg"), "photos/");
    EXPECT_EQ(find(photos + "/.hidden"), "photos/");
    EXPECT_EQ(find(photos + "/2009/b.jpg"), "photos/2009/");
    EXPECT_EQ(find(photos + "/2009/deep/c.jpg"), "photos/2009/deep/");
    // Nothing from the empty directories, and no row names a directory.
    for (const Row& r : rows)
        EXPECT_FALSE(fs::is_directory(r.path)) << r;
}

TEST(DirectoryWalk, TrailingSeparatorGivesTheTopFilesTheRootPart)
{
    TempDir tmp;
    WriteFile(tmp / "photos/a.jpg", "a");
    WriteFile(tmp / "photos/2009/b.jpg", "b");
    std::vector<Row> rows = Walk("/", tmp / "photos/");
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& r : rows) {
        if (r.path == tmp / "photos/a.jpg") {
            EXPECT_EQ(r.dirPart, "/");
        } else {
            EXPECT_EQ(r, (Row{"2009/", tmp / "photos/2009/b.jpg", "Ready"}));
        }
    }
}

TEST(DirectoryWalk, LinksBackIntoTheTreeEndTheWalk)
{
    TempDir tmp;
    const std::string top = tmp / "top";
    WriteFile(top + "/a.txt", "a");
    WriteFile(top + "/sub/b.txt", "b");
    fs::create_directory_symlink("..", top + "/sub/up");        // back to top
    fs::create_directory_symlink(".", top + "/sub/self");       // onto itself
    fs::create_directory_symlink(top, top + "/sub/absolute");   // back to top, by its full path
    const std::vector<Row> rows = Walk("top/", top);
    std::vector<std::string> paths;
    for (const Row& r : rows)
        paths.push_back(r.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{top + "/a.txt", top + "/sub/b.txt"}));
}

TEST(DirectoryWalk, EntriesThatCannotBeExaminedAreSkippedAndTheRestAdded)
{
    TempDir tmp;
    const std::string top = tmp / "top";
    WriteFile(top + "/a.txt", "a");
    WriteFile(top + "/b.txt", "b");
    fs::create_symlink(top + "/nowhere", top + "/dangling");
    const std::vector<Row> rows = Walk("top/", top);
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& r : rows)
        EXPECT_NE(r.path, top + "/dangling");
}

TEST(DirectoryWalk, EntriesThatVanishDuringTheWalkAreSkipped)
{
    TempDir tmp;
    const std::string top = tmp / "top";
    for (int i = 0; i < 50; ++i)
        WriteFile(top + "/f" + std::to_string(i), "x");
    WriteFile(top + "/sub/kept.txt", "k");
    // The first file reported takes every other plain file away.
    std::vector<std::string> seen;
    WalkPath("top/", wxString::FromUTF8(top), [&](const wxString&, const wxString& p, const wxString&) {
        if (seen.empty())
            for (int i = 0; i < 50; ++i)
                if (top + "/f" + std::to_string(i) != p.ToStdString())
                    fs::remove(top + "/f" + std::to_string(i));
        seen.push_back(p.ToStdString());
    });
    for (const std::string& p : seen)
        EXPECT_TRUE(fs::exists(p)) << p << " was listed after it vanished";
    EXPECT_NE(std::find(seen.begin(), seen.end(), top + "/sub/kept.txt"), seen.end());
}

// Root may read everything; the walk then runs under an unprivileged user id.
TEST(DirectoryWalk, UnreadableSubdirectoryAddsNothingAndTheRestIsAdded)
{
    TempDir tmp;
    const std::string top = tmp / "top";
    WriteFile(top + "/a.txt", "a");
    WriteFile(top + "/locked/secret.txt", "s");
    WriteFile(top + "/open/b.txt", "b");
    for (const std::string& dir : {tmp.path(), top, top + "/open"})
        fs::permissions(dir, static_cast<fs::perms>(0755));
    fs::permissions(top + "/locked", fs::perms::none);

    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    const std::vector<Row> rows = Walk("top/", top);
    const std::vector<Row> lockedAlone = Walk("locked/", top + "/locked");
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }

    std::vector<std::string> paths;
    for (const Row& r : rows)
        paths.push_back(r.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{top + "/a.txt", top + "/open/b.txt"}));
    EXPECT_TRUE(lockedAlone.empty());
}

} // namespace
