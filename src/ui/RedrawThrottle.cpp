#include "ui/RedrawThrottle.h"

#include <utility>

#include <wx/window.h>

RedrawThrottle::RedrawThrottle(wxWindow* window, std::function<void()> draw) : m_window(window), m_draw(std::move(draw))
{
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); });
}

RedrawThrottle::~RedrawThrottle()
{
    m_timer.Stop();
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
    // Frozen all the time but for one frame in every period, drawn at once.
    Thaw();
    m_draw();
    m_window->Update();
    Freeze();
    m_timer.StartOnce(kPeriodMs);
}
