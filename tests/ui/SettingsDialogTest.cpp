// The preferences dialog under Xvfb, driven with simulated keys and clicks; the
// store behind it is a temporary XDG layout and the keyring a real one.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "config/PasswordProtection.h"
#include "config/RunSettings.h"
#include "ui/DialogDriver.h"
#include "ui/SettingsDialog.h"
#include "ui/SkippingPage.h"
#include "ui/WatchPage.h"
#include "config/WatchSettings.h"
#include <wx/listbox.h>

namespace {

using namespace std::chrono_literals;

// Puts a plain wxFrame where the program has its main window, so that only the dialog and the
// store are under test. A test either drives the dialog modally with RunWith, or looks at it with
// OpenModeless.
class DialogTest : public WindowWithStoreTest {
protected:
    wxTopLevelWindow* MakeWindow() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(20, 20), wxSize(700, 500));
        return m_frame;
    }

    // The Preferences command's own path, with `act` applied to the dialog; `forget`
    // takes what the command says of the Forget button.
    void RunWith(std::function<void(SettingsDialog&)> act, bool* forget = nullptr)
    {
        // Given `act` before RunPreferences is called, because that call does not return until the
        // dialog has ended; the action has to run from within its modal loop.
        ModalDriver driver(std::move(act));
        RunPreferences(m_frame, forget);
        driver.Stop();
        // Without this check a dialog that never appeared would pass unnoticed, as none of the
        // expectations inside `act` would have run.
        EXPECT_TRUE(driver.acted);
        EXPECT_FALSE(driver.timedOut) << "the dialog did not close";
    }

    // A simulated click, so that the button's own handling runs. It has the signature of an
    // action, so a test with nothing else to do passes it to RunWith as it is.
    static void PressOk(SettingsDialog& dialog) { ClickAt(CentreOf(dialog.FindWindow(wxID_OK))); }

    // A dialog shown without a modal loop, to look at and type into.
    SettingsDialog* OpenModeless()
    {
        // Each test that opens a dialog this way ends it with Destroy(); there is no modal loop
        // whose end would do so.
        auto* dialog = new SettingsDialog(m_frame);
        dialog->Show();
        EXPECT_TRUE(WaitFor([&] { return dialog->IsShownOnScreen(); }));
        return dialog;
    }

    wxFrame* m_frame = nullptr;
};

// Each value differs from the one an empty store gives, so a field that was not filled from the
// store shows up as a mismatch. Mode 1 is the second choice of the radio box, HTTPS.
ConnectionSettings Stored()
{
    ConnectionSettings s;
    s.host = "files.example.org";
    s.port = 8443;
    s.commMode = 1;
    s.user = "zoe";
    s.password = "dialog-secret";
    s.share = "docs";
    return s;
}

}  // namespace

// Nothing is stored beforehand, so what the fields show are the defaults. The page order checked
// here is also what the other tests rely on when they select pages by number, such as 2 for
// Transfer and 5 for Skipping.
TEST_F(DialogTest, EmptyStoreOpensOnNetworkWithTheDefaults)
{
    SettingsDialog* dialog = OpenModeless();
    EXPECT_EQ(dialog->GetTitle(), "Preferences");
    wxBookCtrlBase* book = dialog->GetBookCtrl();
    ASSERT_EQ(book->GetPageCount(), 7u);
    EXPECT_EQ(book->GetPageText(0), "Network");
    EXPECT_EQ(book->GetPageText(1), "User");
    EXPECT_EQ(book->GetPageText(2), "Transfer");
    EXPECT_EQ(book->GetPageText(3), "Desktop");
    EXPECT_EQ(book->GetPageText(4), "Queue");
    EXPECT_EQ(book->GetPageText(5), "Skipping");
    EXPECT_EQ(book->GetPageText(6), "Watched folders");
    EXPECT_EQ(dialog->GetSkippingPage()->GetSkipSentCheck()->GetLabel(), "Skip files already uploaded unchanged");
    EXPECT_FALSE(dialog->GetSkippingPage()->GetSkipSentCheck()->GetValue());
    EXPECT_EQ(dialog->GetSkippingPage()->GetExcludeText()->GetValue(), "");
    EXPECT_EQ(dialog->GetKeepListCheck()->GetLabel(), "Keep the upload list when the program closes");
    EXPECT_FALSE(dialog->GetKeepListCheck()->GetValue());
    EXPECT_EQ(book->GetSelection(), 0);
    EXPECT_EQ(book->GetImageList(), nullptr);

    // These two controls can be found by fixed window ids as well as through the getters, and both
    // ways must lead to the same object.
    EXPECT_EQ(dialog->FindWindow(104), dialog->GetModeRadio());
    EXPECT_EQ(dialog->FindWindow(106), dialog->GetPortSpin());
    EXPECT_NE(dialog->FindWindow(wxID_OK), nullptr);
    EXPECT_NE(dialog->FindWindow(wxID_CANCEL), nullptr);
    EXPECT_EQ(dialog->FindWindow(wxID_HELP), nullptr);

    EXPECT_EQ(dialog->GetModeRadio()->GetCount(), 2u);
    // The toolkit keeps the mnemonic apart from the text it gives back.
    EXPECT_EQ(wxStripMenuCodes(dialog->GetModeRadio()->GetString(0)), "HTTP");
    EXPECT_EQ(wxStripMenuCodes(dialog->GetModeRadio()->GetString(1)), "HTTPS");
    EXPECT_EQ(dialog->GetModeRadio()->GetSelection(), 0);
    EXPECT_EQ(dialog->GetHostText()->GetValue(), "127.0.0.1");
    EXPECT_EQ(dialog->GetPortSpin()->GetValue(), 10001);
    // The control's range starts at 0 although the note for stored ports calls only 1-65535 valid:
    // an emptied field is read as 0.
    EXPECT_EQ(dialog->GetPortSpin()->GetMin(), 0);
    EXPECT_EQ(dialog->GetPortSpin()->GetMax(), 65535);
    EXPECT_EQ(dialog->GetUserText()->GetValue(), "");
    EXPECT_EQ(dialog->GetPasswordText()->GetValue(), "");
    EXPECT_EQ(dialog->GetShareText()->GetValue(), "");
    EXPECT_TRUE(dialog->GetPasswordText()->HasFlag(wxTE_PASSWORD));
    // The counter-check: it shows that the flag tells a masked field from an ordinary one.
    EXPECT_FALSE(dialog->GetHostText()->HasFlag(wxTE_PASSWORD));
    dialog->Destroy();
    // Opening read the store and wrote nothing.
    ScopedStore::Reopen();
    EXPECT_FALSE(Exists(m_store->ConfigFile()));
}

TEST_F(DialogTest, StoredValuesFillTheFieldsAndThePasswordIsMasked)
{
    SaveConnectionSettings(Stored());
    SettingsDialog* dialog = OpenModeless();
    EXPECT_EQ(dialog->GetModeRadio()->GetSelection(), 1);
    EXPECT_EQ(dialog->GetHostText()->GetValue(), "files.example.org");
    EXPECT_EQ(dialog->GetPortSpin()->GetValue(), 8443);
    // The number and the text are separate checks, since the two can part: a stored port that is
    // not valid leaves the text empty, while GetValue still has to return some number.
    EXPECT_EQ(dialog->GetPortSpin()->GetTextValue(), "8443");
    EXPECT_EQ(dialog->GetUserText()->GetValue(), "zoe");
    EXPECT_EQ(dialog->GetPasswordText()->GetValue(), "dialog-secret");
    EXPECT_TRUE(dialog->GetPasswordText()->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(dialog->GetShareText()->GetValue(), "docs");
    dialog->Destroy();
}

TEST_F(DialogTest, OkWithoutChangesWritesAllSixDefaults)
{
    RunWith(PressOk);
    ASSERT_TRUE(Exists(m_store->ConfigFile()));
    // The running store can hold values that never reached the file, as after a save that failed.
    // Reopening it first makes the checks read what was really written.
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Network/HTTPS"), "0");
    EXPECT_EQ(RawValue("/Network/Host"), "127.0.0.1");
    EXPECT_EQ(RawValue("/Network/Port"), "10001");
    // A key that is not in the file reads as "<missing>", so these three lines also show that the
    // keys were written although the user typed nothing.
    EXPECT_EQ(RawValue("/User/User"), "");
    EXPECT_EQ(RawValue("/User/Password"), "");
    EXPECT_EQ(RawValue("/User/Share"), "");
}

TEST_F(DialogTest, TheQueuePageTicksKeepListAndOnlyOkSavesIt)
{
    // The page has to be selected and on screen first, because the click goes to a place on the
    // screen. The last wait compares the tick with the store, which keeps the old value until OK:
    // a difference means that the click has arrived. That works for ticking and unticking alike,
    // as the dialog opens on the stored value.
    const auto clickKeepList = [](SettingsDialog& dialog) {
        dialog.GetBookCtrl()->SetSelection(4);
        WaitFor([&] { return dialog.GetKeepListCheck()->IsShownOnScreen(); });
        ClickAt(CentreOf(dialog.GetKeepListCheck()));
        WaitFor([&] { return dialog.GetKeepListCheck()->GetValue() != LoadQueueSettings().keepList; });
    };
    RunWith([&](SettingsDialog& dialog) {
        clickKeepList(dialog);
        PressOk(dialog);
    });
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Queue/KeepList"), "1");
    EXPECT_TRUE(LoadQueueSettings().keepList);
    // Shown ticked next time; untick and cancel: nothing changes.
    RunWith([&](SettingsDialog& dialog) {
        EXPECT_TRUE(dialog.GetKeepListCheck()->GetValue());
        clickKeepList(dialog);
        // Ends the modal loop with Cancel's result directly, without a click; the test of Cancel,
        // Escape and the close box covers the ways a user has.
        dialog.EndModal(wxID_CANCEL);
    });
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Queue/KeepList"), "1");
    // The box opens ticked again, so one click takes it to 0. Had the cancelled run saved its
    // untick, this click would tick the box and store 1 instead.
    RunWith([&](SettingsDialog& dialog) {
        clickKeepList(dialog);
        PressOk(dialog);
    });
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Queue/KeepList"), "0");
    EXPECT_FALSE(LoadQueueSettings().keepList);
}

TEST_F(DialogTest, OkSavesTheFieldsAsTheyStand)
{
    SaveConnectionSettings(Stored());
    RunWith([](SettingsDialog& dialog) {
        // Blanks around host and share are part of the values.
        dialog.GetHostText()->SetValue("  spaced.example  ");
        dialog.GetShareText()->SetValue(" share ");
        dialog.GetPasswordText()->SetValue("changed-secret");
        PressOk(dialog);
    });
    ScopedStore::Reopen();
    const ConnectionSettings s = LoadConnectionSettings();
    EXPECT_EQ(s.host, "  spaced.example  ");
    EXPECT_EQ(s.share, " share ");
    EXPECT_EQ(s.password, "changed-secret");
    // The fields left alone keep their stored values, though OK saves them along with the edited
    // ones.
    EXPECT_EQ(s.user, "zoe");
    EXPECT_EQ(s.port, 8443);
    EXPECT_EQ(s.commMode, 1);
    // The new password was read back above, yet its plain text may stand in no file under the
    // store's root.
    EXPECT_FALSE(AnyFileContains(m_store->Root(), "changed-secret"));
}

TEST_F(DialogTest, ClickedModeIsStoredAndOddModesAreRewrittenAsHttp)
{
    const struct {
        const char* stored;
        int click;  // choice clicked before OK, or -1 for none
        const char* saved;
    } cases[] = {
        {"0", 1, "1"},   // "&HTTPS" stores 1
        {"1", 0, "0"},   // "&HTTP" stores 0
        {"2", -1, "0"},  // shown as HTTP, rewritten as 0
        {"-1", -1, "0"},
    };
    for (const auto& c : cases) {
        // Written as raw text, so that the file can hold modes the radio box has no choice for,
        // such as 2 and -1.
        m_store->WriteConfig(std::string("[Network]\nHTTPS=") + c.stored + "\n");
        // No selection a radio box reports: its choices count from 0 and "none" is -1. If the
        // action never ran, the comparison below would fail for each case.
        int shown = -2;
        RunWith([&](SettingsDialog& dialog) {
            shown = dialog.GetModeRadio()->GetSelection();
            if (c.click >= 0) {
                const wxPoint at = PointOfChoice(dialog.GetModeRadio(), c.click);
                // Records the failure without leaving the action, so that PressOk is still reached
                // and the dialog can end.
                if (at == wxDefaultPosition)
                    ADD_FAILURE() << "no point of the radio box hits choice " << c.click;
                ClickAt(at);
                // The click has to take effect before OK reads the selection, or the old mode
                // would be saved.
                WaitFor([&] { return dialog.GetModeRadio()->GetSelection() == c.click; });
            }
            PressOk(dialog);
        });
        // One side is made a std::string so that characters are compared; two plain C strings
        // would be compared by address. For the stored "2" and "-1" this expects choice 0, HTTP.
        EXPECT_EQ(shown, c.stored == std::string("1") ? 1 : 0) << c.stored;
        ScopedStore::Reopen();
        EXPECT_EQ(RawValue("/Network/HTTPS"), c.saved) << "stored " << c.stored;
    }
}

TEST_F(DialogTest, CancelEscapeAndCloseWriteNothing)
{
    // Each way out is a function applied to a dialog that has already been edited, so the same
    // edits are tried against all three.
    const struct {
        const char* how;
        std::function<void(SettingsDialog&)> end;
    } ways[] = {
        {"Cancel", [](SettingsDialog& d) { ClickAt(CentreOf(d.FindWindow(wxID_CANCEL))); }},
        {"Escape", [](SettingsDialog& d) { PressKey(&d, WXK_ESCAPE); }},
        // What the toolkit does when the close box is pressed.
        {"close box", [](SettingsDialog& d) { d.Close(); }},
    };
    SaveConnectionSettings(Stored());
    ScopedStore::Reopen();
    // Kept as the bytes of the whole file, so a key added or rewritten anywhere in it would be
    // noticed, not just a change to the edited fields.
    const std::string before = ReadFile(m_store->ConfigFile());
    for (const auto& way : ways) {
        RunWith([&](SettingsDialog& dialog) {
            dialog.GetHostText()->SetValue("edited.example");
            dialog.GetPortSpin()->SetValue(1);
            dialog.GetPasswordText()->SetValue("edited-secret");
            way.end(dialog);
        });
        EXPECT_EQ(ReadFile(m_store->ConfigFile()), before) << way.how;
        // The next opening shows the stored values again.
        EXPECT_EQ(LoadConnectionSettings().host, "files.example.org") << way.how;
    }
}

TEST_F(DialogTest, PortArrowsStopAtTheBounds)
{
    SettingsDialog* dialog = OpenModeless();
    wxSpinCtrl* spin = dialog->GetPortSpin();
    // The arrow keys go to the control with the focus, and it is the port field they have to
    // reach.
    spin->SetFocus();
    // Up then Down from the top ends one below it only if Up stopped at 65535.
    spin->SetValue(65535);
    PressKey(dialog, WXK_UP);
    PressKey(dialog, WXK_DOWN);
    // The keys are handled later by the event loop, hence the wait. Had Up gone on to 65536, Down
    // would only have brought the value back to 65535, and the wait would run out.
    EXPECT_TRUE(WaitFor([&] { return spin->GetValue() != 65535; }));
    EXPECT_EQ(spin->GetValue(), 65534);
    // The same at the other end: Down has to stay at 0 for Up to end on 1. Had Down reached -1, Up
    // would end on 0.
    spin->SetValue(0);
    PressKey(dialog, WXK_DOWN);
    PressKey(dialog, WXK_UP);
    EXPECT_TRUE(WaitFor([&] { return spin->GetValue() != 0; }));
    EXPECT_EQ(spin->GetValue(), 1);
    dialog->Destroy();
}

TEST_F(DialogTest, TypedPortTextIsSavedAsAValueInRange)
{
    const struct {
        const char* typed;
        int saved;
    } cases[] = {
        {"123", 123}, {"70000", 65535},  // beyond the top: the top
        {"4a2", 42},                     // letters are refused as they are typed
        {" 77 ", 77},                    // blanks around a number
        {"-5", 0},                       // below the bottom: the bottom
        {"abc", 0},                      // nothing but letters leaves the field empty, read as 0
        {"", 0},
    };
    for (const auto& c : cases) {
        // Each case starts from the stored port 8443, which none of them expects, so a typed text
        // that was ignored cannot pass for a saved one.
        SaveConnectionSettings(Stored());
        RunWith([&](SettingsDialog& dialog) {
            wxSpinCtrl* spin = dialog.GetPortSpin();
            spin->SetFocus();
            // For a text entry -1, -1 means the whole text, so the Delete below empties the field
            // and the typed characters stand alone. Without it "123" would be added to 8443.
            spin->SetSelection(-1, -1);
            wxUIActionSimulator sim;
            sim.MouseMove(CentreOf(&dialog));
            sim.Char(WXK_DELETE);
            // For the empty case nothing is typed, and OK meets the field as Delete left it.
            if (*c.typed)
                sim.Text(c.typed);
            PressOk(dialog);
        });
        ScopedStore::Reopen();
        EXPECT_EQ(LoadConnectionSettings().port, c.saved) << c.typed;
    }
}

// A stored port no connection can use is shown as such, not as the number the control
// would bring it to; OK with the field left alone keeps it, even when the focus has
// passed through the field on the way to OK.
TEST_F(DialogTest, StoredPortsThatAreNotValidAreShownAndKept)
{
    // The rows cover both sides of each bound: 0 and 65536 are not valid, 1 and 65535 are. A
    // number out of range is kept as it was, whereas a text that is no number is replaced by the
    // default on OK.
    const struct {
        const char* stored;
        const char* shown;  // the field's text
        const char* note;   // "" for no note
        const char* saved;  // "/Network/Port" after OK
    } cases[] = {
        {"0", "", "Stored port 0 is not valid (1-65535)", "0"},
        {"-5", "", "Stored port -5 is not valid (1-65535)", "-5"},
        {"65536", "", "Stored port 65536 is not valid (1-65535)", "65536"},
        {"108239", "", "Stored port 108239 is not valid (1-65535)", "108239"},
        {"-22833", "", "Stored port -22833 is not valid (1-65535)", "-22833"},
        {"1", "1", "", "1"},
        {"65535", "65535", "", "65535"},
        {"abc", "10001", "", "10001"},  // not a number: the default, which is what is used
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        m_store->WriteConfig(std::string("[Network]\nPort=") + c.stored + "\n");
        // Copied out while the dialog is open; by the time the expectations below run, it has
        // ended.
        wxString shown, note;
        bool noteOnScreen = false;
        RunWith([&](SettingsDialog& dialog) {
            shown = dialog.GetPortSpin()->GetTextValue();
            // There is a label only when the stored port is not valid. For a port such as 65535
            // the pointer is null, and `note` and `noteOnScreen` keep their starting values.
            if (wxStaticText* label = dialog.GetPortNote()) {
                note = label->GetLabel();
                noteOnScreen = label->IsShownOnScreen();
            }
            // Gives the field the focus, which the click on OK then takes away. That is the moment
            // a spin control may bring its text into range, and it must not turn the stored 108239
            // into 65535 or 0.
            dialog.GetPortSpin()->SetFocus();
            EXPECT_TRUE(WaitFor([&] { return dialog.GetPortSpin()->HasFocus(); }, 2000ms));
            PressOk(dialog);
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(note, c.note);
        // True exactly for the rows that expect a note, judged by whether its text has a first
        // character.
        EXPECT_EQ(noteOnScreen, *c.note != '\0');
        ScopedStore::Reopen();
        EXPECT_EQ(RawValue("/Network/Port"), c.saved);
    }
}

TEST_F(DialogTest, APortTypedOverOneThatIsNotValidIsSaved)
{
    m_store->WriteConfig("[Network]\nPort=108239\n");
    RunWith([](SettingsDialog& dialog) {
        wxSpinCtrl* spin = dialog.GetPortSpin();
        spin->SetFocus();
        wxUIActionSimulator sim;
        sim.MouseMove(CentreOf(&dialog));
        // Nothing is deleted first: a stored port that is not valid leaves the field empty, so the
        // typed digits are the whole number.
        sim.Text("8080");
        PressOk(dialog);
    });
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Network/Port"), "8080");
    SettingsDialog* dialog = OpenModeless();
    EXPECT_EQ(dialog->GetPortSpin()->GetTextValue(), "8080");
    // With 8080 stored the port is valid, so the next dialog has no note at all, not just a hidden
    // one.
    EXPECT_EQ(dialog->GetPortNote(), nullptr);
    dialog->Destroy();
}

TEST_F(DialogTest, TransferAndDesktopPagesShowTheStoredValues)
{
    // The last row holds numbers out of range: 20 files are brought down to the top of the field,
    // 8, and a rate of -4 counts as no limit, so the tick is off and the number beside it is the
    // default 1024.
    const struct {
        const char* file;  // "" for an empty store
        int files;
        bool limited;
        int rate;  // the number beside the tick
        bool notify;
    } cases[] = {
        {"", 1, false, 1024, true},  // the defaults: no limit, a number ready for when it is ticked
        {"[Transfer]\nFilesAtOnce=6\nMaxRateKiBs=300\n[Desktop]\nNotify=0\n", 6, true, 300, false},
        {"[Transfer]\nFilesAtOnce=20\nMaxRateKiBs=-4\n", 8, false, 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        m_store->WriteConfig(c.file);
        SettingsDialog* dialog = OpenModeless();
        EXPECT_EQ(dialog->GetFilesAtOnceSpin()->GetValue(), c.files);
        EXPECT_EQ(dialog->GetFilesAtOnceSpin()->GetMin(), 1);
        EXPECT_EQ(dialog->GetFilesAtOnceSpin()->GetMax(), 8);
        EXPECT_EQ(dialog->GetRateLimitCheck()->GetValue(), c.limited);
        // The number can be edited only while the limit is ticked, and this must hold from the
        // moment the dialog opens, before any click.
        EXPECT_EQ(dialog->GetRateLimitSpin()->IsEnabled(), c.limited);
        EXPECT_EQ(dialog->GetRateLimitSpin()->GetValue(), c.rate);
        EXPECT_EQ(dialog->GetNotifyCheck()->GetValue(), c.notify);
        EXPECT_EQ(wxStripMenuCodes(dialog->GetNotifyCheck()->GetLabel()), "Tell me when a long upload ends");
        EXPECT_EQ(wxStripMenuCodes(dialog->GetRateLimitCheck()->GetLabel()), "Limit the upload rate to");
        dialog->Destroy();
    }
}

TEST_F(DialogTest, TickingTheLimitByClickEnablesItsNumberAndOkSavesEverythingAtOnce)
{
    SaveConnectionSettings(Stored());
    RunWith([](SettingsDialog& dialog) {
        dialog.GetBookCtrl()->SetSelection(2);
        wxCheckBox* tick = dialog.GetRateLimitCheck();
        EXPECT_TRUE(WaitFor([&] { return tick->IsShownOnScreen(); }));
        // A click, not SetValue: setting a wxCheckBox from code sends no event, so the handler
        // that enables the number would not run.
        ClickAt(CentreOf(tick));
        EXPECT_TRUE(WaitFor([&] { return dialog.GetRateLimitSpin()->IsEnabled(); }));
        dialog.GetRateLimitSpin()->SetValue(256);
        dialog.GetFilesAtOnceSpin()->SetValue(4);
        dialog.GetNotifyCheck()->SetValue(false);
        dialog.GetHostText()->SetValue("other.example");
        PressOk(dialog);
    });
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Transfer/FilesAtOnce"), "4");
    EXPECT_EQ(RawValue("/Transfer/MaxRateKiBs"), "256");
    EXPECT_EQ(RawValue("/Desktop/Notify"), "0");
    EXPECT_EQ(RawValue("/Network/Host"), "other.example");
    // The save covers all pages at once, and the password, which nobody touched, must come through
    // it.
    EXPECT_EQ(LoadConnectionSettings().password, "dialog-secret");
}

TEST_F(DialogTest, AnUntickedLimitIsSavedAsNoLimitAndCancelKeepsTheStoredOnes)
{
    m_store->WriteConfig("[Transfer]\nFilesAtOnce=2\nMaxRateKiBs=500\n[Desktop]\nNotify=1\n");
    const std::string before = ReadFile(m_store->ConfigFile());
    RunWith([](SettingsDialog& dialog) {
        // All three values differ from the stored ones, so a Cancel that saved any of them would
        // change the file.
        dialog.GetFilesAtOnceSpin()->SetValue(7);
        dialog.GetRateLimitCheck()->SetValue(false);
        dialog.GetNotifyCheck()->SetValue(false);
        ClickAt(CentreOf(dialog.FindWindow(wxID_CANCEL)));
    });
    EXPECT_EQ(ReadFile(m_store->ConfigFile()), before);

    RunWith([](SettingsDialog& dialog) {
        dialog.GetRateLimitCheck()->SetValue(false);  // the number beside it stays 500
        PressOk(dialog);
    });
    ScopedStore::Reopen();
    // The tick decides, not the number: 500 still stands in the field, but no limit is stored as
    // 0.
    EXPECT_EQ(RawValue("/Transfer/MaxRateKiBs"), "0");
    EXPECT_EQ(RawValue("/Transfer/FilesAtOnce"), "2");
    EXPECT_EQ(RawValue("/Desktop/Notify"), "1");
}

// The Skipping page: the stored values shown, the common patterns added with a click
// (once), a pattern that cannot be used refused with a line under the field and OK
// kept from closing, and what is typed saved byte for byte once it can be used.
TEST_F(DialogTest, TheSkippingPageRefusesAPatternThatCannotBeUsedAndSavesTheOthersAsTyped)
{
    m_store->WriteConfig("[Transfer]\nSkipSent=1\nExclude=*.tmp\n");
    // The stored *.tmp comes first and the button appends the others after it, separated by
    // blanks. As *.tmp is one of the common patterns itself, the first click already shows that it
    // is not doubled.
    const std::string common = "*.tmp Thumbs.db .DS_Store *.part *.crdownload ~$* .~lock.*#";
    RunWith([&](SettingsDialog& dialog) {
        SkippingPage* page = dialog.GetSkippingPage();
        EXPECT_TRUE(page->GetSkipSentCheck()->GetValue());
        EXPECT_EQ(page->GetExcludeText()->GetValue(), "*.tmp");
        EXPECT_FALSE(page->GetExcludeNote()->IsShown());
        dialog.GetBookCtrl()->SetSelection(5);
        ASSERT_TRUE(WaitFor([&] { return page->GetCommonButton()->IsShownOnScreen(); }));
        ClickAt(CentreOf(page->GetCommonButton()));
        ASSERT_TRUE(WaitFor([&] { return page->GetExcludeText()->GetValue() == common; }))
            << page->GetExcludeText()->GetValue();
        ClickAt(CentreOf(page->GetCommonButton()));  // those there already are not added twice
        // This wait is meant to run out: that nothing changes can only be seen by giving the
        // second click some time to do harm.
        EXPECT_FALSE(WaitFor([&] { return page->GetExcludeText()->GetValue() != common; }, 500ms));

        // SetValue on a text field sends the text event, so the note is up to date when the call
        // returns and no wait is needed. The message names only "[abc", so the semicolon has ended
        // the pattern before it.
        page->GetExcludeText()->SetValue(common + "; [abc");
        EXPECT_TRUE(page->GetExcludeNote()->IsShown());
        EXPECT_EQ(page->GetExcludeNote()->GetLabel(), "The pattern \"[abc\" has a \"[\" that is never closed.");
        // OK from another page: refused, and the page with the line is shown.
        dialog.GetBookCtrl()->SetSelection(0);
        PressOk(dialog);
        EXPECT_TRUE(WaitFor([&] { return dialog.GetBookCtrl()->GetSelection() == 5; }));
        // The refused OK leaves the modal loop running, so the action can go on with the same
        // dialog, correct the pattern and press OK again.
        EXPECT_TRUE(dialog.IsShown());

        page->GetExcludeText()->SetValue(common + "; [abc]");
        EXPECT_FALSE(page->GetExcludeNote()->IsShown());
        // The box can be clicked without selecting its page, because the refused OK has brought
        // that page to the front.
        ClickAt(CentreOf(page->GetSkipSentCheck()));
        ASSERT_TRUE(WaitFor([&] { return !page->GetSkipSentCheck()->GetValue(); }));
        PressOk(dialog);
    });
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Transfer/SkipSent"), "0");
    EXPECT_FALSE(LoadTransferSettings().skipSent);
    // The semicolon and the blanks come back as typed; the text is not rebuilt from the patterns
    // found in it.
    EXPECT_EQ(LoadTransferSettings().exclude, wxString::FromUTF8(common + "; [abc]"));
}

// Forget is only a wish until OK: Cancel forgets nothing.
TEST_F(DialogTest, ForgetIsAskedForOnlyWhenTheDialogEndsWithOk)
{
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        // Starts as the opposite of what is expected, so RunPreferences has to write it in both
        // cases. Left untouched, it would be true after Cancel and false after OK.
        bool forget = !ok;
        RunWith(
            [&](SettingsDialog& dialog) {
                SkippingPage* page = dialog.GetSkippingPage();
                dialog.GetBookCtrl()->SetSelection(5);
                ASSERT_TRUE(WaitFor([&] { return page->GetForgetButton()->IsShownOnScreen(); }));
                EXPECT_FALSE(page->GetForgetNote()->IsShown());
                ClickAt(CentreOf(page->GetForgetButton()));
                ASSERT_TRUE(WaitFor([&] { return page->ForgetAsked(); }));
                EXPECT_TRUE(page->GetForgetNote()->IsShown());
                // Once pressed the button is disabled, so the wish cannot be made twice in one
                // dialog.
                EXPECT_FALSE(page->GetForgetButton()->IsEnabled());
                ClickAt(CentreOf(dialog.FindWindow(ok ? wxID_OK : wxID_CANCEL)));
            },
            &forget);
        EXPECT_EQ(forget, ok);
    }
}

// The Watched folders page: the stored folders shown, Add through the chooser (a folder
// inside a watched one, the same one twice and one that is not there refused with the
// line saying why, nothing added), Remove, the settle time; OK saves [Watch] whole.
TEST_F(DialogTest, TheWatchedFoldersPageRefusesWhatMayNotJoinAndOkSavesTheRest)
{
    TempDir tmp;
    // Creating photos/2009 creates photos as well, which is the folder watched below; 2009 is then
    // the one inside it.
    for (const char* dir : {"photos/2009", "scans", "music"})
        std::filesystem::create_directories(tmp / dir);
    m_store->WriteConfig("[Watch]\nFolder1=" + tmp / "photos" + "\nFolder2=" + tmp / "scans" + "\nSettleSeconds=7\n");
    RunWith([&](SettingsDialog& dialog) {
        WatchPage* page = dialog.GetWatchPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(dialog.GetBookCtrl()->GetPageText(6), "Watched folders");
        dialog.GetBookCtrl()->SetSelection(6);
        ASSERT_TRUE(WaitFor([&] { return page->GetAddButton()->IsShownOnScreen(); }));
        EXPECT_EQ(page->GetFolderList()->GetCount(), 2u);
        EXPECT_EQ(page->GetSettleSpin()->GetValue(), 7);
        EXPECT_FALSE(page->GetRefusalNote()->IsShown());

        wxString chosen;
        // Stands in for the folder chooser, which would open a window of its own. It captures
        // `chosen` by reference, so each assignment below decides what the next click on Add
        // receives.
        page->SetChooser([&] { return chosen; });
        // One folder for each reason to refuse: inside the watched photos, watched already, and
        // never created.
        for (const std::string& refused : {tmp / "photos/2009", tmp / "scans", tmp / "missing"}) {
            chosen = wxString::FromUTF8(refused);
            ClickAt(CentreOf(page->GetAddButton()));
            ASSERT_TRUE(WaitFor([&] { return page->GetRefusalNote()->IsShown(); })) << refused;
            // Wrapped to the page's width: the reason's words, some spaces made line ends.
            wxString shown = page->GetRefusalNote()->GetLabel();
            shown.Replace("\n", " ");
            // The expected words come from the same judgement, made on the folders the page holds
            // now, so the test does not repeat their wording. The check after it matters because
            // two empty texts would be equal too.
            EXPECT_EQ(shown, JudgeWatchFolder(chosen, page->Settings().folders).reason);
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(page->GetFolderList()->GetCount(), 2u) << refused;
            // Hidden by hand, so that the wait in the next round sees a note shown for that folder
            // and not the one left from this round.
            page->GetRefusalNote()->Hide();
        }
        chosen = wxString::FromUTF8(tmp / "music");
        ClickAt(CentreOf(page->GetAddButton()));
        ASSERT_TRUE(WaitFor([&] { return page->GetFolderList()->GetCount() == 3u; }));
        EXPECT_FALSE(page->GetRefusalNote()->IsShown());

        // The first entry is photos, so scans and music remain, in that order.
        page->GetFolderList()->SetSelection(0);
        EXPECT_TRUE(page->RemoveSelected());
        page->GetSettleSpin()->SetValue(1);
        PressOk(dialog);
    });
    ScopedStore::Reopen();
    const WatchSettings saved = LoadWatchSettings();
    EXPECT_EQ(saved.folders, (std::vector<wxString>{wxString::FromUTF8(tmp / "scans"), wxString::FromUTF8(tmp / "music")}));
    EXPECT_EQ(saved.settleSeconds, 1);
    // Two folders are left of the three the list held for a while, so they are stored as Folder1
    // and Folder2, numbered anew from 1, and no third key may exist.
    EXPECT_EQ(RawValue("/Watch/Folder3"), "<missing>");
}
