#pragma once

#include <vector>

#include <wx/string.h>

class wxConfigBase;

// The folders whose new and changed files go up by themselves, and how long a file
// must stay unchanged before it counts as complete. Stored as
//   [Watch]
//   Folder1=/home/ann/Pictures/Import
//   Folder2=/media/scans
//   SettleSeconds=3
// the folders numbered from 1 without gaps.
struct WatchSettings {
    static constexpr int kMinSettleSeconds = 1;
    static constexpr int kMaxSettleSeconds = 600;
    static constexpr int kDefaultSettleSeconds = 3;

    std::vector<wxString> folders;  // as the user chose them, in order
    int settleSeconds = kDefaultSettleSeconds;
};

// Reads [Watch] from `config`, without recording defaults and without expanding
// environment variables (a "$" in a folder's name is the name's). The folders are read
// from Folder1 up to the first number that is missing, so a FolderN after a gap is not
// read; an empty FolderN is no folder, and does not end the list. A SettleSeconds that
// is not a number gives the default; one out of range the nearer bound.
WatchSettings ReadWatchSettings(wxConfigBase& config);
// The same from the default configuration object (the defaults when there is none).
WatchSettings LoadWatchSettings();

// Puts [Watch] into `config` whole: the folders as Folder1, Folder2, ... (empty ones
// left out), no FolderN of an earlier, longer list left behind, and SettleSeconds
// brought into its range. The caller's save makes it durable (SaveSettings).
void WriteWatchSettings(wxConfigBase& config, const WatchSettings& settings);

// Why a folder may not join the watched ones, for the line the Preferences page shows
// under the list; `Refusal::None` and an empty text when it may. Folders are compared
// as the file system has them (links resolved) where they exist, and by their written
// form, made absolute and tidied, where they do not (a disk not mounted now).
struct WatchFolderJudgement {
    enum class Refusal {
        None,
        NotAFolder,     // missing, or something other than a folder
        Twice,          // the same folder as one watched already
        InsideWatched,  // inside a folder watched already, which sends it already
        HoldsWatched,   // holds a folder watched already, which would be sent twice
    } refusal = Refusal::None;
    wxString reason;  // one sentence naming the folders
};
WatchFolderJudgement JudgeWatchFolder(const wxString& candidate, const std::vector<wxString>& watched);
