#pragma once

#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <wx/event.h>

#include "core/ItemState.h"
#include "support/TestSupport.h"

class BRMFrame;
class BRMListCtrl;

// Sits in front of the frame's own handlers and notes every command that reaches
// the frame. Commands in `passOn` then go on to the frame's handler; the others stop
// here, so that a dialog or an exit does not interrupt the test.
class CommandRecorder : public wxEvtHandler {
public:
    CommandRecorder() { Bind(wxEVT_MENU, &CommandRecorder::OnCommand, this); }
    std::vector<int> ids;
    std::set<int> passOn;

private:
    void OnCommand(wxCommandEvent& event)
    {
        ids.push_back(event.GetId());
        event.Skip(passOn.count(event.GetId()) != 0);
    }
};

// A fresh, shown main frame per test, as start-up builds it.
class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Pointer over the list and keyboard focus in it, so simulated keys land there.
    bool FocusList();
    void Select(long row);
    void AddFiles(const std::vector<std::string>& names);  // files in m_files, dir part "/"
    // A row's state, written into the list's queue as the run writes it.
    void SetState(long row, ItemState state);
    wxString PathAt(long row) const;
    std::vector<long> Selected() const;

    std::unique_ptr<TempDir> m_files;
    BRMFrame* m_frame = nullptr;
    BRMListCtrl* m_list = nullptr;
    CommandRecorder* m_recorder = nullptr;
};
