#pragma once

#include <functional>

#include <wx/listctrl.h>

#include "core/FileSizeFiller.h"
#include "core/LogFormat.h"
#include "core/UploadQueue.h"

struct ExaminedPath;

// The upload list: a virtual report list that shows the UploadQueue it owns.
// Every change goes through the operations below, which keep the model, the
// item count and the drawing in step.
class BRMListCtrl : public wxListCtrl {
public:
    BRMListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    // Columns, small images and text colour; called once by the frame.
    void SetupColumns(const wxVector<wxBitmapBundle>& smallImages);

    // Lists a path the way every way of adding one does: its directory part is what
    // UploadDirName gives, followed by "/".
    void AddPath(const wxString& path);
    void AddPath(const wxString& dirPart, const wxString& path);
    void AppendItem(const wxString& dirPart, const wxString& path, const wxString& status);
    long GetSelectedIndex() const;
    void MoveSelected(bool up);
    void ResetItem(long row);
    void RemoveItem(long row);
    // Rows: the queue's, also while the list's own count lags behind (see HoldDrawing).
    long RowCount() const { return static_cast<long>(m_queue.size()); }
    // During a fast run the list is drawn once a frame, at DrawHeld(): an uploaded row
    // leaves the queue at once and a changed cell is in the model at once, but the
    // list's row count and its drawing follow only then. A changed count means a new
    // layout, and the list draws nothing while one is due; a row asked to be drawn
    // between frames costs a repaint each.
    void HoldDrawing(bool hold);
    void DrawHeld();
    int DeleteItemsWithStatus(const wxString& status);
    void PostUploadNow();
    // Called after rows were added, however they came (a dialog, a drop, the command
    // line, another program): what counts the rows follows at once.
    void SetRowsAdded(std::function<void()> rowsAdded) { m_rowsAdded = std::move(rowsAdded); }
    // Where the list's own lines go: a path it leaves out because a listed path
    // differs from it only in letter case.
    void SetLogLine(std::function<void(const wxString& line)> logLine) { m_logLine = std::move(logLine); }

    // An edit of a Path applies to the item it was started on, wherever a run has
    // moved it since, and never to the item being sent: `sending` tells which those
    // are. An edit that cannot be taken (the item is being sent, or gone, or the text
    // is empty) leaves the path as it was, and `refused` is told why, with the path.
    void SetEditRules(std::function<bool(ItemId)> sending, std::function<void(LogMsg, const wxString&)> refused)
    {
        m_sending = std::move(sending);
        m_editRefused = std::move(refused);
    }

    // The toolkit list's operations that other parts use, over the model.
    // (GetItemCount comes from wxListCtrl and follows the model.)
    bool DeleteAllItems();
    wxString GetCellText(long row, int column) const;
    void SetCellText(long row, int column, const wxString& text);

    const UploadQueue& Queue() const { return m_queue; }
    // Start-up's restore of a kept list: `fill` puts the rows back into the queue, and
    // the list then shows them.
    void RestoreRows(const std::function<void(UploadQueue&)>& fill);
    // Told of every change of the rows (the kept list); null for none.
    void SetQueueListener(UploadQueueListener* listener) { m_queue.SetListener(listener); }

    // Where the context menu opens, in the list's coordinates: the centre of the list
    // for a request without a position (from the keyboard), else the given screen point.
    wxPoint ContextMenuPosition(const wxPoint& screenPos) const;

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;  // rows choose no image

private:
    void OnListKeyDown(wxListEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnBeginLabelEdit(wxListEvent& event);
    void OnEndLabelEdit(wxListEvent& event);
    bool IsSending(ItemId item) const { return m_sending && m_sending(item); }
    void RefuseEdit(LogMsg why, const wxString& path);
    void AddExamined(const wxString& dirPart, const ExaminedPath& examined);
    void OnIdle(wxIdleEvent& event);
    void SyncCount();

    UploadQueue m_queue;
    FileSizeFiller m_sizes;  // wakes the idle time when sizes come back
    bool m_holdDrawing = false;
    bool m_redrawDue = false;  // a cell changed while drawing was held
    std::function<void()> m_rowsAdded;
    std::function<void(const wxString& line)> m_logLine;
    std::function<bool(ItemId)> m_sending;
    std::function<void(LogMsg, const wxString&)> m_editRefused;
    ItemId m_edited = kNoItem;  // the item whose Path is in the editor
    wxString m_editedPath;      // its path when the edit began

    wxDECLARE_EVENT_TABLE();
};
