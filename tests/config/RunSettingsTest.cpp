// The transfer and desktop settings in the same store as the connection settings:
// defaults, values that cannot be used, and one save for all of them.
#include <string>

#include <gtest/gtest.h>
#include <wx/confbase.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"

TEST(RunSettings, EmptyStoreGivesDefaultsAndReadingCreatesNothing)
{
    ScopedStore store;
    const TransferSettings transfer = LoadTransferSettings();
    EXPECT_EQ(transfer.filesAtOnce, 1);
    EXPECT_EQ(transfer.maxRateKiBs, 0);
    EXPECT_TRUE(LoadDesktopSettings().notify);
    EXPECT_EQ(wxConfigBase::Get()->GetNumberOfEntries(true), 0u);
    ScopedStore::Reopen();
    EXPECT_FALSE(Exists(store.ConfigFile()));
}

TEST(RunSettings, StoredValuesAreReadAndBadOnesGiveDefaultsOrBounds)
{
    const struct {
        const char* filesAtOnce;
        const char* maxRate;
        const char* notify;
        int wantFiles;
        int wantRate;
        bool wantNotify;
    } cases[] = {
        {"4", "2048", "0", 4, 2048, false},
        {"1", "0", "1", 1, 0, true},
        {"8", "1", "7", 8, 1, true},                           // any number but 0 notifies
        {"0", "-5", "-1", 1, 0, true},                         // below the range: the bottom; a negative rate: none
        {"9", "-2147483648", "x", 8, 0, true},                 // above: the top; not a number: the default
        {"99999999999", "99999999999", "", 8, 1048576, true},  // far beyond 32 bits: the top
        {"abc", "fast", "yes", 1, 0, true},
        {"2.5", "10.5", "0.0", 1, 0, true},      // fractions are not numbers here
        {" 3 ", " 512 ", " 0 ", 3, 512, false},  // blanks around a number are fine
    };
    ScopedStore store;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filesAtOnce) + " / " + c.maxRate + " / " + c.notify);
        store.WriteConfig(std::string("[Transfer]\nFilesAtOnce=") + c.filesAtOnce + "\nMaxRateKiBs=" + c.maxRate +
                          "\n[Desktop]\nNotify=" + c.notify + "\n");
        const TransferSettings transfer = LoadTransferSettings();
        EXPECT_EQ(transfer.filesAtOnce, c.wantFiles);
        EXPECT_EQ(transfer.maxRateKiBs, c.wantRate);
        EXPECT_EQ(LoadDesktopSettings().notify, c.wantNotify);
    }
}

TEST(RunSettings, OneSaveWritesEveryGroupAndTheyComeBack)
{
    ScopedStore store;
    ConnectionSettings connection;
    connection.host = "files.example.org";
    connection.share = "docs";
    TransferSettings transfer;
    transfer.filesAtOnce = 5;
    transfer.maxRateKiBs = 300;
    DesktopSettings desktop;
    desktop.notify = false;
    ASSERT_TRUE(SaveSettings(connection, transfer, desktop, QueueSettings()).ok);

    // Durable at once, in the one file, beside the connection settings.
    const std::string text = ReadFile(store.ConfigFile());
    for (const char* line : {"[Network]", "Host=files.example.org", "[User]", "Share=docs", "[Transfer]",
                             "FilesAtOnce=5", "MaxRateKiBs=300", "[Desktop]", "Notify=0"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    ScopedStore::Reopen();
    EXPECT_EQ(LoadConnectionSettings().host, "files.example.org");
    EXPECT_EQ(LoadTransferSettings().filesAtOnce, 5);
    EXPECT_EQ(LoadTransferSettings().maxRateKiBs, 300);
    EXPECT_FALSE(LoadDesktopSettings().notify);

    // Values out of range are never written as they are.
    transfer.filesAtOnce = 12;
    transfer.maxRateKiBs = -3;
    desktop.notify = true;
    ASSERT_TRUE(SaveSettings(connection, transfer, desktop, QueueSettings()).ok);
    ScopedStore::Reopen();
    EXPECT_EQ(RawValue("/Transfer/FilesAtOnce"), "8");
    EXPECT_EQ(RawValue("/Transfer/MaxRateKiBs"), "0");
    EXPECT_EQ(RawValue("/Desktop/Notify"), "1");
}

TEST(RunSettings, SavingOnlyTheConnectionLeavesTheOthersAsStored)
{
    ScopedStore store;
    store.WriteConfig("[Transfer]\nFilesAtOnce=3\nMaxRateKiBs=64\n[Desktop]\nNotify=0\n");
    ASSERT_TRUE(SaveConnectionSettings(ConnectionSettings()).ok);
    ScopedStore::Reopen();
    EXPECT_EQ(LoadTransferSettings().filesAtOnce, 3);
    EXPECT_EQ(LoadTransferSettings().maxRateKiBs, 64);
    EXPECT_FALSE(LoadDesktopSettings().notify);
}

// What is skipped and left out: off and empty by default; the patterns come back
// exactly as typed, with the characters the file gives meanings of its own to.
TEST(RunSettings, SkipSentAndTheExclusionPatternsComeBackAsSaved)
{
    ScopedStore store;
    EXPECT_FALSE(LoadTransferSettings().skipSent);
    EXPECT_EQ(LoadTransferSettings().exclude, "");
    for (const char* patterns : {"Thumbs.db .DS_Store *.part *.crdownload ~$* .~lock.*#", "; #*.tmp;[!a]\\ b\\;c",
                                 " leading and trailing ", "\"quoted\" \\\\server", "caf\xC3\xA9-*"}) {
        SCOPED_TRACE(patterns);
        TransferSettings transfer;
        transfer.skipSent = true;
        transfer.exclude = wxString::FromUTF8(patterns);
        ASSERT_TRUE(SaveSettings(ConnectionSettings(), transfer, DesktopSettings(), QueueSettings()).ok);
        ScopedStore::Reopen();
        EXPECT_TRUE(LoadTransferSettings().skipSent);
        EXPECT_EQ(LoadTransferSettings().exclude.utf8_string(), patterns);
    }
    store.WriteConfig("[Transfer]\nSkipSent=0\n");
    EXPECT_FALSE(LoadTransferSettings().skipSent);
    store.WriteConfig("[Transfer]\nSkipSent=yes\n");
    EXPECT_FALSE(LoadTransferSettings().skipSent);  // not a number: the default
}
