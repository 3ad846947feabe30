#include "app/BRMApp.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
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
#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"
#include "core/NarrowText.h"
#include "service/HandOverGate.h"
#include "service/RuntimeDir.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "upload/SecureTransport.h"

wxSingleInstanceChecker* g_instanceChecker = nullptr;
BRMIPCServer* g_ipcServer = nullptr;
BRMHandOverGate* g_handOverGate = nullptr;

std::vector<std::string> BRMApp::s_args;
std::string BRMApp::s_activationToken;
int BRMApp::s_exitStatus = -1;

wxIMPLEMENT_APP_NO_MAIN(BRMApp);

int main(int argc, char** argv)
{
    // A file that reaches the system's size limit for this process (ulimit -f) is a
    // failed write, told in the log, not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
    BRMApp::s_args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (BRMApp::s_activationToken.empty() && std::getenv(name))
            BRMApp::s_activationToken = std::getenv(name);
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
    // The folder must leave room for the longest socket name in it.
    const wxString runtimeDir = FromNarrow(RuntimeDir(HandOverServerPath(wxString(), kService).length() - 1));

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

    wxString handOverWhere;
    const wxString handOverProblem = RegisterHandOverService(runtimeDir, handOverWhere);

    m_frame = new BRMFrame("Velmor Brindlemoor Uploader", std::make_unique<EngineStarter>());
    // The activity log's file; without it the log lives in the window only. When its
    // writes fail, and when they work again, the window says so, once each.
    OpenActivityLogFile(m_frame->GetActivityLog(), [](const std::string& why) {
        wxTheApp->CallAfter([why] {
            BRMFrame* frame = wxGetApp().m_frame;
            if (!frame || wxGetApp().GetTopWindow() != frame)
                return;
            const wxString path = FromNarrow(ActivityLogFilePath());
            if (why.empty())
                frame->GetActivityLog().Write(LogMsg::LogFileKeptAgain, path);
            else
                frame->GetActivityLog().Write(LogMsg::LogFileNotKept, path, FromNarrow(why));
        });
    });
    m_frame->Show(true);
    SetTopWindow(m_frame);
    // A settings file that is there but cannot be read is told once, as the log opens.
    const SettingsProblem settings = SettingsFileProblem();
    if (!settings.reason.empty())
        m_frame->GetActivityLog().Write(settings.damaged ? LogMsg::SettingsDamaged : LogMsg::SettingsUnreadable,
                                        settings.path, settings.reason);
    // So is a hand-over channel that could not be made: other programs' paths would
    // otherwise go nowhere without a word.
    if (!handOverProblem.empty())
        m_frame->GetActivityLog().Write(LogMsg::HandOverUnavailable, handOverWhere, handOverProblem);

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
    if (LoadQueueSettings().keepList)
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

wxString BRMApp::RegisterHandOverService(const wxString& runtimeDir, wxString& where)
{
    // Without a private folder there is no service: the socket would be open to others.
    if (runtimeDir.empty()) {
        where = FromNarrow(FallbackRuntimeDir(TemporaryFolder(), ::getuid()));
        return "there is no private folder for it: $XDG_RUNTIME_DIR is not set or not a private folder of this "
               "user, and this folder is not one either";
    }
    const wxString serverPath = HandOverServerPath(runtimeDir, kService);
    where = serverPath;
    if (ToNarrow(serverPath).size() > kLongestSocketPath)
        return wxString::Format("the path is longer than a socket's path may be (%d bytes)", int(kLongestSocketPath));
    // The toolkit removes whatever is at its path: only an old socket may go.
    std::string why;
    if (!ClearForSocket(ToNarrow(serverPath), why))
        return FromNarrow(why);
    wxLogNull quiet;
    g_ipcServer = new BRMIPCServer;
    if (!g_ipcServer->Create(serverPath)) {
        delete g_ipcServer;
        g_ipcServer = nullptr;
        return "the toolkit could not make its socket";
    }
    // Other programs reach the server only through the gate: without it, no service.
    where = HandOverSocketPath(runtimeDir, kService);
    g_handOverGate = new BRMHandOverGate(ToNarrow(where), ToNarrow(serverPath));
    if (!g_handOverGate->Start(why)) {
        delete g_handOverGate;
        g_handOverGate = nullptr;
        delete g_ipcServer;
        g_ipcServer = nullptr;
        return FromNarrow(why);
    }
    return wxString();
}

void BRMApp::HandOverToRunningInstance(const wxString& runtimeDir)
{
    // A second start ends well unless a path could not be handed over.
    s_exitStatus = 0;
    // An empty argument names nothing and adds nothing, as on a first start: it is not
    // handed over (the channel would refuse it). A start without paths still asks
    // for the running window, which comes forward.
    std::vector<wxString> paths;
    for (const std::string& arg : s_args)
        if (!arg.empty())
            paths.push_back(PathFromBytes(AbsoluteBytes(arg)));
    HandOverOutcome outcome;
    if (runtimeDir.empty())
        outcome.notReached = paths;
    else
        outcome = HandOverPaths(HandOverSocketPath(runtimeDir, kService), paths, s_activationToken);
    const auto report = [](const char* what, const std::vector<wxString>& failed) {
        std::string line = std::string("brmclient: ") + what;
        for (const wxString& path : failed)
            line += " \"" + ToNarrow(path) + "\"";
        std::cerr << line << std::endl;
    };
    if (!outcome.notReached.empty())
        report("the running uploader could not be reached; not handed over:", outcome.notReached);
    if (!outcome.refused.empty())
        report("the running uploader refused (its activity log says why):", outcome.refused);
    if (!outcome.notReached.empty() || !outcome.refused.empty())
        s_exitStatus = 1;
}

int BRMApp::OnExit()
{
    delete g_instanceChecker;
    g_instanceChecker = nullptr;
    // The gate first: no client reaches the toolkit server once it is gone.
    delete g_handOverGate;
    g_handOverGate = nullptr;
    delete g_ipcServer;
    g_ipcServer = nullptr;
    return 0;
}
