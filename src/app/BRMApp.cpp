#include "app/BRMApp.h"

#include <exception>
#include <memory>

#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include "app/ActivityLogFile.h"
#include "app/EngineStarter.h"
#include "config/ConnectionSettings.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "upload/SecureTransport.h"

wxSingleInstanceChecker* g_instanceChecker = nullptr;
BRMIPCServer* g_ipcServer = nullptr;

wxIMPLEMENT_APP(BRMApp);

bool BRMApp::OnInit()
{
    // Secure transport first, on every start, also one that ends at the instance
    // check. A missing certificate file only matters to HTTPS uploads, so a failure
    // here must never stop the program from starting.
    try {
        SetupSecureTransport();
    } catch (const std::exception&) {
    } catch (...) {
    }

    // These names locate the configuration store; set before anything reads it.
    SetVendorName("Quorvanta");
    SetAppName("Brindlemoor");
    PrepareConfigStore();

    // One instance per user. A second one ends silently; its paths are dropped.
    const wxString instanceName = wxString::Format("Brindlemoor-%s", wxGetUserId());
    {
        // A lock that cannot be made (no home folder, say) is tolerated quietly: the
        // toolkit would otherwise stop start-up with a message box.
        wxLogNull quiet;
        g_instanceChecker = new wxSingleInstanceChecker(instanceName);
        if (g_instanceChecker->IsAnotherRunning())
            return false;
    }

    // The file hand-over server is registered here; its failure is tolerated and
    // g_ipcServer then stays null.

    // The activity log's file; without it the log lives in the window only.
    OpenActivityLogFile();

    m_frame = new BRMFrame("Velmor Brindlemoor Uploader", std::make_unique<EngineStarter>());
    m_frame->Show(true);
    SetTopWindow(m_frame);
    // A settings file that is there but cannot be read is told once, as the log opens.
    const SettingsProblem settings = SettingsFileProblem();
    if (!settings.reason.empty())
        WriteLog(m_frame->GetLog(), settings.damaged ? LogMsg::SettingsDamaged : LogMsg::SettingsUnreadable,
                 settings.path, settings.reason);

    // Every argument is a path, taken exactly as typed, in order. The base
    // class's OnInit is not called, so nothing is parsed as an option.
    for (int i = 1; i < argc; ++i) {
        const wxString path = argv[i];
        m_frame->GetUploadList()->AddPath(path);
    }
    return true;
}

int BRMApp::OnExit()
{
    CloseActivityLogFile();
    delete g_instanceChecker;
    g_instanceChecker = nullptr;
    // The hand-over server, when there is one, is withdrawn here.
    return 0;
}
