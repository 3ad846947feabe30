#pragma once

#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <wx/gdicmn.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "config/ConfigTestSupport.h"

class SettingsDialog;
class wxRadioBox;
class wxWindow;

// Simulated input as a user's: pointer moves, clicks and keys through the X server.
wxPoint CentreOf(wxWindow* window);
void ClickAt(const wxPoint& where);
// Keys go where the pointer is (no window manager): point into the window first.
void PressKey(wxWindow* window, int key, int modifiers = 0);
// A point of the radio box that hits choice `index`, or wxDefaultPosition.
wxPoint PointOfChoice(wxRadioBox* radio, int index);
// The top-level window of type T that is on screen, or null.
template <class T>
T* ShownDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<T*>(window))
            if (dialog->IsShownOnScreen())
                return dialog;
    return nullptr;
}

// Acts on the modal preferences dialog from inside its modal loop once it is on
// screen; a watchdog ends it with wxID_ABORT if the action never closes it.
class ModalDriver : public wxTimer {
public:
    explicit ModalDriver(std::function<void(SettingsDialog&)> act);
    bool acted = false;
    bool timedOut = false;
    void Notify() override;

private:
    std::function<void(SettingsDialog&)> m_act;
    long long m_startMs;
};

// A settings store of its own and a window on screen for each test: the program's
// names are set, the store lives in a fresh temporary folder, and the window made by
// MakeWindow() is shown before the test and destroyed after it.
class WindowWithStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual wxTopLevelWindow* MakeWindow() = 0;

    std::unique_ptr<ScopedStore> m_store;
    wxTopLevelWindow* m_window = nullptr;
};
