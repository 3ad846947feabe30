#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/string.h>
#include <wx/timer.h>

#include "core/AdditionFilter.h"
#include "core/UploadList.h"
#include "core/WalkOrigin.h"
#include "service/FolderWatcher.h"

class BRMFrame;
class SentLedger;

// The joint between the watched folders of the settings ("[Watch]") and the upload
// list. A watcher (BRMFolderWatcher) runs while at least one folder is watched, with
// the settle time of the settings and the exclusion patterns as what it leaves out; it
// is made again, with the new values, whenever Preferences' OK changed the folders,
// the settle time, the patterns or where files go (the mode, server, port and share:
// the ledger answers for one of them). The files it takes come to the window's thread
// in batches, through the window's event queue, and go into the list as an Upload
// Directory of their watched folder would list them, always through the ledger (a file
// sent unchanged is not listed again, whatever "[Transfer] SkipSent" says) and the
// patterns; then a run starts as Upload Files starts one (BRMFrame::StartRunForTaken).
// What the watcher tells besides files goes to the activity log, and the status bar
// shows how many folders are watched.
//
// A file taken while its row is being sent is offered again once that upload has
// ended: what it sent may be older than what was taken (its change would otherwise be
// lost), and the ledger says whether it is.
//
// On the window's thread, but for what the watcher's thread hands over (Inbox).
class WatchedFolders {
public:
    // The frame and the ledger outlive it.
    WatchedFolders(BRMFrame& frame, SentLedger& ledger);
    ~WatchedFolders();
    WatchedFolders(const WatchedFolders&) = delete;
    WatchedFolders& operator=(const WatchedFolders&) = delete;

    // Watches the folders the settings name now (none: nothing runs, the window is as
    // without watching).
    void Start();
    // After Preferences' OK: a new watcher when what it depends on changed.
    void SettingsChanged();
    // Stops watching, before the window goes; what was handed over and not yet listed
    // is dropped (the next start's walk finds it again).
    void Stop();

    // How far the watcher is; all zero when none runs.
    FolderWatchCounts Counts() const;

    class Inbox;

private:
    // What a watcher is made from: a change in any of it makes a new one.
    struct Setup {
        std::vector<wxString> folders;
        int settleSeconds = 0;
        wxString exclude;
        int commMode = 0;
        wxString host;
        int port = 0;
        wxString share;
        FolderWatchLimits limits;

        bool operator==(const Setup& other) const;
    };
    static Setup SetupNow();

    void Begin(const Setup& setup);
    // The window's share of what the inbox holds: some files, and the notices.
    void TakeIn();
    void List(std::vector<FoundFile> files);
    void Tell(const WatchNotice& notice);
    void OfferAgain();
    void ShowCount();
    FoundFile FoundOf(WatchedFile& file);
    wxString DirPartOf(std::size_t folder, const std::string& below);
    WalkOriginRef OriginOf(const std::string& listed, const std::string& real);

    BRMFrame& m_frame;
    SentLedger& m_ledger;
    Setup m_setup;
    std::shared_ptr<Inbox> m_inbox;
    // What the watcher's own look at the ledger is given: what was sent, and the server
    // folder of each watched folder (its Upload Directory name and "/"). Declared
    // before the watcher, which uses them until it has stopped.
    AddRules m_watchRules;
    std::vector<std::string> m_serverDirs;
    std::unique_ptr<BRMFolderWatcher> m_watcher;
    std::vector<wxString> m_dirNames;  // UploadDirName of each watched folder, once it was there
    std::set<std::string> m_unavailable;  // watched folders told missing and not back
    std::unordered_map<std::string, WalkOriginRef> m_origins;  // shared by the files found in one place
    // Files taken while their rows were being sent, by path, offered again once that
    // ended; looked at twice a second while there are any.
    std::map<std::string, FoundFile> m_afterSend;
    wxTimer m_offerAgain;
};
