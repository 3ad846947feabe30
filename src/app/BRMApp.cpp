#include "app/BRMApp.h"

#include <cerrno>
#include <exception>
#include <iostream>
#include <memory>

#include <unistd.h>

#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/utils.h>

#include "app/ActivityLogFile.h"
#include "app/BRMIPCServer.h"
#include "app/EngineStarter.h"
#include "app/HandOverClient.h"
#include "app/KeptList.h"
#include "service/HandOverGate.h"
#include "service/RuntimeDir.h"
#include "config/ConnectionSettings.h"
#include "core/NarrowText.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "upload/SecureTransport.h"

wxSingleInstanceChecker* g_instanceChecker = nullptr;
BRMIPCServer* g_ipcServer = nullptr;
BRMHandOverGate* g_handOverGate = nullptr;

std::vector<std::string> BRMApp::s_args;
int BRMApp::s_exitStatus = -1;

wxIMPLEMENT_APP_NO_MAIN(BRMApp);

int main(int argc, char** argv)
{
    BRMApp::s_args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The toolkit sees the program's name alone: every argument is a path, and none
    // is taken as a toolkit option (such as --display).
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("brmclient"), nullptr};
    const int status = wxEntry(toolkitArgc, toolkitArgv);
    return BRMApp::s_exitStatus >= 0 ? BRMApp::s_exitStatus : status;
}

namespace {

const char* const kService = "4242";

// A path as the toolkit holds it, converted the way the directory walk converts the
// names it finds, so that the same bytes name the same file whatever the locale.
wxString PathFromBytes(const std::string& bytes)
{
    return FromNarrow(bytes);
}

// Made absolute against this process's own working directory: the running instance
// has another one. An empty argument stays empty (it names nothing), rather than
// becoming the working directory itself.
std::string AbsoluteBytes(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::string cwd(4096, '\0');
    while (!::getcwd(&cwd[0], cwd.size())) {
        if (errno != ERANGE)
            return path;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    return (cwd == "/" ? cwd : cwd + "/") + path;
}

}  // namespace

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

    // The instance lock and the hand-over socket live in the user's runtime folder;
    // only without one does the lock fall back to the toolkit's place (the home folder).
    const wxString runtimeDir = FromNarrow(RuntimeDir());

    // One instance per user. A second one hands its paths to the first and ends.
    const wxString instanceName = wxString::Format("Brindlemoor-%s", wxGetUserId());
    {
        // A lock that cannot be made (no home folder, say) is tolerated quietly: the
        // toolkit would otherwise stop start-up with a message box.
        wxLogNull quiet;
        g_instanceChecker = new wxSingleInstanceChecker(instanceName, runtimeDir);
        if (g_instanceChecker->IsAnotherRunning()) {
            HandOverToRunningInstance(runtimeDir);
            return false;
        }
    }

    RegisterHandOverService(runtimeDir);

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

    // A kept list comes back before anything else is added, so that paths given now
    // join it after its rows.
    KeepListBetweenRuns();

    // Every argument is a path, taken exactly as typed, in order. The base
    // class's OnInit is not called, so nothing is parsed as an option.
    for (const std::string& arg : s_args)
        m_frame->GetUploadList()->AddPath(PathFromBytes(arg));
    return true;
}

BRMApp::BRMApp() = default;
BRMApp::~BRMApp() = default;

void BRMApp::KeepListBetweenRuns()
{
    m_keptList = std::make_unique<KeptList>(m_frame);
    if (LoadKeepList())
        m_keptList->Restore();
    m_frame->SetKeepListHandler([this](bool keep) {
        if (m_keptList)
            m_keptList->SetKeeping(keep);
    });
    // What is not yet written goes out while the list still exists.
    m_frame->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        m_keptList.reset();
        event.Skip();
    });
}

void BRMApp::RegisterHandOverService(const wxString& runtimeDir)
{
    // Without a private folder there is no service: the socket would be open to others.
    // A service that cannot be registered is tolerated silently.
    if (runtimeDir.empty())
        return;
    wxLogNull quiet;
    g_ipcServer = new BRMIPCServer;
    if (!g_ipcServer->Create(HandOverServerPath(runtimeDir, kService))) {
        delete g_ipcServer;
        g_ipcServer = nullptr;
        return;
    }
    // Other programs reach the server only through the gate: without it, no service.
    g_handOverGate = new BRMHandOverGate(ToNarrow(HandOverSocketPath(runtimeDir, kService)),
                                         ToNarrow(HandOverServerPath(runtimeDir, kService)));
    if (!g_handOverGate->Start()) {
        delete g_handOverGate;
        g_handOverGate = nullptr;
        delete g_ipcServer;
        g_ipcServer = nullptr;
    }
}

void BRMApp::HandOverToRunningInstance(const wxString& runtimeDir)
{
    // Without paths a second start just ends, as it always has.
    if (s_args.empty())
        return;
    std::vector<wxString> paths;
    for (const std::string& arg : s_args)
        paths.push_back(PathFromBytes(AbsoluteBytes(arg)));
    const std::vector<wxString> failed =
        runtimeDir.empty() ? paths : HandOverPaths(HandOverSocketPath(runtimeDir, kService), paths);
    s_exitStatus = failed.empty() ? 0 : 1;
    if (failed.empty())
        return;
    std::string line = "brmclient: the running uploader could not be reached; not handed over:";
    for (const wxString& path : failed)
        line += " \"" + ToNarrow(path) + "\"";
    std::cerr << line << std::endl;
}

int BRMApp::OnExit()
{
    CloseActivityLogFile();
    delete g_instanceChecker;
    g_instanceChecker = nullptr;
    // The gate first: no client reaches the toolkit server once it is gone.
    delete g_handOverGate;
    g_handOverGate = nullptr;
    delete g_ipcServer;
    g_ipcServer = nullptr;
    return 0;
}
