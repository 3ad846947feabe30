#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <wx/aui/aui.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "core/UploadScheduler.h"
#include "ui/RedrawThrottle.h"

class BRMListCtrl;
class BRMTimer;
class wxAuiToolBar;
class wxImageList;
class wxLog;
class wxPanel;
class wxTextCtrl;

// The main window: menus, toolbar, the upload list above the activity log, and a
// two-field status bar. Construction and layout live in BRMFrame.cpp; the queue
// commands in QueueCommands.cpp; what the scheduler shows in FrameSchedulerView.cpp.
// The scheduler decides; the frame draws what it is told.
class BRMFrame : public wxFrame, private SchedulerView {
public:
    // `starter` reaches the upload engine; a frame built without one cannot upload
    // (each run ends with "Error getting configuration.").
    explicit BRMFrame(const wxString& title, std::unique_ptr<UploadStarter> starter = nullptr);
    ~BRMFrame() override;

    void CreateClientArea();
    void LayoutClientArea();

    // The scheduler's operations on the frame.
    void ReleaseUpload();
    void UpdateStatusSummary() override;
    // After rows were removed or reset: the counts follow at once, once a run has
    // shown them.
    void RefreshStatusSummary();

    // Called after Preferences' OK changed whether the upload list is kept.
    void SetKeepListHandler(std::function<void(bool keep)> handler) { m_keepListChanged = std::move(handler); }

    // For the hand-over server and tests.
    BRMListCtrl* GetUploadList() const { return m_list; }
    wxTextCtrl* GetLog() const { return m_log; }
    BRMTimer* GetTimer() const { return m_timer; }
    UploadScheduler* GetScheduler() const { return m_scheduler.get(); }
    const UploadJob* GetUpload() const { return m_scheduler ? m_scheduler->Job() : nullptr; }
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
    // SchedulerView: what the scheduler shows.
    void SetItemStatus(long row, const wxString& status) override;
    void RemoveItem(long row) override;
    void WriteLogLine(const wxString& line) override;
    void SetTicking(bool on) override;
    void WakeFromWorker() override;
    void WakeAfter(std::chrono::milliseconds delay) override;
    void OnWake();
    void OnProgress();
    void DrawHeldBack();

    wxImageList* m_imageList = nullptr;
    wxPanel* m_panel = nullptr;
    BRMListCtrl* m_list = nullptr;
    wxTextCtrl* m_log = nullptr;
    wxLog* m_previousLog = nullptr;
    wxAuiManager m_mgr;
    wxAuiToolBar* m_toolBar = nullptr;
    BRMTimer* m_timer = nullptr;
    std::unique_ptr<UploadStarter> m_starter;
    std::unique_ptr<UploadScheduler> m_scheduler;
    wxTimer m_retryTimer;                      // ends a wait for the server
    wxTimer m_progressTimer;                   // redraws the figures of a running upload
    std::unique_ptr<RedrawThrottle> m_redraw;  // of the list, during a run
    wxString m_summary;                        // the status bar's first field as the scheduler last had it drawn
    wxString m_failedText;                     // and its second
    wxString m_progressText;                   // what follows the first while a run sends
    mutable std::optional<wxVisualAttributes> m_defaultAttributes;  // until the theme changes
    std::function<void(bool)> m_keepListChanged;

    wxDECLARE_EVENT_TABLE();
};
