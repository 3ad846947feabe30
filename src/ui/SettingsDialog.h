#pragma once

#include <wx/propdlg.h>

#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"

class wxBookCtrlBase;
class wxCheckBox;
class wxPanel;
class wxRadioBox;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;
class SkippingPage;
class WatchPage;

// The preferences dialog: "Network", "User", "Transfer", "Desktop", "Queue",
// "Skipping" and "Watched folders" pages over OK and Cancel, filled from the store when it is built. Saving is
// the caller's business (RunPreferences); the dialog itself writes nothing. OK is
// refused while an exclusion pattern cannot be used.
class SettingsDialog : public wxPropertySheetDialog {
    wxDECLARE_CLASS(SettingsDialog);

public:
    enum { ID_COMM_MODE = 104, ID_PORT = 106 };

    explicit SettingsDialog(wxWindow* parent);

    wxPanel* CreateNetworkPage(wxWindow* book, const ConnectionSettings& settings);
    wxPanel* CreateUserPage(wxWindow* book, const ConnectionSettings& settings);
    wxPanel* CreateTransferPage(wxWindow* book, const TransferSettings& settings);
    wxPanel* CreateDesktopPage(wxWindow* book, const DesktopSettings& settings);
    wxPanel* CreateQueuePage(wxWindow* book, const QueueSettings& settings);

    // OK's check: false, with the Skipping page shown, while a pattern cannot be used.
    bool Validate() override;

    // The six values as the fields hold them now (texts untrimmed).
    ConnectionSettings GetSettings() const;
    // The transfer, desktop and queue settings as the controls hold them now; an
    // unticked rate limit is no limit (0), whatever number stands beside it.
    TransferSettings GetTransferSettings() const;
    DesktopSettings GetDesktopSettings() const;
    QueueSettings GetQueueSettings() const;

    wxRadioBox* GetModeRadio() const { return m_modeRadio; }
    wxTextCtrl* GetHostText() const { return m_hostText; }
    wxSpinCtrl* GetPortSpin() const { return m_portSpin; }
    // The note under the port field when the stored port is not valid, else null.
    wxStaticText* GetPortNote() const { return m_portNote; }
    wxTextCtrl* GetUserText() const { return m_userText; }
    wxTextCtrl* GetPasswordText() const { return m_passwordText; }
    wxTextCtrl* GetShareText() const { return m_shareText; }
    wxSpinCtrl* GetFilesAtOnceSpin() const { return m_filesAtOnceSpin; }
    wxCheckBox* GetRateLimitCheck() const { return m_rateLimitCheck; }
    wxSpinCtrl* GetRateLimitSpin() const { return m_rateLimitSpin; }
    wxCheckBox* GetNotifyCheck() const { return m_notifyCheck; }
    wxCheckBox* GetKeepListCheck() const { return m_keepListCheck; }
    SkippingPage* GetSkippingPage() const { return m_skippingPage; }
    WatchPage* GetWatchPage() const { return m_watchPage; }

private:
    wxRadioBox* m_modeRadio = nullptr;
    wxTextCtrl* m_hostText = nullptr;
    wxSpinCtrl* m_portSpin = nullptr;
    wxTextCtrl* m_userText = nullptr;
    wxTextCtrl* m_passwordText = nullptr;
    wxTextCtrl* m_shareText = nullptr;
    wxStaticText* m_portNote = nullptr;
    wxSpinCtrl* m_filesAtOnceSpin = nullptr;
    wxCheckBox* m_rateLimitCheck = nullptr;
    wxSpinCtrl* m_rateLimitSpin = nullptr;
    wxCheckBox* m_notifyCheck = nullptr;
    wxCheckBox* m_keepListCheck = nullptr;
    SkippingPage* m_skippingPage = nullptr;
    WatchPage* m_watchPage = nullptr;
    int m_storedPort = 0;  // as the store gave it, valid or not

    wxDECLARE_EVENT_TABLE();
};

// The Preferences command: shows the dialog modally over `parent` and saves every
// setting it shows, in one save, when it ends with OK; any other ending writes nothing. Returns how
// the save went (ok when nothing was to be saved), for the caller to report. `forgetSent`
// is set when the dialog ended with OK after Forget was pressed: the caller clears the
// upload ledger.
SaveResult RunPreferences(wxWindow* parent, bool* forgetSent = nullptr);
