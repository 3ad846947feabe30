#pragma once

#include <chrono>
#include <memory>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "core/UploadScheduler.h"
#include "ui/RedrawThrottle.h"

class ActivityLog;
class BRMListCtrl;
class BRMNotifier;
class BRMTimer;
class wxFrame;

// How a run's clocks go. Tests that drive every tick themselves lengthen the tick,
// so the real timer stays out of their way, and turn the immediate wake-ups off.
struct RunTiming {
    int tickMs = 2000;  // the periodic tick: the progress dots, and a fallback
    // A finished upload, Upload Now and the end of a wait for the server wake the
    // scheduler at once, and a run draws its figures and its changes at a steady pace.
    bool immediateTicks = true;
};

// Draws an upload run: the scheduler's view. It writes the Status cells and the log
// lines it is told, keeps the status bar's texts, and runs the run's clocks (the tick,
// the end of a wait for the server, the progress figures). During a fast run the
// list, the log and the status bar are drawn at the throttle's pace.
//
// Every Status text names its row and the status bar's figures are the whole run's,
// so nothing here depends on there being one running row.
//
// The run's changes go straight into the queue, which the list follows. The status
// counts follow the queue too: after every change from outside the run (paths added,
// rows reset or removed by the user), once a run has shown them; during a run the
// scheduler says when they are due.
class RunView : public SchedulerView, private UploadQueueListener {
public:
    // The frame gives the status bar; the list and the log outlive the view.
    RunView(wxFrame& frame, BRMListCtrl& list, ActivityLog& log, RunTiming timing);
    // Stops the clocks; what was held back is drawn.
    ~RunView() override;

    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;

    // The run it draws and ticks; once, right after the scheduler is made.
    void Attach(UploadScheduler& scheduler);

    BRMTimer* Timer() const { return m_timer.get(); }

    // SchedulerView.
    void SetItemStatus(long row, ItemState state) override;
    void SetItemProgress(long row, const wxString& text) override;
    void RemoveItem(long row) override;
    void WriteLogLine(const wxString& line) override;
    void UpdateStatusSummary() override;
    void SetTicking(bool on) override;
    void WakeFromWorker() override;
    void WakeAfter(std::chrono::milliseconds delay) override;
    void ShowNotice(const Notice& notice) override;

private:
    // The counts follow at once, once a run has shown them.
    void RefreshStatusSummary();
    void Settled(const UploadQueue& queue) override;
    void OnWake();
    void OnProgress();
    void DrawHeldBack();

    wxFrame& m_frame;
    BRMListCtrl& m_list;
    UploadQueue& m_queue;  // the list's
    ActivityLog& m_log;
    const RunTiming m_timing;
    UploadScheduler* m_scheduler = nullptr;

    std::unique_ptr<BRMTimer> m_timer;        // the tick
    wxTimer m_retryTimer;                     // ends a wait for the server
    wxTimer m_progressTimer;                  // redraws the figures of a running upload
    RedrawThrottle m_redraw;                  // the frames of a fast run
    std::unique_ptr<BRMNotifier> m_notifier;  // made with the first notice
    wxString m_summary;                       // the status bar's first field as the scheduler last had it drawn
    wxString m_failedText;                    // and its second
    wxString m_progressText;                  // what follows the first while a run sends
    UploadQueue::Subscription m_counts;       // the status counts follow the queue
    // Carries a worker's wake-up to the main thread; calls still queued on it are
    // dropped when it goes, first of all the members.
    wxEvtHandler m_calls;
};
