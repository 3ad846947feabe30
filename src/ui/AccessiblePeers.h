#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

class wxAuiToolBar;
class wxListCtrl;
class wxStaticText;
class wxStatusBar;
class wxWindow;

// What screen readers and other assistive programs read of windows the toolkit draws
// itself (on GTK they would otherwise see an empty panel): an accessible peer of our
// own, installed for the one window, that answers for it on the desktop's
// accessibility bus. The windows stay what they are; nothing here changes a pixel.

// The list as a table: a header for each of `headers`, and the rows' cells as
// `cell(row, column)` gives them, `rows()` rows in all; a cell of a selected row is
// selected.
struct AccessibleTable {
    wxString name;
    std::vector<wxString> headers;
    std::function<long()> rows;
    std::function<wxString(long row, int column)> cell;
};
void ExposeListAsTable(wxListCtrl& list, AccessibleTable table);
// Called from the list's destructor: its table answers with no rows from then on.
void RetireListTable(wxListCtrl& list);

// The toolbar's tools as push buttons named by their tooltips; each one's action
// runs its command, as a click does.
void ExposeToolBar(wxAuiToolBar& bar);

// The status bar's fields as texts.
void ExposeStatusBar(wxStatusBar& bar);

// A name for a window the toolkit gives none (the activity log's text view).
void NameAccessible(wxWindow& window, const wxString& name);

// Links a field to the label before it: the label's mnemonic moves the focus there,
// and the field is named by the label (its text without mnemonic and colon).
void LinkLabel(wxStaticText& label, wxWindow& field);

// The visible text of a label: mnemonic marks and a closing colon taken away.
wxString LabelName(const wxString& label);
