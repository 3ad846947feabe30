// The watched folders' settings: read as numbered, written without gaps, the settle
// time's range; and which folders the Preferences page refuses, and why.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/confbase.h>

#include "config/ConfigTestSupport.h"
#include "config/WatchSettings.h"

namespace fs = std::filesystem;

namespace {

// Turns the folders into plain UTF-8 strings in their given order, so that a whole list can be
// compared with an expected one in a single check, umlauts included.
std::vector<std::string> Utf8(const std::vector<wxString>& folders)
{
    std::vector<std::string> out;
    for (const wxString& folder : folders)
        out.push_back(folder.utf8_string());
    return out;
}

// Each case goes through the store as file text and comes back through LoadWatchSettings, so
// finding the numbered keys, parsing the seconds and limiting them are checked together.
TEST(WatchSettings, FoldersAreReadFromOneUpToTheFirstGapAndTheSettleTimeStaysInItsRange)
{
    struct Case {
        const char* text;
        std::vector<std::string> folders;
        int settle;
    };
    // A number outside 1 to 600 moves to the nearer end: 0 and -5 give 1, 601 gives 600. Text that
    // is no number, such as "soon", gives the default of 3 instead, as does a missing key.
    const Case cases[] = {
        {"", {}, 3},
        {"[Watch]\nFolder1=/a\nFolder2=/b c\nSettleSeconds=10\n", {"/a", "/b c"}, 10},
        {"[Watch]\nFolder1=/a\nFolder3=/c\n", {"/a"}, 3},                 // after a gap: not read
        {"[Watch]\nFolder2=/b\n", {}, 3},                                 // no Folder1: none
        {"[Watch]\nFolder1=\nFolder2=/b\n", {"/b"}, 3},                   // empty: no folder, the list goes on
        {"[Watch]\nFolder1=$HOME/x\nSettleSeconds=0\n", {"$HOME/x"}, 1},  // as written; below the range
        {"[Watch]\nSettleSeconds=601\n", {}, 600},
        {"[Watch]\nSettleSeconds=soon\n", {}, 3},
        {"[Watch]\nSettleSeconds=-5\n", {}, 1},
        {"[Watch]\nFolder1=/Bilder/Übersicht\n", {"/Bilder/Übersicht"}, 3},
    };
    ScopedStore store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        store.WriteConfig(c.text);
        const WatchSettings settings = LoadWatchSettings();
        EXPECT_EQ(Utf8(settings.folders), c.folders);
        EXPECT_EQ(settings.settleSeconds, c.settle);
    }
    // Reading left no default behind.
    EXPECT_FALSE(wxConfigBase::Get()->Exists("/Watch/SettleSeconds"));
    // The last text holds Folder1 alone, so looking for the folder after it must not have created
    // its key.
    EXPECT_FALSE(wxConfigBase::Get()->Exists("/Watch/Folder2"));
}

TEST(WatchSettings, WritingNumbersFromOneWithoutGapsAndLeavesNoFolderOfALongerList)
{
    ScopedStore store;
    // Four old folders against two new ones: if writing only replaced the keys it needs, Folder3
    // and Folder4 would stay and the next reading would run on into them.
    store.WriteConfig("[Watch]\nFolder1=/old1\nFolder2=/old2\nFolder3=/old3\nFolder4=/old4\n");
    wxConfigBase& config = *wxConfigBase::Get();
    WatchSettings settings;
    // The empty entry takes no number, so "/new 2" is written as Folder2 and not as Folder3.
    settings.folders = {"/new1", "", "/new 2"};
    settings.settleSeconds = 9999;
    WriteWatchSettings(config, settings);
    EXPECT_EQ(Utf8(ReadWatchSettings(config).folders), (std::vector<std::string>{"/new1", "/new 2"}));
    // Reading has the same limit, so this shows that 9999 comes back as 600, not which side cut
    // it.
    EXPECT_EQ(ReadWatchSettings(config).settleSeconds, 600);
    for (const char* gone : {"/Watch/Folder3", "/Watch/Folder4"})
        EXPECT_FALSE(config.Exists(gone)) << gone;
    // Reading passes over empty folders, so the list alone would look the same with an empty
    // Folder2 before "/new 2"; the key itself is checked.
    EXPECT_EQ(RawValue("/Watch/Folder2"), "/new 2");
}

TEST(WatchSettings, AFolderIsRefusedWhenItIsNoneWatchedTwiceInsideAnotherOrAroundOne)
{
    using Refusal = WatchFolderJudgement::Refusal;
    TempDir tmp;
    const std::string photos = tmp / "photos";
    fs::create_directories(photos + "/2009");
    fs::create_directories(tmp / "scans");
    WriteFile(tmp / "file.txt", "x");
    // A second name for the same folder: comparing the texts of the paths would miss it.
    fs::create_directory_symlink(photos, tmp / "link-to-photos");
    // The second folder is never created. The temporary folder lies around both, and the expected
    // reason names the first.
    const std::vector<wxString> watched = {wxString::FromUTF8(photos), wxString::FromUTF8(tmp / "unmounted/disk")};
    struct Case {
        std::string candidate;
        Refusal refusal;
        std::string reason;
    };
    // Reasons quote the candidate as it was given, with its trailing slash, ".." or link name,
    // even where the comparison sees through these.
    const Case cases[] = {
        {tmp / "scans", Refusal::None, ""},
        {tmp / "missing", Refusal::NotAFolder, "There is no folder " + (tmp / "missing") + "."},
        {tmp / "file.txt", Refusal::NotAFolder, (tmp / "file.txt") + " is not a folder."},
        {photos, Refusal::Twice, photos + " is watched already."},
        {photos + "/", Refusal::Twice, photos + "/ is watched already."},
        {tmp / "link-to-photos", Refusal::Twice, (tmp / "link-to-photos") + " is watched already."},
        {tmp / "scans/../photos", Refusal::Twice, (tmp / "scans/../photos") + " is watched already."},
        {photos + "/2009", Refusal::InsideWatched,
         photos + "/2009 lies inside the watched folder " + photos + ", whose files go up already."},
        {tmp / "link-to-photos/2009", Refusal::InsideWatched,
         (tmp / "link-to-photos/2009") + " lies inside the watched folder " + photos + ", whose files go up already."},
        {tmp.path(), Refusal::HoldsWatched,
         tmp.path() + " holds the watched folder " + photos +
             ", whose files would go up twice: remove that one first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        const WatchFolderJudgement judged = JudgeWatchFolder(wxString::FromUTF8(c.candidate), watched);
        EXPECT_EQ(judged.refusal, c.refusal);
        EXPECT_EQ(judged.reason.utf8_string(), c.reason);
    }
    // A folder watched but not there now (a disk not mounted) is compared as written.
    fs::create_directories(tmp / "unmounted");
    // The parent had to be made first, since a missing candidate is refused as NotAFolder before
    // it could count as holding "unmounted/disk".
    EXPECT_EQ(JudgeWatchFolder(wxString::FromUTF8(tmp / "unmounted"), watched).refusal, Refusal::HoldsWatched);
    // The root holds everything.
    EXPECT_EQ(JudgeWatchFolder("/", watched).refusal, Refusal::HoldsWatched);
    // With nothing watched even the root is accepted, so its refusal above comes from the list
    // alone.
    EXPECT_EQ(JudgeWatchFolder("/", {}).refusal, Refusal::None);
    EXPECT_EQ(JudgeWatchFolder("", {}).refusal, Refusal::NotAFolder);
}

}  // namespace
