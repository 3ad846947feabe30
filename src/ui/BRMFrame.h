#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <wx/aui/aui.h>
#include <wx/bmpbndl.h>
#include <wx/frame.h>
#include <wx/vector.h>

#include "core/UploadList.h"
#include "core/UploadScheduler.h"
#include "ui/RunView.h"

class ActivityLog;
class BRMListCtrl;
class BRMTimer;
class WindowActivation;
class wxAuiToolBar;
class wxLog;
class wxPanel;
class wxTextCtrl;

// The main window: menus, toolbar, the upload list above the activity log, and a
// two-field status bar (a third while folders are watched). Construction and layout live in BRMFrame.cpp, the command
// handlers (the queue commands, Preferences, About, Exit) in BRMFrameCommands.cpp.
// The rows are an UploadList's, which the frame owns beside its windows: the list
// shows them, the scheduler decides over them, and the frame's RunView draws the run.
class BRMFrame : public wxFrame {
public:
    // `starter` reaches the upload engine; a frame built without one cannot upload
    // (each run ends with "Error getting configuration."). `timing` sets the run's clocks.
    explicit BRMFrame(const wxString& title, std::unique_ptr<UploadStarter> starter = nullptr,
                      RunTiming timing = RunTiming());
    ~BRMFrame() override;

    void CreateClientArea();
    void LayoutClientArea();

    // Called after Preferences' OK changed whether the upload list is kept.
    void SetKeepListHandler(std::function<void(bool keep)> handler) { m_keepListChanged = std::move(handler); }
    // Called after Preferences' OK when Forget was pressed: what was uploaded is forgotten.
    void SetForgetSentHandler(std::function<void()> handler) { m_forgetSent = std::move(handler); }
    // Called after every OK of Preferences, once the values are in use (saved or not).
    void SetSettingsChangedHandler(std::function<void()> handler) { m_settingsChanged = std::move(handler); }

    // Files were taken from a watched folder into the list: a run starts as Upload Files
    // starts one, unless one runs (it takes them in as it goes) or Stop was chosen since
    // the last Upload Now (they wait for the next).
    void StartRunForTaken();
    // Whether Stop was chosen and no Upload Now since.
    bool StoppedByUser() const { return m_stoppedByUser; }
    // The status bar's third field, "Watching %d folder(s)", there only while folders are
    // watched (`folders` < 0: none; the bar is as without watching).
    void ShowWatching(int folders);

    // Another start of the program asked for the window, with its activation token
    // (empty when it had none), or handed a path over: the window comes forward, once
    // for a batch of paths.
    void ComeForward(const std::string& token);
    void ComeForwardForPath();
    WindowActivation& GetActivation() const { return *m_activation; }

    // For the application, the hand-over server and tests.
    UploadList& Uploads() const { return *m_uploads; }
    BRMListCtrl* GetUploadList() const { return m_list; }
    wxTextCtrl* GetLog() const { return m_log; }
    ActivityLog& GetActivityLog() const { return *m_activityLog; }
    BRMTimer* GetTimer() const { return m_run->Timer(); }
    UploadScheduler* GetScheduler() const { return m_scheduler.get(); }
    const UploadJob* GetOldestUpload() const { return m_scheduler ? m_scheduler->OldestJob() : nullptr; }
    wxAuiToolBar* GetAuiToolBar() const { return m_toolBar; }
    wxAuiManager& GetAuiManager() { return m_mgr; }

    // Command handlers (menus, toolbar, accelerators, the list's context menu).
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnMoveUp(wxCommandEvent& event);
    void OnMoveDown(wxCommandEvent& event);
    void OnResetItem(wxCommandEvent& event);
    void OnResetAll(wxCommandEvent& event);
    void OnUploadFiles(wxCommandEvent& event);
    void OnUploadDirectory(wxCommandEvent& event);
    void OnDeleteItem(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);
    void OnDeleteCompleted(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);
    void OnUploadNow(wxCommandEvent& event);
    void OnStopUpload(wxCommandEvent& event);
    void OnSize(wxSizeEvent& event);

    // The theme's colours and font for the frame, asked of the toolkit once per
    // theme: it would otherwise look them up in the theme for every paint.
    wxVisualAttributes GetDefaultAttributes() const override;

private:
    void ResetUnlessSending(long row);

    // The rows the list shows, and the run sends; outlives both.
    const std::unique_ptr<UploadList> m_uploads;
    wxVector<wxBitmapBundle> m_listImages;  // the upload list's small images
    wxPanel* m_panel = nullptr;
    BRMListCtrl* m_list = nullptr;
    wxTextCtrl* m_log = nullptr;
    std::unique_ptr<ActivityLog> m_activityLog;  // writes into m_log
    wxLog* m_previousLog = nullptr;
    wxAuiManager m_mgr;
    wxAuiToolBar* m_toolBar = nullptr;
    const RunTiming m_timing;
    std::unique_ptr<UploadStarter> m_starter;
    std::unique_ptr<RunView> m_run;
    std::unique_ptr<UploadScheduler> m_scheduler;
    mutable std::optional<wxVisualAttributes> m_defaultAttributes;  // until the theme changes
    std::function<void(bool)> m_keepListChanged;
    std::unique_ptr<WindowActivation> m_activation;
    std::function<void()> m_forgetSent;
    std::function<void()> m_settingsChanged;
    bool m_stoppedByUser = false;
    bool m_runPostedForTaken = false;  // an Upload Now is on its way for taken files

    wxDECLARE_EVENT_TABLE();
};
