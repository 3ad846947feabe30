#pragma once

#include <cstddef>
#include <functional>

#include <wx/listctrl.h>

#include "core/LogFormat.h"
#include "core/UploadList.h"
#include "core/UploadQueue.h"

// The upload list on the screen: a virtual report list that shows the queue of an
// UploadList it does not own, and forwards what the user does to it. It follows the
// queue as one of its listeners, whoever changes it (the user here, the run, a kept
// list being restored), and keeps the toolkit's row count, the selection and the
// drawing in step with it.
class BRMListCtrl : public wxListCtrl, private UploadQueueListener {
public:
    // `uploads` outlives the list.
    BRMListCtrl(UploadList& uploads, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                long style);
    ~BRMListCtrl() override;

    // Columns, small images and text colour; called once by the frame.
    void SetupColumns(const wxVector<wxBitmapBundle>& smallImages);

    // Lists a path as UploadList::AddPath does.
    void AddPath(const wxString& path);
    void AddPath(const wxString& dirPart, const wxString& path);
    // Several paths as one addition (a dialog's, a drop's): the rules' line counts them all.
    void AddPaths(const wxArrayString& paths);
    long GetSelectedIndex() const;
    void MoveSelected(bool up);
    void ResetItem(long row);
    void RemoveItem(long row);
    // Rows: the queue's, also while the list's own count lags behind (see HoldDrawing).
    long RowCount() const { return static_cast<long>(Queue().size()); }
    // During a fast run the list is drawn once a frame, at DrawHeld(): an uploaded row
    // leaves the queue at once and a changed cell is in the model at once, but the
    // list's row count and its drawing follow only then. A changed count means a new
    // layout, and the list draws nothing while one is due; a row asked to be drawn
    // between frames costs a repaint each.
    void HoldDrawing(bool hold);
    void DrawHeld();
    int DeleteItemsWithStatus(ItemState state);
    void PostUploadNow();
    // After the run removed the row at `row` from the queue: the row that takes its
    // place is selected, as RemoveItem does.
    void SelectInPlaceOf(long row);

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
    // (GetItemCount comes from wxListCtrl and follows the model.) A row's cells are
    // changed in the model, which the list follows.
    bool DeleteAllItems();
    wxString GetCellText(long row, int column) const;

    UploadList& Uploads() const { return m_uploads; }
    const UploadQueue& Queue() const { return m_uploads.Queue(); }
    // Start-up's restore of a kept list: `fill` puts the rows back into the queue, and
    // the list then shows them.
    void RestoreRows(const std::function<void(UploadQueue&)>& fill);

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
    void OnIdle(wxIdleEvent& event);
    void SyncCount();
    void RedrawRow(size_t row);

    // UploadQueueListener.
    void RowAdded(const UploadQueue& queue, size_t row) override;
    void RowMoved(const UploadQueue& queue, size_t from, size_t to) override;
    void RowChanged(const UploadQueue& queue, size_t row) override;
    void ProgressChanged(const UploadQueue& queue, size_t row) override;
    void RowRemoved(const UploadQueue& queue, size_t row, ItemId id) override;
    void Cleared(const UploadQueue& queue) override;
    void Settled(const UploadQueue& queue) override;

    UploadList& m_uploads;
    const UploadQueue& m_queue;  // the list's
    bool m_holdDrawing = false;
    bool m_redrawDue = false;  // a cell changed while drawing was held
    bool m_countDue = false;   // the toolkit's count is to follow the queue's when it settles
    std::function<bool(ItemId)> m_sending;
    std::function<void(LogMsg, const wxString&)> m_editRefused;
    ItemId m_edited = kNoItem;              // the item whose Path is in the editor
    wxString m_editedPath;                  // its path when the edit began
    UploadQueue::Subscription m_following;  // last: goes first

    wxDECLARE_EVENT_TABLE();
};
