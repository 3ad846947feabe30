#include "ui/BRMListCtrl.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/imaglist.h>
#include <wx/menu.h>

#include "core/LogFormat.h"
#include "ui/AccessiblePeers.h"
#include "ui/CommandIds.h"
#include "ui/CommandTable.h"
#include "ui/ThemeColours.h"

wxBEGIN_EVENT_TABLE(BRMListCtrl, wxListCtrl)
    EVT_LIST_KEY_DOWN(ID_UPLOAD_LIST, BRMListCtrl::OnListKeyDown)
    EVT_CONTEXT_MENU(BRMListCtrl::OnContextMenu)
    EVT_CHAR(BRMListCtrl::OnChar)
    // The list is virtual, so an edited Path is taken into the model here.
    EVT_LIST_BEGIN_LABEL_EDIT(wxID_ANY, BRMListCtrl::OnBeginLabelEdit)
    EVT_LIST_END_LABEL_EDIT(wxID_ANY, BRMListCtrl::OnEndLabelEdit)
    EVT_IDLE(BRMListCtrl::OnIdle)
wxEND_EVENT_TABLE()

BRMListCtrl::BRMListCtrl(UploadList& uploads, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                         long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_VIRTUAL, wxDefaultValidator, "listCtrl"), m_uploads(uploads),
      m_queue(uploads.Queue()), m_following(uploads.Queue().Subscribe(*this))
{
}

BRMListCtrl::~BRMListCtrl()
{
    RetireListTable(*this);
}

void BRMListCtrl::SetupColumns(const wxVector<wxBitmapBundle>& smallImages)
{
    SetSmallImages(smallImages);
    // TRANSLATORS: the upload list's column headers.
    InsertColumn(COL_PATH, _("Path"), wxLIST_FORMAT_LEFT, 550);
    InsertColumn(COL_STATUS, _("Status"), wxLIST_FORMAT_CENTRE, 220);
    InsertColumn(COL_DIRPART, wxString(), wxLIST_FORMAT_CENTRE, 0);
    KeepRowsReadable(*this);
}

wxString BRMListCtrl::OnGetItemText(long item, long column) const
{
    // The directory column is hidden (width 0); drawing its text would leave a stray
    // glyph at the column's edge. The cell itself is read with GetCellText.
    if (column == COL_DIRPART && GetColumnWidth(COL_DIRPART) == 0)
        return wxString();
    // Drawn as the log writes it: a name holding a line break or a line separator
    // would be drawn on two lines, over the row above.
    return EscapeControls(m_queue.GetCell(item, static_cast<int>(column)));
}

int BRMListCtrl::OnGetItemImage(long) const
{
    return -1;
}

void BRMListCtrl::SyncCount()
{
    m_countDue = false;
    const long count = static_cast<long>(m_queue.size());
    if (GetItemCount() != count)
        SetItemCount(count);
    Refresh();
}

void BRMListCtrl::RedrawRow(size_t row)
{
    if (m_holdDrawing)
        m_redrawDue = true;
    else
        RefreshItem(static_cast<long>(row));
}

void BRMListCtrl::RowAdded(const UploadQueue&, size_t)
{
    // The count follows once for all the rows of an addition, when it has settled: a
    // large tree is one redraw.
    m_countDue = true;
}

void BRMListCtrl::RowMoved(const UploadQueue&, size_t from, size_t to)
{
    RefreshItems(static_cast<long>(std::min(from, to)), static_cast<long>(std::max(from, to)));
}

void BRMListCtrl::RowChanged(const UploadQueue&, size_t row)
{
    RedrawRow(row);
}

void BRMListCtrl::ProgressChanged(const UploadQueue&, size_t row)
{
    RedrawRow(row);
}

void BRMListCtrl::RowRemoved(const UploadQueue& queue, size_t row, ItemId)
{
    // While drawing is held the count follows at DrawHeld. Otherwise the toolkit's
    // own removal shifts the selection and the focus with the rows below, unless its
    // count already lags behind (rows added and not yet settled).
    if (m_holdDrawing)
        return;
    if (static_cast<size_t>(GetItemCount()) == queue.size() + 1)
        DeleteItem(static_cast<long>(row));
    else
        m_countDue = true;
}

void BRMListCtrl::Cleared(const UploadQueue&)
{
    m_countDue = false;
    wxListCtrl::DeleteAllItems();
}

void BRMListCtrl::Settled(const UploadQueue&)
{
    if (m_countDue)
        SyncCount();
}

void BRMListCtrl::AddPath(const wxString& path)
{
    m_uploads.AddPath(path);
}

void BRMListCtrl::AddPath(const wxString& dirPart, const wxString& path)
{
    m_uploads.AddPath(dirPart, path);
}

void BRMListCtrl::AddPaths(const wxArrayString& paths)
{
    const UploadList::Batch batch(m_uploads);
    for (const wxString& path : paths)
        m_uploads.AddPath(path);
}

void BRMListCtrl::RestoreRows(const std::function<void(UploadQueue&)>& fill)
{
    m_uploads.Restore(fill);
}

long BRMListCtrl::GetSelectedIndex() const
{
    return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void BRMListCtrl::MoveSelected(bool up)
{
    const long s = GetSelectedIndex();
    if (s < 0)
        return;
    const long count = RowCount();
    const long target = up ? s - 1 : s + 1;
    if (target < 0 || target >= count)
        return;
    // The row keeps its id, so a job in progress still finds its item after the move.
    m_uploads.Move(static_cast<size_t>(s), static_cast<size_t>(target));
    SetItemState(s, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    SetItemState(target, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void BRMListCtrl::ResetItem(long row)
{
    m_uploads.SetState(row, ItemState::Ready);
}

void BRMListCtrl::RemoveItem(long row)
{
    if (row >= 0)
        m_uploads.Remove(static_cast<size_t>(row));
    SelectInPlaceOf(row);
}

void BRMListCtrl::SelectInPlaceOf(long row)
{
    const long count = static_cast<long>(m_queue.size());
    if (row >= count)
        row = count - 1;
    if (row >= 0)
        SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

void BRMListCtrl::HoldDrawing(bool hold)
{
    m_holdDrawing = hold;
    if (!hold)
        DrawHeld();
}

void BRMListCtrl::DrawHeld()
{
    if (GetItemCount() != RowCount()) {
        SyncCount();
        // Laid out now: a list whose layout is due draws nothing.
        Update();
    } else if (m_redrawDue) {
        Refresh();
    }
    m_redrawDue = false;
}

int BRMListCtrl::DeleteItemsWithStatus(ItemState state)
{
    return m_uploads.RemoveWithState(state);
}

void BRMListCtrl::PostUploadNow()
{
    wxCommandEvent event(wxEVT_MENU, ID_UPLOAD_NOW);
    event.SetEventObject(this);
    AddPendingEvent(event);
}

bool BRMListCtrl::DeleteAllItems()
{
    m_uploads.Clear();
    return true;
}

wxString BRMListCtrl::GetCellText(long row, int column) const
{
    return m_queue.GetCell(row, column);
}

void BRMListCtrl::OnListKeyDown(wxListEvent& event)
{
    if (event.GetKeyCode() != WXK_DELETE) {
        event.Skip();
        return;
    }
    // The key does what Delete Item does, so that the row being uploaded has its
    // transfer cut off rather than vanishing while the upload goes on.
    if (GetSelectedIndex() < 0)
        return;
    wxCommandEvent command(wxEVT_MENU, ID_DELETE_ITEM);
    command.SetEventObject(this);
    ProcessWindowEvent(command);
}

void BRMListCtrl::OnChar(wxKeyEvent& event)
{
    if (event.GetModifiers() == wxMOD_CONTROL) {
        if (event.GetKeyCode() == WXK_UP) {
            MoveSelected(true);
            return;
        }
        if (event.GetKeyCode() == WXK_DOWN) {
            MoveSelected(false);
            return;
        }
    }
    event.Skip();
}

wxPoint BRMListCtrl::ContextMenuPosition(const wxPoint& screenPos) const
{
    if (screenPos == wxDefaultPosition) {
        const wxSize size = GetSize();
        return wxPoint(size.x / 2, size.y / 2);
    }
    return ScreenToClient(screenPos);
}

void BRMListCtrl::OnContextMenu(wxContextMenuEvent& event)
{
    const wxPoint pos = ContextMenuPosition(event.GetPosition());
    wxMenu menu;
    for (const ContextItem& item : ContextMenuLayout())
        menu.Append(item.id, wxGetTranslation(item.label));
    PopupMenu(&menu, pos);
}

void BRMListCtrl::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    // The sizes are looked up elsewhere; a batch that comes back wakes the idle time.
    m_uploads.FillSizes();
}

void BRMListCtrl::RefuseEdit(LogMsg why, const wxString& path)
{
    if (m_editRefused)
        m_editRefused(why, path);
}

void BRMListCtrl::OnBeginLabelEdit(wxListEvent& event)
{
    // The editor holds the row's position, which a run changes under it: the edit
    // belongs to the item, found by its id when it ends.
    m_edited = m_queue.IdAt(event.GetIndex());
    m_editedPath = GetCellText(event.GetIndex(), COL_PATH);
    if (m_edited == kNoItem || IsSending(m_edited)) {
        event.Veto();
        if (m_edited != kNoItem)
            RefuseEdit(LogMsg::EditRefusedSending, m_editedPath);
        m_edited = kNoItem;
    }
}

void BRMListCtrl::OnEndLabelEdit(wxListEvent& event)
{
    const ItemId item = m_edited;
    m_edited = kNoItem;
    // Whatever becomes of the text, the toolkit is not to take it as the row's: the
    // model decides, and the row is drawn from it.
    event.Veto();
    if (event.IsEditCancelled() || item == kNoItem)
        return;
    const long row = m_queue.FindById(item);
    if (row < 0) {
        RefuseEdit(LogMsg::EditRefusedGone, m_editedPath);  // uploaded or removed meanwhile
        return;
    }
    // The editor starts from the path as drawn, escapes and all: left as it was, the
    // path stays as it is.
    const wxString typed = event.GetLabel();
    if (typed == EscapeControls(GetCellText(row, COL_PATH)))
        return;
    // A run that reached the item while it was being edited sends the path it had.
    if (IsSending(item)) {
        RefuseEdit(LogMsg::EditRefusedSending, GetCellText(row, COL_PATH));
        return;
    }
    if (typed.empty()) {
        RefuseEdit(LogMsg::EditRefusedEmpty, wxString());
        return;
    }
    // What the user typed is the path from now on: uploaded, reported, and found by
    // the duplicate check.
    m_uploads.SetPath(row, typed);
}
