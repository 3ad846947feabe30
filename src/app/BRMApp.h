#pragma once

#include <wx/app.h>

class BRMFrame;
class BRMIPCServer;
class wxSingleInstanceChecker;

// The application object: start-up in one fixed order, then the event loop until the
// main frame is closed.
class BRMApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    BRMFrame* m_frame = nullptr;  // belongs to the toolkit's window tree
};

// Owned by the application module: created by OnInit, deleted by OnExit.
extern wxSingleInstanceChecker* g_instanceChecker;
extern BRMIPCServer* g_ipcServer;

wxDECLARE_APP(BRMApp);
