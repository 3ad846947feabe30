#include "ui/RedrawThrottle.h"

#include <utility>

#include <wx/window.h>

RedrawThrottle::RedrawThrottle(wxWindow* window, std::function<void()> draw) : m_window(window), m_draw(std::move(draw))
{
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); });
    // The toolkit draws a thawed window at its next frame; the frame's first paint
    // (the list's rows and header are windows of their own) says it has been drawn.
    WatchPaints(m_window);
}

RedrawThrottle::~RedrawThrottle()
{
    m_timer.Stop();
}

void RedrawThrottle::WatchPaints(wxWindow* window)
{
    window->Bind(wxEVT_PAINT, &Sink::OnPaint, &m_sink);
    for (wxWindow* child : window->GetChildren())
        WatchPaints(child);
}

void RedrawThrottle::Freeze()
{
    if (!m_frozen) {
        m_window->Freeze();
        m_frozen = true;
    }
}

void RedrawThrottle::Thaw()
{
    if (m_frozen) {
        m_window->Thaw();
        m_frozen = false;
    }
}

void RedrawThrottle::Start()
{
    if (m_running)
        return;
    m_running = true;
    Freeze();
    m_timer.StartOnce(kPeriodMs);
}

void RedrawThrottle::Stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_timer.Stop();
    Thaw();
    m_draw();
}

void RedrawThrottle::OnTimer()
{
    if (!m_running)
        return;
    if (m_frozen) {
        // Thawed until the frame has been drawn, or for kDrawMs at most.
        Thaw();
        m_draw();
        m_timer.StartOnce(kDrawMs);
    } else {
        FreezeForPeriod();
    }
}

void RedrawThrottle::FreezeForPeriod()
{
    m_timer.Stop();
    Freeze();
    m_timer.StartOnce(kPeriodMs);
}

void RedrawThrottle::OnPaint(wxPaintEvent& event)
{
    event.Skip();
    // Frozen again once the whole frame is drawn, not in the middle of it.
    if (m_running && !m_frozen && !m_refreezeQueued) {
        m_refreezeQueued = true;
        m_sink.CallAfter([this] {
            m_refreezeQueued = false;
            if (m_running && !m_frozen)
                FreezeForPeriod();
        });
    }
}
