#include "ui/BRMListCtrl.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/imaglist.h>
#include <wx/menu.h>

#include "core/DirectoryWalk.h"
#include "core/ListPath.h"
#include "core/LogFormat.h"
#include "core/UploadDirName.h"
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

BRMListCtrl::BRMListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_VIRTUAL, wxDefaultValidator, "listCtrl"),
      m_sizes(m_queue, [] { wxWakeUpIdle(); })
{
}

void BRMListCtrl::SetupColumns(const wxVector<wxBitmapBundle>& smallImages)
{
    SetSmallImages(smallImages);
    InsertColumn(COL_PATH, "Path", wxLIST_FORMAT_LEFT, 550);
    InsertColumn(COL_STATUS, "Status", wxLIST_FORMAT_CENTRE, 220);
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
    const long count = static_cast<long>(m_queue.size());
    if (GetItemCount() != count)
        SetItemCount(count);
    Refresh();
}

void BRMListCtrl::AddPath(const wxString& path)
{
    // The path is looked at once: its directory part and its walk see the same thing.
    const ExaminedPath examined = ExaminePath(path);
    AddExamined(UploadDirName(examined) + "/", examined);
}

void BRMListCtrl::AddPath(const wxString& dirPart, const wxString& path)
{
    AddExamined(dirPart, ExaminePath(path));
}

void BRMListCtrl::AddExamined(const wxString& dirPart, const ExaminedPath& examined)
{
    // Straight into the model, and the view follows once: a large tree is one redraw,
    // and the duplicate check is the model's index, not a search of the rows.
    // The files found inside a directory are kept as the bytes of their names, and
    // their sizes follow from a thread of their own (FileSizeFiller, OnIdle).
    const OtherCaseLeftOut leftOut = ListPath(m_queue, dirPart, examined);
    SyncCount();
    if (m_rowsAdded)
        m_rowsAdded();
    if (leftOut.Any() && m_logLine)
        for (const wxString& line : OtherCaseLines(leftOut, examined.path, LogTimeStamp()))
            m_logLine(line);
}

void BRMListCtrl::RestoreRows(const std::function<void(UploadQueue&)>& fill)
{
    fill(m_queue);
    SyncCount();
    if (m_rowsAdded)
        m_rowsAdded();
}

void BRMListCtrl::AppendItem(const wxString& dirPart, const wxString& path, const wxString& status)
{
    const Listing listing = m_queue.Add(dirPart, path, status);
    if (listing == Listing::OtherCase && m_logLine)
        m_logLine(FormatOtherCaseLine(LogTimeStamp(), path, m_queue.ListedAs(path)));
    if (listing != Listing::Added)
        return;
    SyncCount();
    if (m_rowsAdded)
        m_rowsAdded();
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
    m_queue.Move(static_cast<size_t>(s), static_cast<size_t>(target));
    SetItemState(s, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    SetItemState(target, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    RefreshItems(std::min(s, target), std::max(s, target));
}

void BRMListCtrl::ResetItem(long row)
{
    SetCellText(row, COL_STATUS, state::Ready);
}

void BRMListCtrl::RemoveItem(long row)
{
    if (row >= 0 && m_queue.Remove(static_cast<size_t>(row))) {
        // The list's own removal measures the row's texts for its column widths, a
        // tenth of a millisecond that a fast run pays for every file. With one row
        // selected at most, the selection below decides the focus and the selection
        // alone, so shortening the list is enough.
        if (HasFlag(wxLC_SINGLE_SEL)) {
            if (!m_holdDrawing)
                SyncCount();
        } else {
            DeleteItem(row);  // the virtual list shifts its selection with the rows
        }
    }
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

int BRMListCtrl::DeleteItemsWithStatus(const wxString& status)
{
    int removed = 0;
    for (long row = static_cast<long>(m_queue.size()) - 1; row >= 0; --row) {
        if (m_queue.GetCell(row, COL_STATUS) == status) {
            m_queue.Remove(static_cast<size_t>(row));
            DeleteItem(row);
            ++removed;
        }
    }
    return removed;
}

void BRMListCtrl::PostUploadNow()
{
    wxCommandEvent event(wxEVT_MENU, ID_UPLOAD_NOW);
    event.SetEventObject(this);
    AddPendingEvent(event);
}

bool BRMListCtrl::DeleteAllItems()
{
    m_queue.Clear();
    return wxListCtrl::DeleteAllItems();
}

wxString BRMListCtrl::GetCellText(long row, int column) const
{
    return m_queue.GetCell(row, column);
}

void BRMListCtrl::SetCellText(long row, int column, const wxString& text)
{
    if (!m_queue.SetCell(row, column, text))
        return;
    if (m_holdDrawing)
        m_redrawDue = true;
    else
        RefreshItem(row);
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
        menu.Append(item.id, item.label);
    PopupMenu(&menu, pos);
}

void BRMListCtrl::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    // The sizes are looked up elsewhere; a batch that comes back wakes the idle time.
    constexpr size_t kSizesPerBatch = 4096;
    if (m_queue.UnsizedCount() > 0)
        m_sizes.Fill(kSizesPerBatch);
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
    SetCellText(row, COL_PATH, typed);
}
