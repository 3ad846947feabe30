#pragma once

#include <wx/timer.h>

#include "core/UploadQueue.h"

class BRMFrame;
class BRMListCtrl;

// The upload scheduler: ticks every 2000 ms while a run is active, polls the
// current job, writes its outcome into its item and starts the next "Ready" one.
//
// The job is tied to its item by the item's id, not by a row number, so moving or
// removing other rows during an upload never sends the progress or the outcome
// into the wrong row; when the item itself is gone the outcome is only logged.
class BRMTimer : public wxTimer {
public:
    BRMTimer(BRMFrame* frame, BRMListCtrl* list);

    void Notify() override;
    bool PollUpload();
    bool CheckStopRequest();
    void StartNextUpload();

    // The current row of the item whose job is held by the frame, or -1 when
    // there is no job or its item has been removed.
    long JobRow() const;

    // The tick period. Tests drive Notify() themselves and lengthen it so the
    // real timer stays out of their way.
    static int IntervalMs() { return s_intervalMs; }
    static void SetIntervalMs(int ms) { s_intervalMs = ms; }

    bool m_stopRequested = false;

private:
    void WriteOutcome(long row, const wxString& path, const wxString& result);

    BRMFrame* m_frame;
    BRMListCtrl* m_list;
    ItemId m_jobItem = kNoItem;

    static int s_intervalMs;
};
