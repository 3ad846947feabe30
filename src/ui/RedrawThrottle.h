#pragma once

#include <functional>

#include <wx/timer.h>

class wxWindow;

// Draws a window at a steady few frames a second while it changes faster than
// anyone can read: a run of small files changes the list, the log and the status bar
// hundreds of times a second, and drawing each change would cost more than the
// uploads themselves. While running, the window is frozen but for one frame in every
// period: thawed, then frozen again once that frame has been drawn (kDrawMs at most),
// so what it shows is never older than a period.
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
    static constexpr int kDrawMs = 25;     // thawed this long at most when no frame comes

private:
    void OnTimer();
    void OnPaint(wxPaintEvent& event);
    void FreezeForPeriod();
    void Freeze();
    void Thaw();
    void WatchPaints(wxWindow* window);

    // Receives the paints of the window and of the windows inside it, and the
    // queued calls: the toolkit lets go of both when it goes.
    class Sink : public wxEvtHandler {
    public:
        explicit Sink(RedrawThrottle& owner) : m_owner(owner) {}
        void OnPaint(wxPaintEvent& event) { m_owner.OnPaint(event); }

    private:
        RedrawThrottle& m_owner;
    };

    wxWindow* m_window;
    std::function<void()> m_draw;
    wxTimer m_timer;
    bool m_running = false;
    bool m_frozen = false;
    bool m_refreezeQueued = false;
    Sink m_sink{*this};  // last: the first to go
};
