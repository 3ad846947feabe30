// main() for test binaries that need windows: a bare application object (no main
// frame), the event loop pumped while tests wait, then the tests.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "support/TestSupport.h"

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        fprintf(stderr, "cannot start the toolkit: is there a display?\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    // Keep the toolkit's own diagnostics on stderr, not in message boxes.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    SetWaitPump([] {
        wxEventLoopBase* active = wxEventLoopBase::GetActive();
        while (active && active->Pending())
            active->Dispatch();
        if (wxTheApp) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
    });
    const int result = RUN_ALL_TESTS();
    SetWaitPump(nullptr);
    wxEventLoopBase::SetActive(nullptr);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
