#pragma once

#include <functional>

#include <wx/timer.h>

// Draws the windows of a run at a steady few frames a second while they change
// faster than anyone can read: a run of small files changes the list, the log and the
// status bar hundreds of times a second, and drawing each change would cost more than
// the uploads themselves. The windows hold their changes back (they neither put them
// in nor ask to be drawn) and `draw` puts in what was held, once a period, so what
// they show is never older than a period.
//
// Freezing the windows between frames does not do instead: a frozen window gets no
// paint event, yet the toolkit still draws any part of it marked as changed, with the
// bare background, so a row changed between two frames showed as a blank bar.
class RedrawThrottle {
public:
    // `draw` is called once a period while running, and when the throttle stops.
    explicit RedrawThrottle(std::function<void()> draw);
    ~RedrawThrottle();

    void Start();
    void Stop();
    bool IsRunning() const { return m_running; }

    static constexpr int kPeriodMs = 200;  // how old what the window shows may be

private:
    std::function<void()> m_draw;
    wxTimer m_timer;
    bool m_running = false;
};
