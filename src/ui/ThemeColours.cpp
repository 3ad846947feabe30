#include "ui/ThemeColours.h"

#include <wx/listctrl.h>

#include "core/TextContrast.h"

wxColour RowTextColour(const wxColour& background)
{
    const Rgb blue{0, 0, 255};
    const Rgb bg{background.Red(), background.Green(), background.Blue()};
    const Rgb text = ReadableOn(blue, bg);
    return wxColour(text.r, text.g, text.b);
}

namespace {

wxColour ListBackground(const wxListCtrl& list)
{
    // The colour the rows are drawn on: the list's own where one was set, otherwise
    // the theme's colour for lists.
    const wxColour own = list.GetBackgroundColour();
    return own.IsOk() ? own : wxListCtrl::GetClassDefaultAttributes().colBg;
}

}  // namespace

void KeepRowsReadable(wxListCtrl& list)
{
    list.SetTextColour(RowTextColour(ListBackground(list)));
    list.Bind(wxEVT_SYS_COLOUR_CHANGED, [&list](wxSysColourChangedEvent& event) {
        event.Skip();
        // The theme's new background is known once the toolkit has taken the change in.
        list.CallAfter([&list] {
            list.SetTextColour(RowTextColour(ListBackground(list)));
            list.Refresh();
        });
    });
}
