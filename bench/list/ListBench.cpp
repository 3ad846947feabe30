// Lists a directory tree of N files into the real upload list of a real main frame
// and prints how long it took, from the AddPath call to the list being drawn.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <wx/textctrl.h>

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

// dirs x files plain files, a few levels deep, like a photo collection.
void MakeTree(const std::string& root, int files)
{
    const int perDir = 1000;
    for (int i = 0; i < files; ++i)
        WriteFile(root + "/year" + std::to_string(i / (perDir * 10)) + "/album" + std::to_string(i / perDir) + "/IMG_" +
                      std::to_string(i) + ".jpg",
                  "x");
}

double Measure(int files)
{
    TempDir tree("brm-bench");
    MakeTree(tree / "photos", files);
    auto* frame = new BRMFrame("Velmor Brindlemoor Uploader");
    frame->Show(true);
    WaitFor([&] { return frame->IsShownOnScreen(); });
    Pump();
    BRMListCtrl* list = frame->GetUploadList();

    const auto start = std::chrono::steady_clock::now();
    list->AddPath("photos/", wxString::FromUTF8(tree / "photos"));
    list->Update();  // paints the visible rows now
    Pump();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (list->GetItemCount() != files)
        std::fprintf(stderr, "listed %d of %d files\n", list->GetItemCount(), files);
    frame->Destroy();
    WaitFor([] { return !wxWindow::FindWindowByName("frame"); });
    return seconds;
}

// Appends `lines` log lines to the real activity log in blocks, the window drawn
// after each block as during a run, and prints the time of the first and the last
// block and of the whole.
void MeasureLog(int lines, int block)
{
    auto* frame = new BRMFrame("Velmor Brindlemoor Uploader");
    frame->Show(true);
    WaitFor([&] { return frame->IsShownOnScreen(); });
    Pump();
    wxTextCtrl* log = frame->GetLog();
    double first = 0, last = 0, total = 0;
    for (int done = 0; done < lines; done += block) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i)
            frame->GetActivityLog().WriteLine(
                wxString::Format("[12:00:00]: Completed file upload: /home/user/photos/IMG_%06d.jpg\n", done + i));
        log->Update();
        Pump();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (done == 0)
            first = seconds;
        last = seconds;
        total += seconds;
    }
    std::printf("log_append_%dk_lines: %.3f s\n", lines / 1000, total);
    std::printf("log_append_first_%dk_lines: %.3f s\n", block / 1000, first);
    std::printf("log_append_last_%dk_lines: %.3f s\n", block / 1000, last);
    std::printf("log_lines_kept: %d\n", log->GetNumberOfLines() - 1);
    std::fflush(stdout);
    frame->Destroy();
    WaitFor([] { return !wxWindow::FindWindowByName("frame"); });
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    SetWaitPump(Pump);
    std::printf("list_add_10k_files: %.3f s\n", Measure(10000));
    std::fflush(stdout);
    std::printf("list_add_100k_files: %.3f s\n", Measure(100000));
    std::fflush(stdout);
    MeasureLog(20000, 2000);
    if (std::getenv("BRM_BENCH_LOG_LINES"))
        MeasureLog(std::atoi(std::getenv("BRM_BENCH_LOG_LINES")), 20000);
    SetWaitPump(nullptr);
    wxEventLoopBase::SetActive(nullptr);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
