// The about box, opened by the frame's About command and looked at from inside its
// modal loop, then closed with Escape as a user would.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "FrameFixture.h"
#include "ui/BRMFrame.h"
#include "ui/DialogDriver.h"
#include "ui/mmAboutDialog.h"

namespace {

int AboutBoxesAlive()
{
    int n = 0;
    for (wxWindow* window : wxTopLevelWindows)
        n += dynamic_cast<mmAboutDialog*>(window) != nullptr;
    return n;
}

// Once the box is on screen: runs `look` on it, then presses Escape over it. A
// watchdog ends the modal loop if the box never closes.
class AboutDriver : public wxTimer {
public:
    explicit AboutDriver(std::function<void(mmAboutDialog&)> look)
        : m_look(std::move(look)), m_start(wxGetLocalTimeMillis().GetValue())
    {
        Start(50);
    }
    int looked = 0;
    bool timedOut = false;

    void Notify() override
    {
        mmAboutDialog* dialog = ShownDialog<mmAboutDialog>();
        if (dialog && dialog != m_last) {
            m_last = dialog;
            ++looked;
            m_look(*dialog);
        }
        // Escape over the box until it has gone: without a window manager, keys reach
        // the window under the pointer once it has taken the focus.
        if (dialog && ++m_ticks % 4 == 1) {
            dialog->Raise();
            dialog->SetFocus();
            wxUIActionSimulator sim;
            const wxRect r = dialog->GetScreenRect();
            sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
            sim.Char(WXK_ESCAPE);
        }
        if (wxGetLocalTimeMillis().GetValue() - m_start > 15000 && dialog && dialog->IsModal()) {
            timedOut = true;
            dialog->EndModal(wxID_ABORT);
        }
    }

private:
    std::function<void(mmAboutDialog&)> m_look;
    mmAboutDialog* m_last = nullptr;
    int m_ticks = 0;
    long long m_start;
};

struct Seen {
    std::vector<wxString> texts;
    std::vector<wxFont> fonts;
    bool pictureOk = false;
    wxSize pictureSize;
    wxSize size;
    wxSize minSize;
    wxSize sizerMin;
    wxString title;
    int id = 0;
    long style = 0;
    long extraStyle = 0;
    wxString className;
};

Seen Look(mmAboutDialog& dialog)
{
    Seen seen;
    // dynamic_cast, not the toolkit's wxDynamicCast: that one casts the pointer to the
    // class before it asks whether the window is one, undefined for every other window.
    for (wxWindow* child : dialog.GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            seen.texts.push_back(text->GetLabel());
            seen.fonts.push_back(text->GetFont());
        }
        if (auto* picture = dynamic_cast<wxStaticBitmap*>(child)) {
            seen.pictureOk = picture->GetBitmap().IsOk();
            seen.pictureSize = picture->GetBitmap().IsOk() ? picture->GetBitmap().GetSize() : wxSize();
        }
    }
    seen.size = dialog.GetSize();
    seen.minSize = dialog.GetMinSize();
    seen.sizerMin = dialog.GetSizer()->GetMinSize();
    seen.title = dialog.GetTitle();
    seen.id = dialog.GetId();
    seen.style = dialog.GetWindowStyleFlag();
    seen.extraStyle = dialog.GetExtraStyle();
    seen.className = dialog.GetClassInfo()->GetClassName();
    return seen;
}

// Runs the test from a working directory of its choosing, and back.
class InFolder {
public:
    explicit InFolder(const std::string& dir)
    {
        char* old = ::getcwd(nullptr, 0);
        m_old = old;
        free(old);
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(::chdir(m_old.c_str()), 0); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::string m_old;
};

using About = FrameFixture;

// Opens the box with the About command and returns what was seen in it.
Seen OpenAbout(BRMFrame* frame)
{
    Seen seen;
    AboutDriver driver([&](mmAboutDialog& dialog) { seen = Look(dialog); });
    wxCommandEvent command(wxEVT_MENU, wxID_ABOUT);
    frame->OnAbout(command);  // returns once the modal loop has ended
    EXPECT_EQ(driver.looked, 1);
    EXPECT_FALSE(driver.timedOut) << "Escape did not close the box";
    return seen;
}

TEST_F(About, ShowsThePictureAndEveryTextAtTheSizeItsContentsNeed)
{
    InFolder folder(SourceDir() + "/src/ui/res");
    const Seen seen = OpenAbout(m_frame);
    EXPECT_EQ(seen.className, "mmAboutDialog");
    EXPECT_EQ(seen.title, "About Velmor Brindlemoor Uploader");
    EXPECT_EQ(seen.id, 10000);
    // Caption, system menu and close box; no resize border.
    EXPECT_EQ(seen.style & ~wxTAB_TRAVERSAL, wxDEFAULT_DIALOG_STYLE);
    EXPECT_TRUE(seen.extraStyle & wxWS_EX_BLOCK_EVENTS);
    EXPECT_TRUE(seen.pictureOk);
    EXPECT_EQ(seen.pictureSize, wxSize(200, 200));
    const std::vector<wxString> texts = {
        "Version: 1.0 ", wxString::FromUTF8("Copyright \u00a9 2026 Quorvanta. All rights reserved."), "  ",
        "https://www.quorvanta.example/brindlemoor", "Powered by wxWidgets and Poco"};
    EXPECT_EQ(seen.texts, texts);
    ASSERT_EQ(seen.fonts.size(), texts.size());
    const int points[] = {10, 8};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(seen.fonts[i].GetPointSize(), points[i]) << i;
        EXPECT_EQ(seen.fonts[i].GetFamily(), wxFONTFAMILY_SWISS) << i;
        EXPECT_EQ(seen.fonts[i].GetStyle(), wxFONTSTYLE_NORMAL) << i;
        EXPECT_EQ(seen.fonts[i].GetWeight(), wxFONTWEIGHT_BOLD) << i;
        EXPECT_FALSE(seen.fonts[i].GetUnderlined()) << i;
    }
    for (size_t i = 2; i < seen.fonts.size(); ++i)
        EXPECT_EQ(seen.fonts[i], *wxNORMAL_FONT) << i;
    // The size asked for (500 by 220) gives way to what the contents need, which is
    // also the smallest the box may become.
    EXPECT_NE(seen.size, wxSize(500, 220));
    EXPECT_EQ(seen.size, seen.minSize);
    EXPECT_GE(seen.size.x, seen.sizerMin.x);
    EXPECT_GE(seen.size.y, seen.sizerMin.y);
    EXPECT_GE(seen.sizerMin.y, 200 + 4 * 5);  // the picture with both columns' borders
}

TEST_F(About, OpensWithoutItsPictureAndSaysSoInTheLog)
{
    TempDir empty("brm-about");
    InFolder folder(empty.path());
    m_frame->GetLog()->Clear();
    const Seen seen = OpenAbout(m_frame);
    EXPECT_FALSE(seen.pictureOk);
    EXPECT_EQ(seen.texts.size(), 5u);
    EXPECT_NE(m_frame->GetLog()->GetValue().Find("velmor_splash.png"), wxNOT_FOUND) << m_frame->GetLog()->GetValue();
}

TEST_F(About, EachAboutBuildsAFreshBoxAndTheOldOneGoes)
{
    InFolder folder(SourceDir() + "/src/ui/res");
    for (int round = 0; round < 2; ++round) {
        const Seen seen = OpenAbout(m_frame);
        EXPECT_EQ(seen.texts.size(), 5u) << round;
        EXPECT_TRUE(seen.pictureOk) << round;
        // Handed to the toolkit for deletion once the loop is idle.
        EXPECT_TRUE(WaitFor([] { return AboutBoxesAlive() == 0; })) << round;
    }
    EXPECT_TRUE(m_frame->IsEnabled());
}

TEST_F(About, CanBeMadeByNameAndCreatedInTwoSteps)
{
    wxObject* object = wxCreateDynamicObject("mmAboutDialog");
    auto* dialog = dynamic_cast<mmAboutDialog*>(object);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetHandle(), nullptr);  // not yet a window
    InFolder folder(SourceDir() + "/src/ui/res");
    EXPECT_TRUE(dialog->Create(m_frame, 10000, "About", wxDefaultPosition, wxSize(500, 220), wxDEFAULT_DIALOG_STYLE));
    EXPECT_NE(dialog->GetHandle(), nullptr);
    EXPECT_EQ(dialog->GetParent(), m_frame);
    dialog->Destroy();
}

}  // namespace
