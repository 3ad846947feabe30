/*
 * Sizes the path column from the list's client width, once at setup and again on size events,
 * through one shared closure.
 */
#include "ui/ListColumns.h"

#include <algorithm>
#include <memory>

#include <wx/listctrl.h>

namespace {
constexpr int kNarrowestPath = 120;
}  // namespace

// With 400 wanted, 150 for status and 500 available this gives 350; with 200 available it gives
// 120, and a wanted 80 stays 80.
int PathColumnWidth(int wanted, int statusWidth, int available)
{
    return std::max(std::min(wanted, available - statusWidth), std::min(wanted, kNarrowestPath));
}

void KeepStatusInView(wxListCtrl& list, int pathColumn, int statusColumn)
{
    struct Widths {
        int wanted;  // what the column has when there is room
        int given;   // what it was given last; another width is the user's
    };
    // Shared, because the bound handler outlives this call.
    auto widths = std::make_shared<Widths>();
    widths->wanted = widths->given = list.GetColumnWidth(pathColumn);
    const auto fit = [&list, widths, pathColumn, statusColumn] {
        const int now = list.GetColumnWidth(pathColumn);
        if (now != widths->given)
            widths->wanted = now;
        widths->given =
            PathColumnWidth(widths->wanted, list.GetColumnWidth(statusColumn), list.GetClientSize().GetWidth());
        if (widths->given != now)
            list.SetColumnWidth(pathColumn, widths->given);
    };
    list.Bind(wxEVT_SIZE, [fit](wxSizeEvent& event) {
        event.Skip();
        fit();
    });
    fit();
}
