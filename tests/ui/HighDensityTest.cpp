// The frame at twice the density (GDK_SCALE=2, as the test runs): the screen shows
// the toolbar's 32 px drawings and the about box's large picture pixel for pixel,
// not the small forms enlarged.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <wx/aui/auibar.h>
#include <wx/image.h>
#include <wx/statbmp.h>

#include "FrameFixture.h"
#include "ScreenRead.h"
#include "ui/BRMFrame.h"
#include "ui/BRMListCtrl.h"
#include "ui/CommandIds.h"
#include "ui/CommandTable.h"
#include "ui/mmAboutDialog.h"

#include "ui/res/iconsmall_32.xpm"
#include "ui/res/tool_delete_item_32.xpm"
#include "ui/res/tool_move_down_32.xpm"
#include "ui/res/tool_move_up_32.xpm"
#include "ui/res/tool_preferences_32.xpm"
#include "ui/res/tool_reset_item_32.xpm"
#include "ui/res/tool_stop_upload_32.xpm"
#include "ui/res/tool_upload_directory_32.xpm"
#include "ui/res/tool_upload_files_32.xpm"
#include "ui/res/tool_upload_now_32.xpm"

namespace {

using HighDensity = FrameFixture;

// The window's part of the screen in the screen's own pixels.
wxRect PhysicalScreenRect(wxWindow* window, const wxRect& logical)
{
    const double scale = window->GetContentScaleFactor();
    const wxPoint at = window->ClientToScreen(logical.GetPosition());
    return wxRect(int(at.x * scale), int(at.y * scale), int(logical.width * scale), int(logical.height * scale));
}

// Whether `image` stands somewhere in `screen` with every opaque pixel as drawn.
bool ShowsExactly(const ScreenPart& screen, const wxImage& image)
{
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    for (int oy = 0; oy + h <= screen.height; ++oy) {
        for (int ox = 0; ox + w <= screen.width; ++ox) {
            bool all = true;
            for (int y = 0; y < h && all; ++y) {
                for (int x = 0; x < w && all; ++x) {
                    if (image.HasMask() && image.IsTransparent(x, y))
                        continue;
                    if (image.HasAlpha() && image.GetAlpha(x, y) < 255)
                        continue;
                    const Rgb seen = screen.At(ox + x, oy + y);
                    all = std::abs(seen.r - image.GetRed(x, y)) <= 2 && std::abs(seen.g - image.GetGreen(x, y)) <= 2 &&
                          std::abs(seen.b - image.GetBlue(x, y)) <= 2;
                }
            }
            if (all)
                return true;
        }
    }
    return false;
}

TEST_F(HighDensity, ToolbarAndListImagesComeInTheirLargeForms)
{
    ASSERT_EQ(m_frame->GetContentScaleFactor(), 2.0) << "the test runs at GDK_SCALE=2";
    wxAuiToolBar* bar = m_frame->GetAuiToolBar();
    m_frame->Update();
    const wxRect rect = PhysicalScreenRect(bar, wxRect(wxPoint(0, 0), bar->GetClientSize()));
    // The drawings as make_images.py made them.
    const struct {
        int id;
        const char* const* xpm;
    } tools[] = {
        {ID_UPLOAD_FILES, tool_upload_files_32_xpm}, {ID_UPLOAD_DIRECTORY, tool_upload_directory_32_xpm},
        {ID_UPLOAD_NOW, tool_upload_now_32_xpm},     {ID_STOP_UPLOAD, tool_stop_upload_32_xpm},
        {ID_MOVE_UP, tool_move_up_32_xpm},           {ID_MOVE_DOWN, tool_move_down_32_xpm},
        {ID_RESET_ITEM, tool_reset_item_32_xpm},     {ID_DELETE_ITEM, tool_delete_item_32_xpm},
        {ID_PREFERENCES, tool_preferences_32_xpm},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(FindCommand(tool.id)->tooltip);
        const wxImage large = wxBitmap(tool.xpm).ConvertToImage();
        ASSERT_EQ(large.GetWidth(), 32);
        EXPECT_TRUE(WaitFor([&] { return ShowsExactly(ReadScreen(rect), large); }))
            << "the tool does not show its 32 px drawing";
    }
    // The list's small image offers its 32 px drawing, not the 16 px one enlarged
    // (rows choose no image, so the screen shows none).
    const wxImage offered = SmallIcons().GetBitmap(wxSize(32, 32)).ConvertToImage();
    const wxImage drawn = wxBitmap(iconsmall_32_xpm).ConvertToImage();
    ASSERT_EQ(offered.GetSize(), drawn.GetSize());
    EXPECT_TRUE(std::equal(offered.GetData(), offered.GetData() + 3 * 32 * 32, drawn.GetData()));
}

TEST_F(HighDensity, TheAboutBoxShowsItsPictureAtTwiceTheSize)
{
    const std::string res = SourceDir() + "/src/ui/res/";
    wxImage large;
    ASSERT_TRUE(large.LoadFile(res + "velmor_splash_2x.png", wxBITMAP_TYPE_PNG));
    ASSERT_EQ(large.GetSize(), wxSize(400, 400));
    wxString old = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(res));
    auto* about = new mmAboutDialog(m_frame, 10000, "About Velmor Brindlemoor Uploader", wxDefaultPosition,
                                    wxSize(500, 220), wxDEFAULT_DIALOG_STYLE);
    wxSetWorkingDirectory(old);
    about->Show();
    wxStaticBitmap* picture = nullptr;
    for (wxWindow* child : about->GetChildren())
        if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child))
            picture = bitmap;
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(WaitFor([&] { return picture->IsShownOnScreen(); }));
    // The picture keeps its place in the box: 200 by 200 of the box's own units.
    EXPECT_EQ(picture->GetSize(), wxSize(200, 200));
    const wxRect rect = PhysicalScreenRect(picture, wxRect(wxPoint(0, 0), picture->GetClientSize()));
    EXPECT_TRUE(WaitFor([&] {
        const ScreenPart shown = ReadScreen(rect);
        return shown.width == 400 && ShowsExactly(shown, large);
    })) << "the picture is the 200 px one enlarged";
    about->Destroy();
}

}  // namespace
