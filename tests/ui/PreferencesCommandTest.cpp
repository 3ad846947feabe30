// The Preferences command on the real main frame: Ctrl+P opens the dialog
// modally; OK saves, Cancel does not.
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "ui/BRMFrame.h"
#include "ui/DialogDriver.h"
#include "ui/SettingsDialog.h"
#include "ui/SkippingPage.h"

using namespace std::chrono_literals;

namespace {

// The engine as far as the command reaches it: told of each save, starting nothing.
class SaveCountingStarter : public UploadStarter {
public:
    explicit SaveCountingStarter(int& saves) : m_saves(saves) {}
    std::unique_ptr<UploadJob> StartUpload(const std::string&, const wxString&, const std::string&,
                                           std::function<void()>) override
    {
        return nullptr;
    }
    void SettingsSaved() override { ++m_saves; }

private:
    int& m_saves;
};

}  // namespace

class PreferencesCommandTest : public WindowWithStoreTest {
protected:
    wxTopLevelWindow* MakeWindow() override
    {
        m_frame = new BRMFrame("Velmor Brindlemoor Uploader", std::make_unique<SaveCountingStarter>(m_enginesTold));
        return m_frame;
    }

    // Ctrl+P on the frame, then `act` on the dialog it opens.
    void PreferencesWith(std::function<void(SettingsDialog&)> act)
    {
        ModalDriver driver(std::move(act));
        PressKey(m_frame, 'P', wxMOD_CONTROL);
        EXPECT_TRUE(WaitFor([&] { return driver.acted && !ShownDialog<SettingsDialog>(); }, 25s));
        driver.Stop();
        EXPECT_TRUE(driver.acted) << "Ctrl+P opened no preferences dialog";
        EXPECT_FALSE(driver.timedOut) << "the dialog did not close";
    }

    BRMFrame* m_frame = nullptr;
    int m_enginesTold = 0;  // times the engine heard of a save
};

TEST_F(PreferencesCommandTest, OkSavesAndCancelDoesNot)
{
    PreferencesWith([this](SettingsDialog& dialog) {
        EXPECT_EQ(dialog.GetParent(), m_frame);
        EXPECT_TRUE(dialog.IsModal());
        dialog.GetHostText()->SetValue("saved.example");
        ClickAt(CentreOf(dialog.FindWindow(wxID_OK)));
    });
    ScopedStore::Reopen();
    EXPECT_EQ(LoadConnectionSettings().host, "saved.example");
    EXPECT_EQ(m_enginesTold, 1);  // a running upload takes the new rate limit at once
    const std::string before = ReadFile(m_store->ConfigFile());

    PreferencesWith([](SettingsDialog& dialog) {
        EXPECT_EQ(dialog.GetHostText()->GetValue(), "saved.example");
        dialog.GetHostText()->SetValue("not-saved.example");
        ClickAt(CentreOf(dialog.FindWindow(wxID_CANCEL)));
    });
    EXPECT_EQ(ReadFile(m_store->ConfigFile()), before);
    EXPECT_EQ(m_enginesTold, 1);
}

namespace {

// Answers the message boxes the command shows, and lets the preferences dialog through.
class MessageBoxes : public wxModalDialogHook {
public:
    MessageBoxes() { Register(); }
    ~MessageBoxes() override { Unregister(); }

    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!box)
            return wxID_NONE;
        titles.push_back(box->GetTitle());
        messages.push_back(box->GetMessage());
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

    std::vector<wxString> titles;
    std::vector<wxString> messages;
};

}  // namespace

TEST_F(PreferencesCommandTest, ASaveThatFailsIsToldAtOnceAndTheValuesStayInUse)
{
    std::filesystem::create_directories(m_store->ConfigFile());  // the file is a folder
    MessageBoxes boxes;
    PreferencesWith([](SettingsDialog& dialog) {
        dialog.GetHostText()->SetValue("kept.example");
        ClickAt(CentreOf(dialog.FindWindow(wxID_OK)));
    });
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.titles[0], "Settings not saved");
    EXPECT_EQ(boxes.messages[0], "The settings could not be saved to " + m_store->ConfigFile() +
                                     ".\n\nReason: It is a folder.\n\n"
                                     "They are used until the program ends, but they are not kept.");
    const std::string log = m_frame->GetLog()->GetValue().utf8_string();
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[\d\d:\d\d:\d\d\]: Unable to save settings to )" +
                                                 m_store->ConfigFile() + R"(\. Reason: It is a folder\n)")))
        << log;
    EXPECT_EQ(LoadConnectionSettings().host, "kept.example");
    EXPECT_EQ(m_enginesTold, 1);  // not kept, but in use
    EXPECT_TRUE(std::filesystem::is_directory(m_store->ConfigFile()));

    // Cancel saves nothing, and says nothing.
    PreferencesWith([](SettingsDialog& dialog) { ClickAt(CentreOf(dialog.FindWindow(wxID_CANCEL))); });
    EXPECT_EQ(boxes.messages.size(), 1u);
}

// Forget pressed and OK: the frame asks for what was uploaded to be forgotten, once;
// with Cancel it does not ask.
TEST_F(PreferencesCommandTest, ForgetWithOkAsksForTheLedgerToBeClearedAndCancelDoesNot)
{
    int forgotten = 0;
    m_frame->SetForgetSentHandler([&] { ++forgotten; });
    for (const int button : {wxID_CANCEL, wxID_OK}) {
        PreferencesWith([button](SettingsDialog& dialog) {
            wxWindow* forget = dialog.GetSkippingPage()->GetForgetButton();
            dialog.GetBookCtrl()->SetSelection(5);
            ASSERT_TRUE(WaitFor([&] { return forget->IsShownOnScreen(); }));
            ClickAt(CentreOf(forget));
            ASSERT_TRUE(WaitFor([&] { return !forget->IsEnabled(); }));
            ClickAt(CentreOf(dialog.FindWindow(button)));
        });
        EXPECT_EQ(forgotten, button == wxID_OK ? 1 : 0);
    }
}
