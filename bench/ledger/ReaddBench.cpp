// One addition of a tree to the real upload list of a real main frame, with the
// program's upload ledger joined as the program joins it (app/SentLedger), timed from
// the AddPath call to the list being drawn. Run under a virtual display:
//   brm_bench_readd TREE off   SkipSent off: every file listed
//   brm_bench_readd TREE on    SkipSent on, the ledger holding every file of TREE as
//                              sent unchanged (written before the clock starts)
//   brm_bench_readd TREE fill  only writes the ledger: every file of TREE as sent
//                              unchanged to the server of the settings, as the
//                              program records an upload of TREE added by itself
//   brm_bench_readd - hold     holds the ledger, as another uploader would, until it
//                              is ended: the program then writes none
// Prints "name value" lines:
//   add_ms       the AddPath call until the list is drawn
//   settled_ms   the same until every listed row has its size too (the look-ups a
//                listing leaves for later, FileSizeFiller)
//   rows, skipped
// The environment's XDG folders are the caller's (a home of the script's own).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/SentLedger.h"
#include "config/ConnectionSettings.h"
#include "config/SettingsStore.h"
#include "core/NarrowText.h"
#include "core/UploadList.h"
#include "service/UploadLedger.h"
#include "support/TestSupport.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void Pump()
{
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (loop && loop->Pending())
        loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
}

// Every file below `dir` (path bytes), as sent into the server folder `dirPart`.
void RecordTree(UploadLedger& ledger, const LedgerServer& server, const std::string& dir, const std::string& dirPart,
                long long& recorded)
{
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            RecordTree(ledger, server, path, dirPart + name + "/", recorded);
        } else if (S_ISREG(st.st_mode)) {
            LedgerEntry sent;
            sent.target = LedgerTargetAt(server, dirPart, name);
            sent.file = LedgerFileOf(path, st);
            sent.sentMs = 1;
            ledger.Record(std::move(sent));
            ++recorded;
        }
    }
    ::closedir(listing);
}

// Writes the ledger for every file of `tree`; false when it cannot be had.
bool Fill(const std::string& tree)
{
    const std::string base = tree.substr(tree.rfind('/') + 1);
    UploadLedger::Problem problem;
    auto ledger = UploadLedger::Open(SentLedger::DatabasePath(), std::chrono::milliseconds(100), &problem);
    if (!ledger) {
        std::fprintf(stderr, "no ledger: %s\n", problem.reason.c_str());
        return false;
    }
    long long recorded = 0;
    RecordTree(*ledger, LedgerServerOf(LoadServerSettings()), tree, base + "/", recorded);
    ledger->Flush();
    return true;
}

int Hold()
{
    UploadLedger::Problem problem;
    auto ledger = UploadLedger::Open(SentLedger::DatabasePath(), std::chrono::milliseconds(100), &problem);
    if (!ledger) {
        std::fprintf(stderr, "no ledger: %s\n", problem.reason.c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    ::pause();
    return 0;
}

int Run(const std::string& tree, bool skipSent)
{
    wxConfigBase::Get()->Write("/Transfer/SkipSent", skipSent ? 1L : 0L);
    const std::string base = tree.substr(tree.rfind('/') + 1);
    if (skipSent && !Fill(tree))
        return 1;

    auto* frame = new BRMFrame("Velmor Brindlemoor Uploader");
    frame->Show(true);
    WaitFor([&] { return frame->IsShownOnScreen(); });
    Pump();
    SentLedger sent(frame->GetActivityLog(), *frame);
    sent.Open();
    frame->Uploads().SetAddRules([&sent] { return sent.RulesNow(); });
    BRMListCtrl* list = frame->GetUploadList();
    const UploadQueue& queue = frame->Uploads().Queue();
    const std::string before = frame->GetLog()->GetValue().utf8_string();

    const auto start = std::chrono::steady_clock::now();
    list->AddPath(FromNarrow(base + "/"), FromNarrow(tree));
    list->Update();  // paints the visible rows now
    Pump();
    const auto drawn = std::chrono::steady_clock::now();
    // As the window's idle time does.
    WaitFor([&] { return !frame->Uploads().FillSizes(); }, std::chrono::seconds(600));
    const auto settled = std::chrono::steady_clock::now();

    const auto ms = [&](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - start).count();
    };
    const std::string log = frame->GetLog()->GetValue().utf8_string().substr(before.size());
    const size_t skippedAt = log.find("Skipped ");
    std::printf("add_ms %.1f\nsettled_ms %.1f\nrows %zu\nskipped %s\n", ms(drawn), ms(settled), queue.size(),
                skippedAt == std::string::npos
                    ? "0"
                    : log.substr(skippedAt + 8, log.find(' ', skippedAt + 8) - skippedAt - 8).c_str());
    std::fflush(stdout);
    sent.Close();
    frame->Destroy();
    WaitFor([] { return !wxWindow::FindWindowByName("frame"); });
    return 0;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "on" && mode != "off" && mode != "fill" && mode != "hold") {
        std::fprintf(stderr, "usage: brm_bench_readd TREE on|off|fill, brm_bench_readd - hold\n");
        return 2;
    }
    const std::string tree = argv[1];
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(toolkitArgc, toolkitArgv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    wxTheApp->SetVendorName("Quorvanta");
    wxTheApp->SetAppName("Brindlemoor");
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    SetWaitPump(Pump);
    PrepareConfigStore();
    const int status = mode == "hold" ? Hold() : mode == "fill" ? (Fill(tree) ? 0 : 1) : Run(tree, mode == "on");
    SetWaitPump(nullptr);
    wxEventLoopBase::SetActive(nullptr);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
