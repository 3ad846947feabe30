#pragma once

#include <wx/timer.h>

class BRMFrame;
class BRMListCtrl;

// The upload scheduler: ticks every 2000 ms while a run is active, polls the
// current job, writes its outcome into its item and starts the next "Ready" one.
class BRMTimer : public wxTimer {
public:
    BRMTimer(BRMFrame* frame, BRMListCtrl* list);

    void Notify() override;
    bool PollUpload();
    bool CheckStopRequest();
    void StartNextUpload();

    bool m_stopRequested = false;

private:
    BRMFrame* m_frame;
    BRMListCtrl* m_list;
};
