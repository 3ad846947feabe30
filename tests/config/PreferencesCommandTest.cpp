// The Preferences command on the real main frame: Ctrl+P opens the dialog
// modally; OK saves, Cancel does not.
#include <chrono>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/textctrl.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "config/DialogDriver.h"
#include "ui/SettingsDialog.h"
#include "ui/BRMFrame.h"

using namespace std::chrono_literals;

// Gives each test its own store and a real main frame. The store comes first, so settings read
// while the frame is built come from the temporary folder, and it goes last.
class PreferencesCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxTheApp->SetVendorName("Quorvanta");
        wxTheApp->SetAppName("Brindlemoor");
        PrepareConfigStore();
        m_store = std::make_unique<ScopedStore>();
        m_frame = new BRMFrame("Velmor Brindlemoor Uploader");
        m_frame->Show(true);
        m_frame->Raise();
        ASSERT_TRUE(WaitFor([&] { return m_frame->IsShownOnScreen(); }));
    }
    void TearDown() override
    {
        m_frame->Destroy();
        // Destroy() defers deleting a top-level window, so events must run until the list is
        // empty, for up to 2 s, before the store goes.
        WaitFor([] { return wxTopLevelWindows.empty(); }, 2000ms);
        m_store.reset();
    }

    // Ctrl+P on the frame, then `act` on the dialog it opens.
    void PreferencesWith(std::function<void(SettingsDialog&)> act)
    {
        // Made before the key press, because the modal dialog runs its own event loop and `act`
        // has to run inside it.
        ModalDriver driver(std::move(act));
        PressKey(m_frame, 'P', wxMOD_CONTROL);
        // No dialog is shown before the key is handled either; `acted` tells closed from not yet
        // opened.
        EXPECT_TRUE(WaitFor([&] { return driver.acted && !ShownDialog(); }, 25s));
        driver.Stop();
        EXPECT_TRUE(driver.acted) << "Ctrl+P opened no preferences dialog";
        EXPECT_FALSE(driver.timedOut) << "the dialog did not close";
    }

    // Held by pointer so TearDown can end it after the frame, which the toolkit deletes.
    std::unique_ptr<ScopedStore> m_store;
    BRMFrame* m_frame = nullptr;
};

TEST_F(PreferencesCommandTest, OkSavesAndCancelDoesNot)
{
    PreferencesWith([this](SettingsDialog& dialog) {
        EXPECT_EQ(dialog.GetParent(), m_frame);
        EXPECT_TRUE(dialog.IsModal());
        dialog.GetHostText()->SetValue("saved.example");
        ClickAt(CentreOf(dialog.FindWindow(wxID_OK)));
    });
    // Forces the load to come from the file, not from values still in memory.
    ScopedStore::Reopen();
    EXPECT_EQ(LoadConnectionSettings().host, "saved.example");
    const std::string before = ReadFile(m_store->ConfigFile());

    PreferencesWith([](SettingsDialog& dialog) {
        // A new dialog starts from the saved host, so Cancel has a known value to keep.
        EXPECT_EQ(dialog.GetHostText()->GetValue(), "saved.example");
        dialog.GetHostText()->SetValue("not-saved.example");
        ClickAt(CentreOf(dialog.FindWindow(wxID_CANCEL)));
    });
    EXPECT_EQ(ReadFile(m_store->ConfigFile()), before);
}
