// The frame as the screen shows it under the theme the test runs in (GTK_THEME: the
// light Adwaita, or its dark variant): the rows, the selected row and the log are
// readable, and the rows keep their blue wherever it is readable.
#include <cstdlib>
#include <string>

#include <wx/settings.h>
#include <wx/textctrl.h>

#include "FrameFixture.h"
#include "ScreenRead.h"
#include "ui/ActivityLog.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"

namespace {

using Theme = FrameFixture;

bool DarkTheme()
{
    const char* theme = std::getenv("GTK_THEME");
    return theme && std::string(theme).find(":dark") != std::string::npos;
}

std::string Text(Rgb c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

Rgb Theirs(wxSystemColour which)
{
    const wxColour c = wxSystemSettings::GetColour(which);
    return {c.Red(), c.Green(), c.Blue()};
}

// A row's Path cell on the screen, without the list's margins.
ScreenPart ReadCell(BRMListCtrl* list, long row)
{
    wxRect rect;
    if (!list->GetSubItemRect(row, 0, rect))
        return {};
    return ReadScreen(wxRect(list->ClientToScreen(rect.GetPosition()), rect.GetSize()));
}

TEST_F(Theme, RowsSelectionAndLogAreReadable)
{
    AddFiles({"Readable-Path-One.txt", "Readable-Path-Two.txt", "Readable-Path-Three.txt"});
    m_list->AddPath("/", "/no/such/Path-Missing");
    Select(1);
    m_frame->GetActivityLog().WriteLine("Log line as the theme draws it");
    m_list->SetFocus();
    m_frame->Update();

    const Rgb blue{0, 0, 255};
    ScreenPart plain;
    ScreenPart selected;
    // Drawn once the frame has settled: until then a read may find the window unpainted.
    ASSERT_TRUE(WaitFor([&] {
        plain = ReadCell(m_list, 0);
        selected = ReadCell(m_list, 1);
        return plain.width > 0 && selected.width > 0 && plain.ColoursInBand(0, plain.height) > 8 &&
               selected.ColoursInBand(0, selected.height) > 8;
    })) << "the rows were never drawn";

    const Rgb listBg = plain.MostCommon();
    const Rgb rowInk = plain.Ink(listBg, wxRect(0, 0, plain.width, plain.height));
    SCOPED_TRACE("list background " + Text(listBg) + ", row text " + Text(rowInk));
    EXPECT_GE(ContrastRatio(rowInk, listBg), kReadableContrast);
    EXPECT_EQ(DarkTheme(), RelativeLuminance(listBg) < 0.2) << "the list follows the theme";
    // Blue on the light theme exactly; a lighter blue of the same hue on the dark one.
    EXPECT_EQ(rowInk.r, rowInk.g);
    EXPECT_GT(rowInk.b, rowInk.r);
    if (DarkTheme())
        EXPECT_FALSE(plain.Holds(blue)) << "the dark theme's rows are drawn in the light theme's blue";
    else
        EXPECT_EQ(rowInk, blue);

    // The Error row's state is drawn in the rows' colour as well.
    const ScreenPart missing = ReadCell(m_list, 3);
    ASSERT_GT(missing.width, 0);
    EXPECT_GE(ContrastRatio(missing.Ink(listBg, wxRect(0, 0, missing.width, missing.height)), listBg),
              kReadableContrast);

    // The selected row in the theme's own selection colours (its pairing, readable or
    // not, is the theme's: Adwaita's light variant sets white on a middle blue).
    const Rgb selBg = selected.MostCommon();
    const Rgb selInk = selected.Ink(selBg, wxRect(0, 0, selected.width, selected.height));
    SCOPED_TRACE("selection " + Text(selBg) + ", its text " + Text(selInk));
    EXPECT_EQ(selBg, Theirs(wxSYS_COLOUR_HIGHLIGHT));
    EXPECT_EQ(selInk, Theirs(wxSYS_COLOUR_HIGHLIGHTTEXT));
    EXPECT_FALSE(selected.Holds(rowInk)) << "the selected row is drawn in the rows' colour";

    // The log: the theme's background and text.
    wxTextCtrl* log = m_frame->GetLog();
    ScreenPart logPart;
    ASSERT_TRUE(WaitFor([&] {
        logPart = ReadScreen(log->GetScreenRect());
        return logPart.width > 0 && logPart.ColoursInBand(0, logPart.height) > 8;
    })) << "the log was never drawn";
    const Rgb logBg = logPart.MostCommon();
    const Rgb logInk = logPart.Ink(logBg, wxRect(4, 4, logPart.width - 8, logPart.height - 8));
    SCOPED_TRACE("log background " + Text(logBg) + ", its text " + Text(logInk));
    EXPECT_EQ(DarkTheme(), RelativeLuminance(logBg) < 0.2) << "the log follows the theme";
    EXPECT_GE(ContrastRatio(logInk, logBg), kReadableContrast);
}

}  // namespace
