#pragma once

#include <wx/timer.h>

class UploadScheduler;

// The upload run's clock: ticks every 2000 ms while a run is active and hands each
// tick to the scheduler, which decides everything; what it decides is drawn by the
// frame. A finished upload does not wait for the next tick: the frame is woken at
// once. The tick remains for the progress dots and as a fallback.
class BRMTimer : public wxTimer {
public:
    explicit BRMTimer(UploadScheduler& scheduler) : m_scheduler(scheduler) {}

    void Notify() override;
    bool PollUpload();
    bool CheckStopRequest();
    void StartNextUpload();

    // The tick period. Tests drive Notify() themselves and lengthen it so the
    // real timer stays out of their way.
    static int IntervalMs() { return s_intervalMs; }
    static void SetIntervalMs(int ms) { s_intervalMs = ms; }

    // Whether a finished upload, Upload Now and the end of a wait for the server
    // wake the scheduler at once. Tests that drive every tick by hand turn it off.
    static bool ImmediateTicks() { return s_immediateTicks; }
    static void SetImmediateTicks(bool on) { s_immediateTicks = on; }

private:
    UploadScheduler& m_scheduler;

    static int s_intervalMs;
    static bool s_immediateTicks;
};
