#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/PathFold.h"
#include "core/QueueFolders.h"

namespace {

WalkOriginRef MakeOrigin(const std::string& listed)
{
    return std::make_shared<const WalkOrigin>(WalkOrigin{listed, "/srv/" + listed});
}

TEST(QueueFolders, APathHashesTheSameCarriedOnFromTheLastFolderOrWorkedOutWhole)
{
    // The hash of a path below the last folder kept starts from that folder's share;
    // it must be the hash the path has on its own, or the duplicate check misses.
    // Each case's folder takes the slot the case before let go of, so a slot's hash
    // is its new folder's.
    struct Case {
        const char* folder;
        const char* path;
        bool utf8;
    };
    const Case cases[] = {
        {"/data/", "/data/IMG_1.jpg", false},
        {"/DATA/", "/DATA/Mixed.JPG", false},
        {"/data/", "/data/f\xC3\xB6to.jpg", true},  // a name that is not ASCII
        {"/data/", "/data/f\xF6to.jpg", false},
        {"/x\xFF/", "/x\xFF/a.jpg", false},  // a folder that is not ASCII
        {"/\xC3\xA9t\xC3\xA9/", "/\xC3\xA9t\xC3\xA9/b.jpg", true},
        {"/data/", "/dat", false},  // shorter than the folder, or only like it
        {"/data/", "/datb/x.jpg", false},
        {"", "rel.jpg", false},
    };
    QueueFolders folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::uint32_t folder = folders.FolderFor(c.folder, std::strlen(c.folder), "/", QueueFolders::kNoOrigin);
        EXPECT_EQ(folder, 0u);
        EXPECT_EQ(folders.PathHash(c.path, c.utf8), pathfold::HashBytes(c.path, c.utf8));
        folders.ReleaseFolder(folder);
    }
}

TEST(QueueFolders, AnOriginsSerialIsNeverGivenToAnother)
{
    // A kept row names its origin by serial: a serial given twice would tie the rows
    // of one tree to another's place.
    QueueFolders folders;
    std::set<std::uint64_t> given;
    const auto list = [&](const WalkOriginRef& origin, std::uint64_t serial) {
        const std::uint32_t index = folders.OriginFor(origin, serial);
        const std::uint32_t folder = folders.FolderFor("/a/", 3, "/", index);
        EXPECT_TRUE(given.insert(folders.OriginSerial(index)).second) << origin->listed;
        return folder;
    };

    // The last folder of an origin gone, the next origin takes its slot but not its serial.
    const WalkOriginRef first = MakeOrigin("first/");
    const std::uint32_t firstFolder = list(first, 0);
    const std::uint32_t firstIndex = folders[firstFolder].origin;
    folders.ReleaseFolder(firstFolder);
    const WalkOriginRef second = MakeOrigin("second/");
    const std::uint32_t secondFolder = list(second, 0);
    EXPECT_EQ(folders[secondFolder].origin, firstIndex);
    // The same origin again, while a folder names it, is the same serial.
    EXPECT_EQ(folders.OriginFor(second), firstIndex);

    // Nor after the queue was emptied.
    folders.Clear();
    list(MakeOrigin("third/"), 0);

    // A kept serial comes back as it was, and the serials given later go past it.
    const WalkOriginRef kept = MakeOrigin("kept/");
    const std::uint32_t keptFolder = list(kept, 40);
    EXPECT_EQ(folders.OriginSerial(folders[keptFolder].origin), 40u);
    list(MakeOrigin("later/"), 0);
    EXPECT_EQ(*given.rbegin(), 41u);
}

}  // namespace
