#pragma once

#include <functional>

#include <wx/timer.h>

class wxWindow;

// Draws a window at a steady few frames a second while it changes faster than
// anyone can read: a run of small files changes the list, the log and the status bar
// hundreds of times a second, and drawing each change would cost more than the
// uploads themselves. While running, the window stays frozen but for one frame in
// every period, drawn there and then, so what it shows is never older than a period.
class RedrawThrottle {
public:
    // `draw` puts what was held back into the windows; it is called at the start of
    // every frame's time and when the throttle stops.
    RedrawThrottle(wxWindow* window, std::function<void()> draw);
    ~RedrawThrottle();

    void Start();
    void Stop();
    bool IsRunning() const { return m_running; }

    static constexpr int kPeriodMs = 200;  // how old what the window shows may be

private:
    void OnTimer();
    void Freeze();
    void Thaw();

    wxWindow* m_window;
    std::function<void()> m_draw;
    wxTimer m_timer;
    bool m_running = false;
    bool m_frozen = false;
};
