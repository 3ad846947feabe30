#pragma once

#include <functional>

#include <wx/gdicmn.h>
#include <wx/timer.h>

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
SettingsDialog* ShownDialog();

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
