/*
 * Builds small directory trees in temporary folders, walks them and checks which rows come out,
 * with what directory part, path and status. The helper Walk carries most of the tests: it sends
 * the same path through WalkPath and WalkPathBytes, requires equal rows from both and hands back
 * the first set. Two tests call WalkPath directly, one because its sink changes the tree during
 * the walk, the other because it looks at the sizes. The order of a directory listing is up to the
 * file system, so expected rows are either read from a second listing or compared after sorting.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/DirectoryWalk.h"
#include "core/NarrowText.h"
#include "core/UploadQueue.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One reported row as plain strings, so that expected rows can be written as literals and whole
// vectors compared with ==.
struct Row {
    std::string dirPart;
    std::string path;
    std::string status;
    bool operator==(const Row& o) const { return dirPart == o.dirPart && path == o.path && status == o.status; }
};

// GoogleTest prints the values of a failed comparison through this operator. It has to stay in the
// namespace of Row to be found by argument lookup; otherwise a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& r)
{
    return out << "{" << r.dirPart << ", " << r.path << ", " << r.status << "}";
}

// The rows of a walk. The list's walk, which knows files by their entry type and
// gives their paths as bytes, must give the very same rows, each found at the same
// place: every case below checks both.
std::vector<Row> Walk(const std::string& dirPart, const std::string& path)
{
    // rows and foundAt grow together, one entry per call, so the same index in both speaks of the
    // same row.
    std::vector<Row> rows;
    std::vector<std::string> foundAt;
    WalkPath(wxString::FromUTF8(dirPart), wxString::FromUTF8(path),
             [&](const wxString& d, const wxString& p, ItemState s, std::uint64_t, const WalkOriginRef& o) {
                 rows.push_back({d.ToStdString(), p.ToStdString(), StateWord(s).ToStdString()});
                 foundAt.push_back(FoundAt(o.get(), ToNarrow(p)));
             });
    std::vector<Row> byBytes;
    std::vector<std::string> byBytesFoundAt;
    // The byte walk has two sinks. The second is given no state and its rows are noted as "Ready",
    // so a row with any other status, such as the "Error" of a missing path, has to come through
    // the first for the comparison below to hold.
    WalkPathBytes(
        wxString::FromUTF8(dirPart), ExaminePath(wxString::FromUTF8(path)),
        [&](const wxString& d, const wxString& p, ItemState s, std::uint64_t, const WalkOriginRef& o) {
            byBytes.push_back({d.ToStdString(), p.ToStdString(), StateWord(s).ToStdString()});
            byBytesFoundAt.push_back(FoundAt(o.get(), ToNarrow(p)));
        },
        [&](const wxString& d, const std::string& p, std::uint64_t size, const WalkOriginRef& o) {
            // Looked up later, unless the entry had to be looked at (a link).
            EXPECT_TRUE(size == kUnknownSize || size == fs::file_size(p)) << p;
            byBytes.push_back({d.ToStdString(), p, "Ready"});
            byBytesFoundAt.push_back(FoundAt(o.get(), p));
        });
    // EXPECT rather than ASSERT: a difference between the walks is reported, and the caller still
    // gets the rows for its own checks.
    EXPECT_EQ(byBytes, rows) << "the list's walk";
    EXPECT_EQ(byBytesFoundAt, foundAt) << "where the list's walk found the rows";
    return rows;
}

// What a depth-first walk must give, worked out independently from the directory
// listings (the same order the system's listing returns the entries in).
void Expected(const std::string& dirPart, const std::string& dir, std::vector<Row>& out)
{
    // is_directory follows links, so this must be given a tree without links to folders; one
    // leading back up would make it recurse over and over. Directories add no row of their own,
    // and an empty one therefore leaves no trace.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        // dir is expected without a trailing slash and dirPart with one. From "photos/" the folder
        // 2009 gives "photos/2009/", and deep inside it "photos/2009/deep/".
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
    // A missing path that was itself asked for gets an "Error" row, while an entry inside a folder
    // that cannot be examined is passed over silently, as the dangling link further down shows.
    EXPECT_EQ(Walk("/", tmp / "missing.txt"), (std::vector<Row>{{"/", tmp / "missing.txt", "Error"}}));
    // An empty path adds nothing at all.
    EXPECT_TRUE(Walk("/", "").empty());
}

TEST(DirectoryWalk, DepthFirstInListingOrderWithHiddenFilesAndNoRowsForDirectories)
{
    TempDir tmp;
    const std::string photos = tmp / "photos";
    for (const char* name : {"a.jpg", "z.jpg", ".hidden", "2009/b.jpg", "2009/deep/c.jpg", "2009/.d.jpg", "m/x.jpg",
                             "2010/e.jpg", "q.jpg"})
        WriteFile(photos + "/" + name, name);
    fs::create_directories(photos + "/empty");
    // Nested folders with no file at any depth: going down into them must not produce a row
    // either.
    fs::create_directories(photos + "/only-empty/inner/innermost");

    std::vector<Row> expected;
    Expected("photos/", photos, expected);
    const std::vector<Row> rows = Walk("photos/", photos);
    EXPECT_EQ(rows, expected);
    // Nine files were written. The count guards against both listings being empty or cut short in
    // the same way, which the comparison above would accept.
    ASSERT_EQ(rows.size(), 9u);

    // Returns the directory part listed for a path. The fallback is a std::string and not a
    // literal because both returns must have the same type for the lambda's result to be deduced.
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
    // With the slash at the end the files of photos itself keep the "/" passed in, and the
    // subfolder's part starts afresh as "2009/", neither "/2009/" nor "photos/2009/". The paths
    // must not gain a doubled slash.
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
    // A relative target is resolved from the folder holding the link, so ".." in top/sub means top
    // and "." means sub. If any of the three were followed, the same files would appear again
    // under longer paths.
    fs::create_directory_symlink("..", top + "/sub/up");       // back to top
    fs::create_directory_symlink(".", top + "/sub/self");      // onto itself
    fs::create_directory_symlink(top, top + "/sub/absolute");  // back to top, by its full path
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
    // The target does not exist, so the name is in the listing but looking at what it leads to
    // fails.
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
    // WalkPath is called directly because the sink deletes files: the second walk made by Walk
    // would meet a different tree.
    WalkPath("top/", wxString::FromUTF8(top),
             [&](const wxString&, const wxString& p, ItemState, std::uint64_t, const WalkOriginRef&) {
                 // Runs on the first call only, since seen is filled after it. If that call
                 // reports f7, the other 49 go and f7 stays; if it reports sub/kept.txt, all 50
                 // go.
                 if (seen.empty())
                     for (int i = 0; i < 50; ++i)
                         if (top + "/f" + std::to_string(i) != p.ToStdString())
                             fs::remove(top + "/f" + std::to_string(i));
                 seen.push_back(p.ToStdString());
             });
    for (const std::string& p : seen)
        EXPECT_TRUE(fs::exists(p)) << p << " was listed after it vanished";
    // The walk must carry on past the vanished entries and still reach the subfolder.
    EXPECT_NE(std::find(seen.begin(), seen.end(), top + "/sub/kept.txt"), seen.end());
}

// Root may read everything; the walk then runs under an unprivileged user id.
class AsNobody {
public:
    // The answer is kept because geteuid() no longer returns 0 once the id is switched, and the
    // destructor must know whether there is anything to undo.
    AsNobody() : m_root(geteuid() == 0)
    {
        if (m_root) {
            EXPECT_EQ(seteuid(65534), 0);
        }
    }
    // Only the effective id was changed. The real id is still root's, which is what allows the
    // switch back.
    ~AsNobody()
    {
        if (m_root) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }

private:
    bool m_root;
};

TEST(DirectoryWalk, UnreadableSubdirectoryAddsNothingAndTheRestIsAdded)
{
    TempDir tmp;
    const std::string top = tmp / "top";
    WriteFile(top + "/a.txt", "a");
    WriteFile(top + "/locked/secret.txt", "s");
    WriteFile(top + "/open/b.txt", "b");
    // The other user needs search permission on each folder on the way down. The modes are set
    // outright so that the result does not hang on the umask or on how the temporary folder was
    // created.
    for (const std::string& dir : {tmp.path(), top, top + "/open"})
        fs::permissions(dir, static_cast<fs::perms>(0755));
    fs::permissions(top + "/locked", fs::perms::none);

    std::vector<Row> rows;
    {
        // The block ends right after the walk, so the user id is restored before anything else
        // touches the tree.
        AsNobody nobody;
        rows = Walk("top/", top);
    }
    std::vector<std::string> paths;
    for (const Row& r : rows)
        paths.push_back(r.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{top + "/a.txt", top + "/open/b.txt"}));
}

// bind creates the entry in the file system, and it remains after the descriptor is closed. The
// path must be shorter than sun_path, so that the zeroed structure leaves a terminating null after
// it.
void MakeSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path)) << path;
    std::copy(path.begin(), path.end(), addr.sun_path);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0) << path;
    close(fd);
}

// Entries that are not files, links that lead out of the added tree or back into it,
// and folders that cannot be looked into. Every case starts from the same layout:
//   T/beside.txt  T/other/o.txt  T/outer/near.txt  T/outer/top/keep.txt  T/outer/top/a/f.txt
// and adds outer/top (directory part top/) unless it says otherwise. Paths in the rows
// are relative to T.
TEST(DirectoryWalk, WhatIsListedForEachKindOfEntryAndLink)
{
    // near.txt, o.txt and beside.txt are absent here on purpose: they lie outside the added
    // folder, and a link wrongly followed upwards would bring them in as extra rows.
    const std::vector<Row> base = {{"top/a/", "outer/top/a/f.txt", "Ready"}, {"top/", "outer/top/keep.txt", "Ready"}};
    auto plus = [&](std::vector<Row> more) {
        more.insert(more.end(), base.begin(), base.end());
        return more;
    };
    // Returns a builder to be run later on each case's own tree. The target counts from the link's
    // folder: "../.." at a/upup is outer, while at gp, one level higher, it is T.
    auto link = [](const char* target, const char* at) {
        return [=](const std::string& t) { fs::create_directory_symlink(target, t + "/outer/top/" + at); };
    };
    auto fileLink = [](const char* target, const char* at) {
        return [=](const std::string& t) { fs::create_symlink(target, t + "/outer/top/" + at); };
    };
    auto pipe = [](const std::string& t) { ASSERT_EQ(mkfifo((t + "/outer/top/pipe").c_str(), 0644), 0); };
    // The last three fields have defaults, so a case names them only when it adds another path,
    // uses another directory part or walks without root's rights. The link to the sibling a lists
    // f.txt a second time under top/b/, since that folder is not one the walk is already inside.
    const struct {
        const char* name;
        std::function<void(const std::string& t)> build;
        std::vector<Row> expected;
        const char* added = "outer/top";
        const char* dirPart = "top/";
        bool asNobody = false;
    } cases[] = {
        {"a pipe is left out", pipe, base},
        {"a socket is left out", [](const std::string& t) { MakeSocket(t + "/outer/top/sock"); }, base},
        {"a link to a device is left out", fileLink("/dev/null", "null"), base},
        {"a link to a file is listed", fileLink("../../beside.txt", "b.txt"),
         plus({{"top/", "outer/top/b.txt", "Ready"}})},
        {"a link to the folder itself", link(".", "a/self"), base},
        {"a link to the added folder", link("..", "a/me"), base},
        {"a link to the added folder's parent", link("../..", "a/upup"), base},
        {"a link to the parent from the top", link("..", "up"), base},
        {"a link to the grandparent", link("../..", "gp"), base},
        {"a link to a sibling folder", link("a", "b"), plus({{"top/b/", "outer/top/b/f.txt", "Ready"}})},
        {"a link elsewhere", link("../../other", "ext"), plus({{"top/ext/", "outer/top/ext/o.txt", "Ready"}})},
        {"a pipe added directly", pipe, {{"/", "outer/top/pipe", "Error"}}, "outer/top/pipe", "/"},
        {"a folder one may not read, added directly",
         [](const std::string& t) { fs::permissions(t + "/outer/top", fs::perms::none); },
         {{"top/", "outer/top", "Error"}},
         "outer/top",
         "top/",
         true},
        {"a folder one may list but not look into, added directly",
         [](const std::string& t) { fs::permissions(t + "/outer/top", static_cast<fs::perms>(0444)); },
         {{"top/", "outer/top", "Error"}},
         "outer/top",
         "top/",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string t = tmp.path();
        WriteFile(t + "/beside.txt", "beside");
        WriteFile(t + "/other/o.txt", "o");
        WriteFile(t + "/outer/near.txt", "near");
        WriteFile(t + "/outer/top/keep.txt", "k");
        WriteFile(t + "/outer/top/a/f.txt", "f");
        for (const char* dir : {"", "/other", "/outer", "/outer/top", "/outer/top/a"})
            fs::permissions(t + dir, static_cast<fs::perms>(0755));
        // Runs after the modes are set, so that a case taking permissions away from outer/top has
        // the last word.
        c.build(t);

        std::vector<Row> rows;
        if (c.asNobody) {
            AsNobody nobody;
            rows = Walk(c.dirPart, t + "/" + c.added);
        } else {
            rows = Walk(c.dirPart, t + "/" + c.added);
        }
        // Cuts the temporary folder's name and its slash, which differ for each case. A path that
        // does not start there is marked, so it cannot match an expected row by chance.
        for (Row& r : rows)
            r.path = r.path.rfind(t + "/", 0) == 0 ? r.path.substr(t.size() + 1) : "<outside> " + r.path;
        auto byPath = [](const Row& a, const Row& b) { return a.path < b.path; };
        std::sort(rows.begin(), rows.end(), byPath);
        std::vector<Row> expected = c.expected;
        std::sort(expected.begin(), expected.end(), byPath);
        EXPECT_EQ(rows, expected);
        // Without write and search permission an ordinary user could not delete what the folder
        // holds. The check above is an EXPECT, so this line is reached even when the rows differ.
        fs::permissions(t + "/outer/top", static_cast<fs::perms>(0755));
    }
}

}  // namespace

TEST(DirectoryWalk, EachFileComesWithItsSizeForTheRunsFigures)
{
    TempDir tmp;
    WriteFile(tmp / "top/five.txt", "12345");
    WriteFile(tmp / "top/sub/empty.txt", "");
    WriteFile(tmp / "single.bin", std::string(70000, 'x'));
    // Filled by all three walks below. The missing path must have an entry too, which shows that
    // it was reported and not merely dropped.
    std::map<std::string, std::uint64_t> sizes;
    const auto sink = [&](const wxString&, const wxString& p, ItemState, std::uint64_t size, const WalkOriginRef&) {
        sizes[p.utf8_string()] = size;
    };
    WalkPath("top/", wxString::FromUTF8(tmp / "top"), sink);
    WalkPath("/", wxString::FromUTF8(tmp / "single.bin"), sink);
    WalkPath("/", wxString::FromUTF8(tmp / "missing"), sink);
    // The empty file and the missing path both come with 0, so the size alone does not tell them
    // apart; the state does.
    EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{tmp / "top/five.txt", 5},
                                                           {tmp / "top/sub/empty.txt", 0},
                                                           {tmp / "single.bin", 70000},
                                                           {tmp / "missing", 0}}));
}
