// The upload ledger joined to the real frame, the real engine and the trial server:
// what the server took is written down with the file as it was sent, nothing else
// is; a file added again after its upload is skipped with a line while SkipSent is on,
// and listed again once the ledger is forgotten; patterns that cannot be used are told.
#include <sys/stat.h>

#include "app/SchedulerFixture.h"
#include "app/SentLedger.h"
#include "config/RunSettings.h"
#include "core/NarrowText.h"
#include "service/UploadLedger.h"
#include "support/DatabaseCopy.h"
#include "support/StoreFaults.h"

namespace {

class SentLedgerTest : public OwnStateFixture {
protected:
    void SetUp() override
    {
        OwnStateFixture::SetUp();
        // A frame of the test's own, its engine joined to the ledger as the program joins them.
        m_frame->Destroy();
        WaitFor([] { return wxTopLevelWindows.empty(); });
        auto engine = std::make_unique<EngineStarter>();
        EngineStarter& starter = *engine;
        m_frame = new BRMFrame("Velmor Brindlemoor Uploader", std::move(engine), kHandTicks);
        m_frame->Show(true);
        m_list = m_frame->GetUploadList();
        WaitFor([&] { return m_frame->IsShownOnScreen(); });
        // Through a disk that fills on demand.
        m_ledger = std::make_unique<SentLedger>(m_frame->GetActivityLog(), *m_frame, FullDiskVfs());
        m_ledger->Open();
        SentLedger* ledger = m_ledger.get();
        starter.SetUploaded([ledger](LedgerEntry entry) { ledger->Record(std::move(entry)); });
        m_frame->Uploads().SetAddRules([ledger] { return ledger->RulesNow(); });
    }
    void TearDown() override
    {
        OwnStateFixture::TearDown();
        m_ledger.reset();
    }

    // A run over what is listed, until nothing is left running.
    void RunAll()
    {
        Command(ID_UPLOAD_NOW);
        for (int i = 0; i < 20 && m_frame->GetTimer()->IsRunning(); ++i) {
            Tick();
            WaitFor([&] { return !m_frame->GetOldestUpload() || m_frame->GetOldestUpload()->IsFinished(); });
        }
        Tick();
        ASSERT_FALSE(m_frame->GetTimer()->IsRunning());
    }

    void Transfer(bool skipSent, const std::string& exclude = std::string())
    {
        wxConfigBase::Get()->Write("/Transfer/SkipSent", skipSent ? 1L : 0L);
        wxConfigBase::Get()->Write("/Transfer/Exclude", wxString::FromUTF8(exclude));
    }

    // The ledger's entries on the disk, once what was handed over is written.
    long long Entries()
    {
        m_ledger->Close();
        const long long entries = DatabaseCopy(SentLedger::DatabasePath()).Number("SELECT count(*) FROM sent");
        m_ledger->Open();
        return entries;
    }

    std::unique_ptr<SentLedger> m_ledger;
};

}  // namespace

TEST_F(SentLedgerTest, WhatTheServerTookIsWrittenDownWithTheFileAsItWasSentAndNothingElse)
{
    TempDir root("brm-ledger-root");
    TrialServer server(root.path());
    Save(server.port(), "demo", "s3cret", "Demo");
    Transfer(false);
    const std::string sent = MakeFile("sent.txt", "reached the server");
    const std::string gone = MakeFile("gone.txt", "removed before its turn");
    m_list->AddPath("docs/", FromNarrow(sent));
    AddFile(gone);
    ::unlink(gone.c_str());
    RunAll();
    ASSERT_EQ(ReadFile(root / "Demo/docs/sent.txt"), "reached the server");
    struct stat st;
    ASSERT_EQ(::stat(sent.c_str(), &st), 0);

    // Looked up the way an addition asks: by the server, the share and the folder.
    m_ledger->Close();
    UploadLedger::Problem problem;
    {
        auto ledger = UploadLedger::Open(SentLedger::DatabasePath(), std::chrono::milliseconds(0), &problem);
        ASSERT_TRUE(ledger) << problem.reason;
        LedgerServer at{false, "127.0.0.1", server.port(), "Demo"};
        LedgerEntry entry;
        ASSERT_TRUE(ledger->Find(LedgerTargetAt(at, "docs/", "sent.txt"), &entry));
        EXPECT_TRUE(SentUnchanged(entry, LedgerTargetAt(at, "docs/", "sent.txt"), LedgerFileOf(sent, st)));
        EXPECT_GT(entry.sentMs, 0);
        EXPECT_FALSE(ledger->Find(LedgerTargetAt(at, "/", "gone.txt"), &entry));
    }
    m_ledger->Open();

    // A refused login, a file cut off and a server out of reach write nothing.
    const long long before = Entries();
    Save(server.port(), "demo", "wrong", "Demo");
    AddFile(MakeFile("refused.txt", "r"));
    RunAll();
    m_list->DeleteAllItems();
    HeldPeer peer;
    ASSERT_TRUE(StartHeldUpload(peer, {MakeFile("cut.txt", "c")}));
    Select(0);
    Command(ID_DELETE_ITEM);
    ASSERT_TRUE(WaitJobFinished());
    Tick();
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(before, 1);
}

TEST_F(SentLedgerTest, AFileAddedAgainIsSkippedWhileSkipSentIsOnAndListedOnceTheLedgerIsForgotten)
{
    TempDir root("brm-ledger-root");
    TrialServer server(root.path());
    Save(server.port(), "demo", "s3cret", "Demo");
    Transfer(true);
    const std::string file = MakeFile("again.txt", "once is enough");
    AddFile(file);
    RunAll();
    ASSERT_EQ(m_list->GetItemCount(), 0);

    // At once: what was handed over a moment ago counts.
    AddFile(file);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    EXPECT_EQ(LastLog(), "Skipped 1 file already uploaded unchanged.");
    // Off: listed as any file, and the ledger kept.
    Transfer(false);
    AddFile(file);
    EXPECT_EQ(m_list->GetItemCount(), 1);
    m_list->DeleteAllItems();
    Transfer(true);
    AddFile(file);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    // Sent to another server folder it was not.
    m_list->AddPath("elsewhere/", FromNarrow(file));
    EXPECT_EQ(m_list->GetItemCount(), 1);
    m_list->DeleteAllItems();

    m_ledger->Forget();
    EXPECT_EQ(LastLog(), "The upload ledger is cleared: files uploaded before will be uploaded again when they are "
                         "added.");
    AddFile(file);
    EXPECT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(Entries(), 0);
}

// Patterns a settings file holds that cannot be used leave nothing out, and say so
// once for as long as they stay the same.
TEST_F(SentLedgerTest, StoredPatternsThatCannotBeUsedAreToldOnceAndLeaveNothingOut)
{
    WriteFile(*m_files / "tree/a.part", "a");
    WriteFile(*m_files / "tree/b.jpg", "b");
    Transfer(false, "*.part [abc");
    for (int i = 0; i < 2; ++i) {
        m_list->DeleteAllItems();
        m_list->AddPath("tree/", FromNarrow(*m_files / "tree"));
        EXPECT_EQ(m_list->GetItemCount(), 2);
    }
    const std::vector<std::string> lines = LogMessages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "The exclusion patterns in the settings cannot be used: The pattern \"[abc\" has a \"[\" "
                         "that is never closed. Until they are mended in Preferences, no file is left out by them."),
              1);
    Transfer(false, "*.part");
    m_list->DeleteAllItems();
    m_list->AddPath("tree/", FromNarrow(*m_files / "tree"));
    EXPECT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(LastLog(), "Left out 1 file matching the exclusion patterns.");
}

// A disk that is full: the first write that fails is told once, the entries are kept
// and tried again, and the first that works is told too; nothing is lost.
TEST_F(SentLedgerTest, AWriteThatFailsIsToldOnceAndAgainWhenItWorks)
{
    TempDir root("brm-ledger-root");
    TrialServer server(root.path());
    Save(server.port(), "demo", "s3cret", "Demo");
    Transfer(false);
    const auto count = [&](const std::string& start) {
        const std::vector<std::string> lines = LogMessages();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    SetDiskFull(true);
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        AddFile(MakeFile(name, name));
    RunAll();
    ASSERT_TRUE(WaitFor([&] { return count("Unable to save the upload ledger") > 0; }));
    EXPECT_EQ(LastLog(), "Unable to save the upload ledger to " + SentLedger::DatabasePath() +
                             ". Reason: No room on the disk. Saving is tried again every second; should the program "
                             "end first, files uploaded meanwhile may be uploaded again.");
    SetDiskFull(false);
    ASSERT_TRUE(WaitFor([&] { return count("The upload ledger is saved again to ") > 0; }));
    EXPECT_EQ(LastLog(), "The upload ledger is saved again to " + SentLedger::DatabasePath());
    EXPECT_EQ(count("Unable to save the upload ledger"), 1);
    EXPECT_EQ(Entries(), 3);
}
