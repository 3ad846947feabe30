// Where the walk found each row: the place, free of links, that the upload later
// holds the opened file against. One origin per added tree and per followed link.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/DirectoryWalk.h"
#include "core/NarrowText.h"
#include "core/UploadQueue.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Found {
    std::string foundAt;
    const WalkOrigin* origin;
};

std::map<std::string, Found> WalkOrigins(const std::string& path)
{
    std::map<std::string, Found> rows;
    WalkPath("x/", wxString::FromUTF8(path),
             [&](const wxString&, const wxString& p, ItemState state, std::uint64_t, const WalkOriginRef& origin) {
                 if (state == ItemState::Ready)
                     rows[p.utf8_string()] = {FoundAt(origin.get(), ToNarrow(p)), origin.get()};
             });
    return rows;
}

TEST(WalkOrigin, EveryRowIsFoundAtItsLinkFreePlace)
{
    TempDir tmp;
    WriteFile(tmp / "tree/a.txt", "a");
    WriteFile(tmp / "tree/sub/b.txt", "b");
    WriteFile(tmp / "elsewhere/dir/c.txt", "c");
    WriteFile(tmp / "elsewhere/d.txt", "d");
    fs::create_directory_symlink(tmp / "elsewhere/dir", tmp / "tree/linked");
    fs::create_symlink("../elsewhere/d.txt", tmp / "tree/d-link.txt");
    fs::create_directory_symlink(tmp / "tree", tmp / "tree-link");

    // Added as the folder, as a link to it, and with a trailing separator.
    for (const std::string& added : {tmp / "tree", tmp / "tree-link", tmp / "tree/"}) {
        const auto rows = WalkOrigins(added);
        ASSERT_EQ(rows.size(), 4u) << added;
        for (const auto& [path, found] : rows)
            EXPECT_EQ(found.foundAt, fs::canonical(path).string()) << path;
        std::string base = added;
        while (base.back() == '/')
            base.pop_back();
        // The rows of one tree share its origin; a followed link has its own.
        EXPECT_EQ(rows.at(base + "/a.txt").origin, rows.at(base + "/sub/b.txt").origin);
        EXPECT_NE(rows.at(base + "/linked/c.txt").origin, rows.at(base + "/a.txt").origin);
        EXPECT_NE(rows.at(base + "/d-link.txt").origin, rows.at(base + "/a.txt").origin);
    }

    // A file added by itself, directly and through a link.
    for (const std::string& added : {tmp / "elsewhere/d.txt", tmp / "tree/d-link.txt", tmp / "tree-link/sub/b.txt"}) {
        const auto rows = WalkOrigins(added);
        ASSERT_EQ(rows.size(), 1u) << added;
        EXPECT_EQ(rows.at(added).foundAt, fs::canonical(added).string()) << added;
    }
}

TEST(WalkOrigin, OnlyPathsBelowTheListedPlaceAreFoundThere)
{
    const WalkOrigin folder{"photos/", "/home/ann/photos"};
    const WalkOrigin root{"/", "/"};
    const WalkOrigin file{"/tmp/x.jpg", "/data/x.jpg"};
    struct Case {
        const WalkOrigin* origin;
        std::string path, expected;
    };
    const Case cases[] = {
        {&folder, "photos/2009/a.jpg", "/home/ann/photos/2009/a.jpg"},
        {&folder, "photos/a.jpg", "/home/ann/photos/a.jpg"},
        {&folder, "photos", ""},         // the folder itself is never a row
        {&folder, "photos2/a.jpg", ""},  // beside it, not below it
        {&folder, "other/a.jpg", ""},
        {&root, "/etc/hostname", "/etc/hostname"},
        {&file, "/tmp/x.jpg", "/data/x.jpg"},
        {&file, "/tmp/x.jpg2", ""},
        {nullptr, "photos/a.jpg", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FoundAt(c.origin, c.path), c.expected) << c.path;
}

TEST(WalkOrigin, AnEditedPathLeavesItsOriginAndAMovedRowKeepsIt)
{
    TempDir tmp;
    WriteFile(tmp / "tree/a.txt", "a");
    WriteFile(tmp / "tree/b.txt", "b");
    UploadQueue q;
    WalkPath("tree/", wxString::FromUTF8(tmp / "tree"),
             [&](const wxString& d, const wxString& p, ItemState s, std::uint64_t size, const WalkOriginRef& origin) {
                 q.Append(d, p, s, size, origin);
             });
    ASSERT_EQ(q.size(), 2u);
    ASSERT_TRUE(q.at(0).origin);
    const WalkOrigin* origin = q.at(0).origin.get();

    ASSERT_TRUE(q.Move(0, 1));
    EXPECT_EQ(q.at(1).origin.get(), origin);
    // Writing the same text back (an edit left unchanged) keeps it.
    EXPECT_TRUE(q.SetPath(1, q.at(1).path));
    EXPECT_EQ(q.at(1).origin.get(), origin);
    EXPECT_TRUE(q.SetPath(1, wxString::FromUTF8(tmp / "typed.txt")));
    EXPECT_EQ(q.at(1).origin, nullptr);
    EXPECT_EQ(q.at(0).origin.get(), origin);
}

}  // namespace
