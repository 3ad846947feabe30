#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <wx/timer.h>

class wxTopLevelWindow;

// Brings a top-level window forward for another start of the program (one that
// handed its paths over), using the activation token that start was given by the
// desktop: on Wayland an xdg-activation token, on X11 a startup notification id.
// Where the desktop keeps the focus elsewhere all the same, the window asks for the
// user's attention instead.
class WindowActivation {
public:
    explicit WindowActivation(wxTopLevelWindow& window);
    ~WindowActivation();
    WindowActivation(const WindowActivation&) = delete;
    WindowActivation& operator=(const WindowActivation&) = delete;

    // Another start asked for the window: it comes forward once the events at hand
    // are handled, with `token` (may be empty).
    void Request(const std::string& token);
    // A path was handed over: the window comes forward unless it just did, so that a
    // batch of paths brings it forward once.
    void RequestForPath();

    // How many times the window was brought forward, for tests.
    int Activations() const { return m_activations; }

private:
    void Activate();
    void Present(const std::string& token);
    void OnCheck(wxTimerEvent& event);

    using Clock = std::chrono::steady_clock;

    wxTopLevelWindow& m_window;
    Clock::time_point m_lastActivation;
    bool m_due = false;
    std::string m_token;
    bool m_triedToken = false;  // the last activation came with a token
    wxTimer m_check;  // whether the desktop gave the window the focus
    int m_activations = 0;
};

// The X server time in an X11 startup notification id ("..._TIME<digits>"), the
// moment of the user's action that started the program; 0 when it carries none.
std::uint32_t StartupIdTime(const std::string& id);
