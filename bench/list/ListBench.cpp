// Lists a directory tree of N files into the real upload list of a real main frame
// and prints how long it took, from the AddPath call to the list being drawn.
#include <chrono>
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "support/TestSupport.h"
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
        WriteFile(root + "/year" + std::to_string(i / (perDir * 10)) + "/album" + std::to_string(i / perDir) +
                      "/IMG_" + std::to_string(i) + ".jpg",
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

} // namespace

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
    SetWaitPump(nullptr);
    wxEventLoopBase::SetActive(nullptr);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
