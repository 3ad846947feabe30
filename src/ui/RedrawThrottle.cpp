/*
 * Calls the draw function from a repeating timer between Start and Stop.
 */
#include "ui/RedrawThrottle.h"

#include <utility>

RedrawThrottle::RedrawThrottle(std::function<void()> draw) : m_draw(std::move(draw))
{
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_draw(); });
}

RedrawThrottle::~RedrawThrottle()
{
    m_timer.Stop();
}

void RedrawThrottle::Start()
{
    if (m_running)
        return;
    m_running = true;
    m_timer.Start(kPeriodMs);
}

void RedrawThrottle::Stop()
{
    if (!m_running)
        return;
    // Cleared before the last draw, so a callback asking IsRunning() gets false.
    m_running = false;
    m_timer.Stop();
    m_draw();
}
