#pragma once

#include <wx/aui/aui.h>
#include <wx/frame.h>

class BRMListCtrl;
class BRMTimer;
class UploadActivity;
class wxAuiToolBar;
class wxImageList;
class wxLog;
class wxPanel;
class wxTextCtrl;

// The main window: menus, toolbar, the upload list above the activity log, and a
// two-field status bar. Construction and layout live in BRMFrame.cpp; the queue
// commands in QueueCommands.cpp; the scheduler's frame operations in BRMTimer.cpp.
class BRMFrame : public wxFrame {
public:
    explicit BRMFrame(const wxString& title);
    ~BRMFrame() override;

    void CreateClientArea();
    void LayoutClientArea();

    // Scheduler operations on the frame.
    void ReleaseUpload();
    void UpdateStatusSummary();

    // For the scheduler, the hand-over server and tests.
    BRMListCtrl* GetUploadList() const { return m_list; }
    wxTextCtrl* GetLog() const { return m_log; }
    BRMTimer* GetTimer() const { return m_timer; }
    UploadActivity* GetUpload() const { return m_upload; }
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

private:
    friend class BRMTimer;  // the scheduler starts jobs into m_upload

    wxImageList* m_imageList = nullptr;
    wxPanel* m_panel = nullptr;
    BRMListCtrl* m_list = nullptr;
    wxTextCtrl* m_log = nullptr;
    UploadActivity* m_upload = nullptr;
    wxLog* m_previousLog = nullptr;
    wxAuiManager m_mgr;
    wxAuiToolBar* m_toolBar = nullptr;
    BRMTimer* m_timer = nullptr;

    wxDECLARE_EVENT_TABLE();
};
