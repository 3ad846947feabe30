// The desktop's language as start-up sets it, without a display: the catalogues of the
// build tree found beside the program's place, the texts drawn in German, English byte
// for byte where the session asks for none, and numbers that stay in the C form for
// files while the window shows the session's decimal mark.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/translation.h>

#include "app/UserLanguage.h"
#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"
#include "config/WatchSettings.h"
#include "core/ExcludePatterns.h"
#include "core/ItemState.h"
#include "core/LogFormat.h"
#include "core/Progress.h"
#include "core/RunNotices.h"

namespace {

const char* BuildDir()
{
    const char* dir = std::getenv("BRM_BUILD_DIR");
    return dir ? dir : ".";
}

// A session in the given language, as the desktop hands it to a program it starts.
wxString StartIn(const char* lang)
{
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    setenv("LANG", lang, 1);
    return UseDesktopLanguage(wxString(BuildDir()) + "/locale");
}

bool HaveLocale(const char* name)
{
    const char* before = std::setlocale(LC_ALL, nullptr);
    const std::string saved = before ? before : "C";
    const bool have = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, saved.c_str());
    return have;
}

std::string Printed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

class UserLanguageTest : public ::testing::Test {
protected:
    void TearDown() override { StartIn("C.UTF-8"); }
};

TEST_F(UserLanguageTest, GermanSessionTranslatesWhatIsDrawn)
{
    if (!HaveLocale("de_DE.UTF-8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not on this machine (scripts/lib.sh makes it as root)";
    EXPECT_EQ(StartIn("de_DE.UTF-8"), "de");
    // The C library's messages follow the session (GTK's dialogs read them), its
    // numbers do not.
    EXPECT_EQ(std::string(std::setlocale(LC_MESSAGES, nullptr)).rfind("de_DE", 0), 0u);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(Printed(1.5), "1.5");
    EXPECT_EQ(std::strtod("2.25", nullptr), 2.25);

    EXPECT_EQ(StateWord(ItemState::Ready), wxString::FromUTF8("Bereit"));
    EXPECT_EQ(StateWord(ItemState::Failed), wxString::FromUTF8("Fehlgeschlagen"));
    EXPECT_EQ(UploadingText(2, 50, 100), wxString::FromUTF8("Wird hochgeladen..  50%"));
    EXPECT_EQ(FormatLogLine(LogMsg::CompletedFileUpload, "09:00:01", "/a\nb"),
              wxString::FromUTF8("[09:00:01]: Datei hochgeladen: /a\\nb\n"));
    EXPECT_EQ(FormatCountLine(LogMsg::SkippedUnchanged, "09:00:01", 1),
              wxString::FromUTF8("[09:00:01]: 1 unverändert bereits hochgeladene Datei übersprungen.\n"));
    // The window's sizes carry the session's decimal mark; whole numbers need none.
    EXPECT_EQ(FormatSize(1536), wxString::FromUTF8("1,5 KiB"));
    EXPECT_EQ(FormatSize(512), wxString::FromUTF8("512 B"));
    EXPECT_EQ(ProgressSuffix(1536, 1024), wxString::FromUTF8(", 1,5 KiB übrig, 1,0 KiB/s, noch etwa 0:02"));
    EXPECT_EQ(FinishedText(1, 0), wxString::FromUTF8("1 Datei hochgeladen, 0 fehlgeschlagen"));
    EXPECT_EQ(FinishedText(2, 1), wxString::FromUTF8("2 Dateien hochgeladen, 1 fehlgeschlagen"));
    // Thousands are grouped as the session groups them.
    EXPECT_EQ(FinishedText(1234, 0), wxString::FromUTF8("1.234 Dateien hochgeladen, 0 fehlgeschlagen"));
    EXPECT_EQ(FormatCountLine(LogMsg::SkippedUnchanged, "09:00:01", 1234567),
              wxString::FromUTF8("[09:00:01]: 1.234.567 unverändert bereits hochgeladene Dateien übersprungen.\n"));
    // The notice after a refused run is the log's line without its lead-in.
    EXPECT_EQ(AdviceText(LogMsg::RunStoppedPort),
              wxString::FromUTF8("Der Port ist ungültig. Prüfen Sie ihn unter Bearbeiten > Einstellungen."));
    // An upload's result: whole where the catalogue has it, else "Error: " and the
    // error's name each where it has them; control characters escaped as ever.
    const struct {
        const char* result;
        const char* shown;
    } results[] = {
        {"Error: Invalid Credentials", "Fehler: Ungültige Anmeldedaten"},
        {"Error: Connection refused", "Fehler: Verbindung abgelehnt"},
        {"Error: Something new\n", "Fehler: Something new\\n"},
        {"A text of its own", "A text of its own"},
    };
    for (const auto& r : results)
        EXPECT_EQ(FormatResultLine("09:00:01", wxString::FromUTF8(r.result)),
                  wxString::FromUTF8("[09:00:01]: ") + wxString::FromUTF8(r.shown) + "\n")
            << r.result;
    // The stores' own reasons too, inside the lines that carry them.
    const wxString unreadable =
        FormatQueueStoreLine(LogMsg::LedgerUnreadable, "09:00:01", "/s/ledger.sqlite", "It is not a database", "/s/x");
    EXPECT_NE(unreadable.Find(wxString::FromUTF8("Grund: Die Datei ist keine Datenbank.")), wxNOT_FOUND) << unreadable;
    EXPECT_NE(FormatReasonLine(LogMsg::LogFileNotKept, "09:00:01", "/s/upload.log", "Permission denied")
                  .Find(wxString::FromUTF8("Grund: Keine Berechtigung")),
              wxNOT_FOUND);
    // A pattern that cannot be used says why in German as well.
    ExcludePatterns patterns;
    std::string why;
    EXPECT_FALSE(ExcludePatterns::Parse("ok.txt [abc", &patterns, &why));
    EXPECT_EQ(why, "Das Muster „[abc“ hat eine „[“, die nie geschlossen wird.");
    // The toolkit's own catalogue is loaded as well (its stock buttons, its dialogs).
    EXPECT_EQ(wxGetTranslation("&Cancel"), wxString::FromUTF8("Ab&brechen"));
}

TEST_F(UserLanguageTest, FrenchSessionTakesItsOwnCatalogue)
{
    if (!HaveLocale("fr_FR.UTF-8"))
        GTEST_SKIP() << "the locale fr_FR.UTF-8 is not on this machine (scripts/lib.sh makes it as root)";
    EXPECT_EQ(StartIn("fr_FR.UTF-8"), "fr");
    EXPECT_EQ(StateWord(ItemState::Ready), wxString::FromUTF8("Prêt"));
    EXPECT_EQ(FormatSize(1536), wxString::FromUTF8("1,5 Kio"));
    EXPECT_EQ(Printed(1.5), "1.5");
}

// An English or C session reads exactly what it read before the catalogues existed.
TEST_F(UserLanguageTest, EnglishAndCSessionsKeepTheEnglishTexts)
{
    for (const char* lang : {"C", "C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(lang);
        EXPECT_EQ(StartIn(lang), wxString());
        EXPECT_EQ(StateWord(ItemState::Ready), "Ready");
        EXPECT_EQ(StateWord(ItemState::Aborted), "Aborted");
        EXPECT_EQ(UploadingText(3, 0, 0), "Uploading...");
        EXPECT_EQ(FormatLogLine(LogMsg::StartingUpload, "09:00:01"), "[09:00:01]: Starting Upload. Please wait..\n");
        EXPECT_EQ(FormatSize(1536), "1.5 KiB");
        EXPECT_EQ(ProgressSuffix(1536, 1024), ", 1.5 KiB left, 1.0 KiB/s, about 0:02");
        EXPECT_EQ(FinishedText(1, 2), "1 file uploaded, 2 failed");
        EXPECT_EQ(FinishedText(1234, 0), "1,234 files uploaded, 0 failed");
        EXPECT_EQ(FormatCountLine(LogMsg::LeftOutByPattern, "09:00:01", 1234567),
                  "[09:00:01]: Left out 1,234,567 files matching the exclusion patterns.\n");
        EXPECT_EQ(AdviceText(LogMsg::RunStoppedPort), "The port is not valid. Check it in Edit > Preferences.");
        for (const char* result : {"Error: Invalid Credentials", "Error: Connection refused", "Error: Timeout"})
            EXPECT_EQ(FormatResultLine("09:00:01", result), wxString("[09:00:01]: ") + result + "\n");
    }
}

// Every number the settings file holds comes back as written, and is written back the
// same, in a session whose numbers have a decimal comma and grouped thousands.
TEST_F(UserLanguageTest, SettingsFileNumbersSurviveAGermanSession)
{
    if (!HaveLocale("de_DE.UTF-8"))
        GTEST_SKIP() << "the locale de_DE.UTF-8 is not on this machine (scripts/lib.sh makes it as root)";
    StartIn("de_DE.UTF-8");
    // The worst case: the whole C library in German, numbers too.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_EQ(Printed(1.5), "1,5");

    ScopedStore store;
    const std::string numbers = "[Network]\nHTTPS=1\nPort=65535\n"
                                "[Transfer]\nFilesAtOnce=8\nMaxRateKiBs=1048576\nSkipSent=1\n"
                                "[Desktop]\nNotify=0\n[Queue]\nKeepList=1\n[Watch]\nSettleSeconds=600\n";
    store.WriteConfig(numbers + "[User]\nUser=u\nShare=s\n");
    const ConnectionSettings connection = LoadConnectionSettings();
    const TransferSettings transfer = LoadTransferSettings();
    const DesktopSettings desktop = LoadDesktopSettings();
    const QueueSettings queue = LoadQueueSettings();
    const WatchSettings watch = LoadWatchSettings();
    EXPECT_EQ(connection.commMode, 1);
    EXPECT_EQ(connection.port, 65535);
    EXPECT_EQ(transfer.filesAtOnce, 8);
    EXPECT_EQ(transfer.maxRateKiBs, 1048576);
    EXPECT_TRUE(transfer.skipSent);
    EXPECT_FALSE(desktop.notify);
    EXPECT_TRUE(queue.keepList);
    EXPECT_EQ(watch.settleSeconds, 600);

    ASSERT_TRUE(SaveSettings(connection, transfer, desktop, queue).reason.empty());
    WriteWatchSettings(*wxConfigBase::Get(), watch);
    wxConfigBase::Get()->Flush();
    for (const char* key : {"/Network/HTTPS", "/Network/Port", "/Transfer/FilesAtOnce", "/Transfer/MaxRateKiBs",
                            "/Transfer/SkipSent", "/Desktop/Notify", "/Queue/KeepList", "/Watch/SettleSeconds"}) {
        SCOPED_TRACE(key);
        const std::string name = std::string(key).substr(std::string(key).rfind('/') + 1);
        const size_t at = numbers.find(name + "=");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(RawValue(key), numbers.substr(at + name.size() + 1, numbers.find('\n', at) - at - name.size() - 1));
    }
}

}  // namespace
