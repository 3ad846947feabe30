#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/config.h>
#include <wx/textctrl.h>

#include "app/EngineStarter.h"
#include "config/ConnectionSettings.h"
#include "support/HeldPeer.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/BRMTimer.h"
#include "ui/CommandIds.h"
#include "ui/RunView.h"

// The real main frame with its scheduler; ticks are driven by calling Notify()
// (the timer itself is lengthened so it never fires during a test, and nothing
// wakes the scheduler by itself).
class SchedulerFixture : public ::testing::Test {
protected:
    static constexpr RunTiming kHandTicks{3600 * 1000, false};

    static void SetUpTestSuite();

    void SetUp() override;
    void TearDown() override;
    // Replaces the frame with a new one whose run goes with `timing`.
    void RebuildFrame(RunTiming timing);

public:  // the table-driven cases call these through a reference to the fixture
    void Command(int id);
    void Tick() { m_frame->GetTimer()->Notify(); }
    bool WaitJobFinished();
    void Select(long row);

    // Files in a scratch folder, listed as single files (directory part "/").
    std::string MakeFile(const std::string& name, const std::string& bytes);
    void AddFile(const std::string& path);

    // Lists the files, points the settings at `peer`, starts a run and lets the first
    // tick start the first upload; true once the peer holds its request.
    bool StartHeldUpload(HeldPeer& peer, const std::vector<std::string>& paths);

    void Save(int port, const std::string& user, const std::string& password, const std::string& share,
              int commMode = 0);

    // The log's lines without their time stamps; each line's shape is checked.
    std::vector<std::string> LogMessages() const;
    std::string LastLog(size_t fromEnd = 0) const;
    wxString Status(long row) const { return m_list->GetCellText(row, COL_STATUS); }
    // A row's state, written into the list's queue as the run writes it.
    void SetState(long row, ItemState state) { m_frame->Uploads().Queue().SetState(row, state); }
    wxString PathAt(long row) const { return m_list->GetCellText(row, COL_PATH); }
    wxString StatusField(int field) const;

    std::unique_ptr<TempDir> m_files;
    BRMFrame* m_frame = nullptr;
    BRMListCtrl* m_list = nullptr;

    static std::unique_ptr<TempDir> s_home;
};

// The same with a state folder of the test's own (XDG_STATE_HOME), made before the
// frame and dropped after it: the kept list, the ledger and the log file go there.
class OwnStateFixture : public SchedulerFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TempDir> m_state;
};
