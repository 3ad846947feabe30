#pragma once

#include <wx/timer.h>

class UploadScheduler;

// The upload run's clock: ticks while a run is active and hands each tick to the
// scheduler, which decides everything; what it decides is drawn by the run's view
// (RunView), which starts and stops this timer. A finished upload does not wait for
// the next tick: the view is woken at once. The tick remains for the progress dots
// and as a fallback.
class BRMTimer : public wxTimer {
public:
    explicit BRMTimer(UploadScheduler& scheduler) : m_scheduler(scheduler) {}

    void Notify() override;

private:
    UploadScheduler& m_scheduler;
};
