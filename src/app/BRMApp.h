#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>

class BRMFrame;
class FileLock;
class KeptList;
class EngineStarter;
class SentLedger;
class WatchedFolders;
class BRMIPCServer;
class wxSingleInstanceChecker;

// The application object: start-up in one fixed order, then the event loop until the
// main frame is closed.
class BRMApp : public wxApp {
public:
    BRMApp();
    ~BRMApp() override;
    bool OnInit() override;
    int OnExit() override;

    BRMFrame* m_frame = nullptr;  // belongs to the toolkit's window tree

    // The arguments after the program's name as the system gave them, byte for byte:
    // the toolkit's own argv has been through the locale, which loses or garbles
    // names that are not in its encoding.
    static std::vector<std::string> s_args;
    // The desktop's activation token for this start (XDG_ACTIVATION_TOKEN, else
    // DESKTOP_STARTUP_ID), read before the toolkit takes it from the environment.
    static std::string s_activationToken;
    // Set by a second start that handed its paths over: the process's exit status.
    static int s_exitStatus;

private:
    // Returns why the service could not be made (empty when it runs), and in `where`
    // the path it was to have.
    wxString RegisterHandOverService(const wxString& runtimeDir, wxString& where);
    // The running instance's hand-over socket, or empty when it is not known.
    void HandOverToRunningInstance(const wxString& socketPath);
    // One running program for the state folder too, whatever runtime folder each
    // start picked. False when another holds it: this start has then handed its
    // paths over and ends.
    bool HoldStateFolder();
    void KeepListBetweenRuns();
    // The upload ledger, joined to the engine, the upload list and Preferences.
    void KeepSentLedger(EngineStarter& engine);
    // The watched folders, joined to the upload list, the run and Preferences.
    void WatchFolders();

    // Held while this program runs: the state folder's lock, which names the
    // program's hand-over socket for a start that finds it taken.
    std::unique_ptr<FileLock> m_stateLock;
    // The upload list's database, while the user keeps the list; ends with the frame.
    std::unique_ptr<KeptList> m_keptList;
    // The ledger of what reached the server; its database closes with the frame.
    std::unique_ptr<SentLedger> m_sentLedger;
    // The watcher of the folders in the settings; stops before the frame goes.
    std::unique_ptr<WatchedFolders> m_watchedFolders;
};

// Owned by the application module: created by OnInit, deleted by OnExit.
extern wxSingleInstanceChecker* g_instanceChecker;
extern BRMIPCServer* g_ipcServer;

wxDECLARE_APP(BRMApp);
