#pragma once

#include <wx/colour.h>

class wxListCtrl;

// The rows' blue, (0, 0, 255), where it is readable on `background`; elsewhere (a
// dark theme) the same hue, lightened until it is.
wxColour RowTextColour(const wxColour& background);

// Gives the list's rows that colour against the list's own background, now and
// whenever the theme changes. Selected rows keep the theme's own selection colours.
void KeepRowsReadable(wxListCtrl& list);
