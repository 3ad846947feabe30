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
#include "app/CheckFailures.h"
#include "app/EngineStarter.h"
#include "app/KeptList.h"
#include "app/SentLedger.h"
#include "app/UserLanguage.h"
#include "app/WatchedFolders.h"
#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"
#include "core/NarrowText.h"
#include "service/FileLock.h"
#include "service/HandOverClient.h"
#include "service/HandOverServer.h"
#include "service/RuntimeDir.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "upload/SecureTransport.h"

wxSingleInstanceChecker* g_instanceChecker = nullptr;
BRMIPCServer* g_ipcServer = nullptr;

std::vector<std::string> BRMApp::s_args;
std::string BRMApp::s_activationToken;
int BRMApp::s_exitStatus = -1;

wxIMPLEMENT_APP_NO_MAIN(BRMApp);

int main(int argc, char** argv)
{
    // A file that reaches the system's size limit for this process (ulimit -f) is a
    // failed write, told in the log, not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // A check the toolkit (or our code) finds failed is a line in the log, never a
    // dialog that stops the window.
    InstallCheckFailureLog();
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
    // The desktop's language before any text is made.
    UseDesktopLanguage(OwnLocaleDir());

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
    const wxString runtimeDir = FromNarrow(RuntimeDir(HandOverSocketPath(wxString(), kService).length() - 1));

    // One instance per user. A second one hands its paths to the first and ends.
    const wxString instanceName = wxString::Format("Brindlemoor-%s", wxGetUserId());
    {
        // A lock that cannot be made (no home folder, say) is tolerated quietly: the
        // toolkit would otherwise stop start-up with a message box.
        wxLogNull quiet;
        g_instanceChecker = new wxSingleInstanceChecker(instanceName, runtimeDir);
        if (g_instanceChecker->IsAnotherRunning()) {
            HandOverToRunningInstance(runtimeDir.empty() ? wxString() : HandOverSocketPath(runtimeDir, kService));
            return false;
        }
    }
    if (!HoldStateFolder())
        return false;

    wxString handOverWhere;
    const wxString handOverProblem = RegisterHandOverService(runtimeDir, handOverWhere);
    // Where a start that finds the state folder taken hands its paths over.
    if (m_stateLock && handOverProblem.empty())
        m_stateLock->Write(ToNarrow(handOverWhere));

    auto engine = std::make_unique<EngineStarter>();
    EngineStarter& starter = *engine;
    m_frame = new BRMFrame("Velmor Brindlemoor Uploader", std::move(engine));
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
    LogCheckFailuresTo(&m_frame->GetActivityLog());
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
    // What reached the server before, for the paths added from now on.
    KeepSentLedger(starter);

    // Every argument is a path, taken exactly as typed, in order. The base
    // class's OnInit is not called, so nothing is parsed as an option. They are one
    // addition.
    {
        const UploadList::Batch addition(m_frame->Uploads());
        for (const std::string& arg : s_args)
            m_frame->GetUploadList()->AddPath(PathFromBytes(arg));
    }
    // The watched folders last: what they take joins the list after all of the above.
    WatchFolders();
    return true;
}

BRMApp::BRMApp() = default;
BRMApp::~BRMApp() = default;

void BRMApp::KeepListBetweenRuns()
{
    m_keptList = std::make_unique<KeptList>(m_frame->Uploads(), m_frame->GetActivityLog(), *m_frame);
    if (LoadQueueSettings().keepList)
        m_keptList->Restore();
    m_frame->SetKeepListHandler([this](bool keep) {
        if (m_keptList)
            m_keptList->SetKeeping(keep);
    });
    // What is not yet written goes out while the list still exists.
    m_frame->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        LogCheckFailuresTo(nullptr);  // the log goes with the window
        m_watchedFolders.reset();
        m_keptList.reset();
        if (m_sentLedger)
            m_sentLedger->Close();
        event.Skip();
    });
}

void BRMApp::KeepSentLedger(EngineStarter& engine)
{
    m_sentLedger = std::make_unique<SentLedger>(m_frame->GetActivityLog(), *m_frame);
    m_sentLedger->Open();
    SentLedger* ledger = m_sentLedger.get();
    engine.SetUploaded([ledger](LedgerEntry entry) { ledger->Record(std::move(entry)); });
    m_frame->Uploads().SetAddRules([ledger] { return ledger->RulesNow(); });
    m_frame->SetForgetSentHandler([ledger] { ledger->Forget(); });
}

void BRMApp::WatchFolders()
{
    m_watchedFolders = std::make_unique<WatchedFolders>(*m_frame, *m_sentLedger);
    m_watchedFolders->Start();
    m_frame->SetSettingsChangedHandler([this] {
        if (m_watchedFolders)
            m_watchedFolders->SettingsChanged();
    });
}

wxString BRMApp::RegisterHandOverService(const wxString& runtimeDir, wxString& where)
{
    // Without a private folder there is no service: the socket would be open to others.
    if (runtimeDir.empty()) {
        where = FromNarrow(FallbackRuntimeDir(TemporaryFolder(), ::getuid()));
        return _("there is no private folder for it: $XDG_RUNTIME_DIR is not set or not a private folder of this "
                 "user, and this folder is not one either");
    }
    where = HandOverSocketPath(runtimeDir, kService);
    std::string why;
    g_ipcServer = new BRMIPCServer(ToNarrow(where));
    if (!g_ipcServer->Start(why)) {
        delete g_ipcServer;
        g_ipcServer = nullptr;
        return FromNarrow(why);
    }
    return wxString();
}

bool BRMApp::HoldStateFolder()
{
    // The kept list and the log's file live in the state folder: two programs there
    // would send every kept file twice. Starts that picked different runtime folders
    // (one without $XDG_RUNTIME_DIR, say) do not meet at the lock above, so they meet
    // here. A lock that cannot be made is tolerated as the one above is; the kept
    // list still keeps a lock of its own.
    const std::string log = ActivityLogFilePath();
    const std::string dir = log.substr(0, log.rfind('/'));
    const std::string lockPath = dir + "/instance.lock";
    FileLock::Outcome outcome = FileLock::Outcome::Failed;
    if (MakePrivateDir(dir))
        m_stateLock = FileLock::Take(lockPath, &outcome);
    if (outcome != FileLock::Outcome::Taken)
        return true;
    // This start ran the check above and made its own lock there: it goes.
    delete g_instanceChecker;
    g_instanceChecker = nullptr;
    // The holder names its socket; only one in a private folder of this user's is
    // trusted with the paths.
    const std::string socket = FileLock::Note(lockPath);
    const size_t slash = socket.rfind('/');
    const bool reachable = !socket.empty() && socket[0] == '/' && slash != std::string::npos &&
                           IsPrivateDir(socket.substr(0, slash), ::getuid());
    bool paths = false;
    for (const std::string& arg : s_args)
        paths = paths || !arg.empty();
    std::cerr << "brmclient: an uploader is already running with this state folder (" << dir << "); this start ends"
              << (paths ? ", handing its paths over to it." : ".") << std::endl;
    HandOverToRunningInstance(reachable ? FromNarrow(socket) : wxString());
    return false;
}

void BRMApp::HandOverToRunningInstance(const wxString& socketPath)
{
    // A second start ends well unless a path could not be handed over.
    s_exitStatus = 0;
    // An empty argument names nothing and adds nothing, as on a first start: it is not
    // handed over (the channel would refuse it). The others go as the bytes the system
    // gave, made absolute. A start without paths still asks for the running window,
    // which comes forward.
    std::vector<std::string> paths;
    for (const std::string& arg : s_args)
        if (!arg.empty())
            paths.push_back(AbsoluteBytes(arg));
    HandOverOutcome outcome;
    if (socketPath.empty()) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            outcome.notReached.push_back(i);
    } else {
        outcome = HandOverPaths(ToNarrow(socketPath), paths, HandOverClientTimes(), s_activationToken);
    }
    const auto report = [&paths](const char* what, const std::vector<std::size_t>& failed) {
        std::string line = std::string("brmclient: ") + what;
        for (const std::size_t i : failed)
            line += " \"" + paths[i] + "\"";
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
    m_stateLock.reset();
    delete g_ipcServer;
    g_ipcServer = nullptr;
    return 0;
}
