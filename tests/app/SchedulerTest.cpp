// The scheduler on the real frame: real uploads to the real trial server (or to a
// peer that holds its answer while the test looks at the upload in flight).
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <wx/config.h>

#include "app/SchedulerFixture.h"
#include "config/RunSettings.h"
#include "config/SettingsStore.h"
#include "core/NarrowText.h"
#include "upload/RatePacer.h"

namespace {
std::string S(const wxString& text)
{
    return text.utf8_string();
}
}  // namespace

// Three ticks carry the two files. The first starts a, the second books a's outcome and starts b,
// and the third books b's outcome and ends the run. Between ticks the test waits for the job,
// because a tick that finds it still running only moves the dots.
TEST_F(SchedulerFixture, WholeRunUploadsEachFileRemovesItsRowAndSummarises)
{
    TempDir root("brm-sched-root");
    TrialServer server(root.path());
    Save(server.port(), "demo", "s3cret", "Demo");
    const std::string a = MakeFile("a.txt", "first file");
    const std::string b = MakeFile("b.txt", std::string(300000, 'b'));
    AddFile(a);
    AddFile(b);

    Command(ID_UPLOAD_NOW);
    EXPECT_EQ(LastLog(), "Starting Upload. Please wait..");
    ASSERT_TRUE(m_frame->GetTimer()->IsRunning());

    Tick();
    // The summary is taken before the chosen item is marked.
    EXPECT_EQ(S(StatusField(0)), "2 File(s) Remaining");
    EXPECT_EQ(S(StatusField(1)), "0 File(s) Failed");
    EXPECT_EQ(S(Status(0)), "Uploading");
    EXPECT_EQ(LastLog(), "Starting File Upload: " + a);

    ASSERT_TRUE(WaitJobFinished());
    Tick();
    ASSERT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(S(PathAt(0)), b);
    EXPECT_EQ(m_list->GetSelectedIndex(), 0) << "the item below the uploaded one is selected";
    EXPECT_EQ(S(Status(0)), "Uploading");
    EXPECT_EQ(LastLog(1), "Completed file upload: " + a);
    EXPECT_EQ(LastLog(), "Starting File Upload: " + b);
    // The row of a was removed before this summary was taken, and b counts as remaining although
    // it is the file now being sent.
    EXPECT_EQ(S(StatusField(0)), "1 File(s) Remaining");

    ASSERT_TRUE(WaitJobFinished());
    Tick();
    EXPECT_EQ(m_list->GetItemCount(), 0);
    EXPECT_EQ(LastLog(), "Completed file upload: " + b);
    EXPECT_EQ(S(StatusField(0)), "Upload Completed.");
    EXPECT_EQ(S(StatusField(1)), "0 File(s) Failed");
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
    EXPECT_EQ(m_frame->GetOldestUpload(), nullptr);

    // A file listed on its own lands in the share's top folder.
    EXPECT_EQ(ReadFile(root / "Demo/a.txt"), "first file");
    EXPECT_EQ(Sha256OfFile(root / "Demo/b.txt"), Sha256OfFile(b));
}

TEST_F(SchedulerFixture, ProgressDotsCycleOneStepPerTick)
{
    HeldPeer peer;
    Save(peer.port(), "demo", "pw", "Demo");
    const std::string a = MakeFile("a.txt", "held");
    AddFile(a);
    Command(ID_UPLOAD_NOW);
    Tick();
    EXPECT_EQ(S(Status(0)), "Uploading");
    // Ticks before the request has reached the peer could show a lower percentage, so the loop
    // below starts only after it has arrived.
    ASSERT_TRUE(WaitFor([&] { return peer.requestsSeen() == 1; }));

    // The whole file has gone out; the answer is being held back.
    for (const char* expected : {"Uploading.  100%", "Uploading..  100%", "Uploading...  100%", "Uploading.  100%"}) {
        // The dots go 1, 2, 3 and back to 1, one step for each tick, while the percentage stays
        // the same.
        Tick();
        EXPECT_EQ(S(Status(0)), expected);
    }
    peer.Release();
    ASSERT_TRUE(WaitJobFinished());
    Tick();
    EXPECT_EQ(m_list->GetItemCount(), 0);
    EXPECT_EQ(LastLog(), "Completed file upload: " + a);
}

// The run's reaction depends on whose fault the failure is. A missing file concerns that item
// alone, so the next one is tried. Refused credentials would fail for each file, so the run stops.
// An unreachable server may come back, so the item stays "Ready" and the run waits to try again.
TEST_F(SchedulerFixture, AFailureMarksTheItemLogsTwoLinesAndTheRunGoesOnOrWaitsOrStops)
{
    TempDir root("brm-sched-root");
    TrialServer server(root.path());
    int closedPort = 0;
    {
        HeldPeer probe;  // a port that was free a moment ago and now has no listener
        closedPort = probe.port();
    }
    enum class Run { GoesOn, Waits, Stops };
    struct Case {
        const char* name;
        int port;
        const char* password;
        bool removeFirstFile;
        const char* result;  // its start: the engine words the rest
        const char* firstState;
        Run run;
        const char* thirdLine;  // the line after the two of the failure
    } cases[] = {
        {"file gone", server.port(), "s3cret", true, "Error: ", "Failed", Run::GoesOn, "Starting File Upload: "},
        {"wrong password", server.port(), "wrong", false, "Error: Invalid Credentials", "Failed", Run::Stops,
         "Upload stopped: the server refused the user, password or share. Check them in Edit > Preferences."},
        {"no server", closedPort, "s3cret", false, "Error: Connection refused", "Ready", Run::Waits,
         "Server unavailable. Next try in 5 s, at "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_list->DeleteAllItems();
        Save(c.port, "demo", c.password, "Demo");
        const std::string a = MakeFile("fail-a.txt", "a");
        const std::string b = MakeFile("fail-b.txt", "b");
        AddFile(a);
        AddFile(b);
        // The file goes after it was listed, so its row is there with nothing behind it when the
        // upload starts.
        if (c.removeFirstFile)
            std::remove(a.c_str());
        Command(ID_UPLOAD_NOW);
        Tick();
        ASSERT_TRUE(WaitJobFinished());
        Tick();
        EXPECT_EQ(S(Status(0)), c.firstState);
        // A failure writes the path first and the reason second; the line after them tells what
        // the run does next. Counted from the end these are 2, 1 and 0.
        EXPECT_EQ(LastLog(2), "Failed File Upload: " + a);
        // rfind() with position 0 can match only at the very start, so a result of 0 means that
        // the line begins with the text.
        EXPECT_EQ(LastLog(1).rfind(c.result, 0), 0u) << LastLog(1);
        EXPECT_EQ(LastLog().rfind(c.thirdLine, 0), 0u) << LastLog();
        EXPECT_EQ(m_frame->GetTimer()->IsRunning(), c.run != Run::Stops);
        EXPECT_EQ(m_frame->GetScheduler()->IsWaiting(), c.run == Run::Waits);
        if (c.run == Run::GoesOn) {
            // The next item starts on the same tick.
            EXPECT_EQ(LastLog(), "Starting File Upload: " + b);
            EXPECT_EQ(S(Status(1)), "Uploading");
            ASSERT_TRUE(WaitJobFinished());
            Tick();
            // Row 0 stays as "Failed" and only the row of the sent file was removed.
            EXPECT_EQ(m_list->GetItemCount(), 1) << "the second file arrived";
            EXPECT_EQ(S(StatusField(0)), "Upload Completed.");
            EXPECT_EQ(S(StatusField(1)), "1 File(s) Failed");
        } else {
            EXPECT_EQ(S(Status(1)), "Ready") << "nothing else was tried";
        }
        // A waiting run still counts as active, and Upload Now in the next case would be refused.
        // Stop and one tick end it.
        if (m_frame->GetTimer()->IsRunning()) {
            Command(ID_STOP_UPLOAD);
            Tick();
        }
        EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
    }
}

// Failed rows are passed over, not tried again, even at the top of the list. The counts split the
// same way: r1 and r2 make the 2 remaining, f makes the 1 failed.
TEST_F(SchedulerFixture, FailedItemsAreSkippedAndTheFirstReadyOneGoesFirst)
{
    HeldPeer peer;
    Save(peer.port(), "demo", "pw", "Demo");
    const std::string f = MakeFile("f.txt", "f"), r1 = MakeFile("r1.txt", "1"), r2 = MakeFile("r2.txt", "2");
    AddFile(f);
    AddFile(r1);
    AddFile(r2);
    SetState(0, ItemState::Failed);
    Command(ID_UPLOAD_NOW);
    Tick();
    EXPECT_EQ(S(Status(0)), "Failed");
    EXPECT_EQ(S(Status(1)), "Uploading");
    EXPECT_EQ(S(Status(2)), "Ready");
    EXPECT_EQ(LastLog(), "Starting File Upload: " + r1);
    EXPECT_EQ(S(StatusField(0)), "2 File(s) Remaining");
    EXPECT_EQ(S(StatusField(1)), "1 File(s) Failed");
    // The held answer is let go so that the job can end by itself while the fixture is torn down.
    peer.Release();
}

// A stop request is only noted while a job is in flight. The tick that books the job's outcome
// then ends the run instead of choosing b.
TEST_F(SchedulerFixture, StopLetsTheCurrentUploadFinishAndStartsNothingMore)
{
    HeldPeer peer;
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b");
    ASSERT_TRUE(StartHeldUpload(peer, {a, b}));

    Command(ID_STOP_UPLOAD);
    EXPECT_EQ(LastLog(), "Stop Requested. Upload will stop after finishing current upload");
    Tick();  // still running: only the dots move
    EXPECT_EQ(S(Status(0)), "Uploading.  100%");
    EXPECT_TRUE(m_frame->GetTimer()->IsRunning());

    peer.Release();
    ASSERT_TRUE(WaitJobFinished());
    Tick();
    EXPECT_EQ(LastLog(), "Completed file upload: " + a);
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
    EXPECT_EQ(m_frame->GetOldestUpload(), nullptr);
    ASSERT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(S(Status(0)), "Ready") << "the rest waits for the next run";
    EXPECT_EQ(S(StatusField(0)), "1 File(s) Remaining") << "the uploaded file no longer counts";
    // One request in all shows that b was never sent, not merely that its row still says "Ready".
    EXPECT_EQ(peer.requestsSeen(), 1);
}

// Upload Now is refused in both halves, but what it does besides differs: with the job still
// running the run is left alone, with the job ended the command itself books the outcome and ends
// the run, without any tick.
TEST_F(SchedulerFixture, UploadNowAfterStopExplainsItselfWhileTheJobRunsAndAfterItEnded)
{
    HeldPeer peer;
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b");
    ASSERT_TRUE(StartHeldUpload(peer, {a, b}));
    Command(ID_STOP_UPLOAD);

    // The job still runs.
    Command(ID_UPLOAD_NOW);
    EXPECT_EQ(LastLog(1), "Waiting for upload to finish.");
    EXPECT_EQ(LastLog(), "Unable to start new Upload. Reason: Current upload is not finished");
    EXPECT_TRUE(m_frame->GetTimer()->IsRunning());

    // The job has ended but no tick has seen it: the run ends at once, and the
    // outcome is still written so that the item does not stay "Uploading".
    peer.Release();
    ASSERT_TRUE(WaitJobFinished());
    Command(ID_UPLOAD_NOW);
    EXPECT_EQ(LastLog(1), "Completed file upload: " + a);
    EXPECT_EQ(LastLog(), "Unable to start new Upload. Reason: Current upload is not finished");
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
    EXPECT_EQ(m_frame->GetOldestUpload(), nullptr);
    ASSERT_EQ(m_list->GetItemCount(), 1);
    // The row of a went with its outcome, so b has moved up to row 0 and is what the next run will
    // find.
    EXPECT_EQ(S(PathAt(0)), b);
    EXPECT_EQ(S(Status(0)), "Ready");

    // And a new run starts normally.
    Command(ID_UPLOAD_NOW);
    EXPECT_EQ(LastLog(), "Starting Upload. Please wait..");
    EXPECT_TRUE(m_frame->GetTimer()->IsRunning());
}

// Deleting the row in flight cancels its job rather than removing the row, because the outcome
// still has to be written there. The peer need not release its answer for the job to end: the job
// ends as "STOPPED", and the next tick turns that into "Aborted" and goes on with b.
TEST_F(SchedulerFixture, DeleteItemOnTheUploadingRowCutsItOffAndTheRunGoesOn)
{
    HeldPeer peer;
    const std::string a = MakeFile("a.txt", std::string(1 << 20, 'a')), b = MakeFile("b.txt", "b");
    ASSERT_TRUE(StartHeldUpload(peer, {a, b}));

    Select(0);
    Command(ID_DELETE_ITEM);
    EXPECT_EQ(m_list->GetItemCount(), 2) << "the item being uploaded stays";
    ASSERT_TRUE(WaitJobFinished());
    EXPECT_EQ(m_frame->GetOldestUpload()->Result(), "STOPPED");
    Tick();
    EXPECT_EQ(S(Status(0)), "Aborted");
    EXPECT_EQ(LastLog(1), "Canceled file upload: " + a);
    EXPECT_EQ(LastLog(), "Starting File Upload: " + b);
    EXPECT_EQ(S(Status(1)), "Uploading");
    peer.Release();
}

// The job has to find its item by something other than the row it started in. With rows x, b, c,
// moving b up gives b, x, c; moving it down, or moving c up, gives x, c, b; deleting x gives b, c.
// In each case b's row must vanish and c must be the next to upload, with x, where it still
// exists, left as "Failed".
TEST_F(SchedulerFixture, TheOutcomeFollowsItsItemWhenRowsMoveOrGo)
{
    HeldPeer peer;
    Save(peer.port(), "demo", "pw", "Demo");
    struct Case {
        const char* name;
        std::function<void(SchedulerFixture&)> during;           // rows: X (Failed), B (uploading), C (Ready)
        std::vector<std::pair<std::string, std::string>> after;  // file name, state, top first
    } cases[] = {
        {"uploading row moved up",
         [](SchedulerFixture& f) {
             f.Select(1);
             f.Command(ID_MOVE_UP);
         },
         {{"x.txt", "Failed"}, {"c.txt", "Uploading"}}},
        {"uploading row moved down",
         [](SchedulerFixture& f) {
             f.Select(1);
             f.Command(ID_MOVE_DOWN);
         },
         {{"x.txt", "Failed"}, {"c.txt", "Uploading"}}},
        {"row above deleted",
         [](SchedulerFixture& f) {
             f.Select(0);
             f.Command(ID_DELETE_ITEM);
         },
         {{"c.txt", "Uploading"}}},
        {"row below moved above it",
         [](SchedulerFixture& f) {
             f.Select(2);
             f.Command(ID_MOVE_UP);
         },
         {{"x.txt", "Failed"}, {"c.txt", "Uploading"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer is shared by all cases and was released in the one before, so it has to hold
        // its answers again.
        peer.Hold();
        m_list->DeleteAllItems();
        const std::string x = MakeFile("x.txt", "x"), b = MakeFile("b.txt", "b"), cc = MakeFile("c.txt", "c");
        AddFile(x);
        AddFile(b);
        AddFile(cc);
        SetState(0, ItemState::Failed);
        // Requests of earlier cases are still in the peer's count, so a new one is told by the
        // difference.
        const int before = peer.requestsSeen();
        Command(ID_UPLOAD_NOW);
        Tick();
        ASSERT_EQ(S(Status(1)), "Uploading");
        // The peer may see the bytes before the sender has counted them.
        ASSERT_TRUE(WaitFor([&] {
            return peer.requestsSeen() > before &&
                   m_frame->GetOldestUpload()->BytesSent() == m_frame->GetOldestUpload()->BytesTotal();
        }));
        c.during(*this);
        Tick();  // the dots go to the item wherever it stands now
        // The dot is what marks an animated row: plain "Uploading" would not contain "Uploading.".
        // So only b's row may show the dots, wherever it now stands.
        for (long row = 0; row < m_list->GetItemCount(); ++row)
            if (S(PathAt(row)) == b)
                EXPECT_EQ(S(Status(row)), "Uploading.  100%");
            else
                EXPECT_EQ(S(Status(row)).find("Uploading."), std::string::npos) << S(PathAt(row));
        peer.Release();
        ASSERT_TRUE(WaitJobFinished());
        // This tick books b and starts c, which is why the expected lists show c as "Uploading".
        Tick();
        EXPECT_EQ(LastLog(1), "Completed file upload: " + b);
        ASSERT_EQ(static_cast<size_t>(m_list->GetItemCount()), c.after.size());
        for (size_t row = 0; row < c.after.size(); ++row) {
            EXPECT_EQ(S(PathAt(static_cast<long>(row))), *m_files / c.after[row].first);
            EXPECT_EQ(S(Status(static_cast<long>(row))), c.after[row].second);
        }
        // Let the last upload end before the next case.
        ASSERT_TRUE(WaitJobFinished());
        Tick();
        Command(ID_STOP_UPLOAD);
        Tick();
    }
}

// With its row gone, the job still ends normally and its own path is what the log line needs.
// Deleting the whole list neither cancels the job nor ends the run at once; the tick after the job
// has ended does that.
TEST_F(SchedulerFixture, DeleteAllDuringAnUploadLogsTheOutcomeWithTheJobsOwnPath)
{
    HeldPeer peer;
    const std::string a = MakeFile("a.txt", "a");
    ASSERT_TRUE(StartHeldUpload(peer, {a}));
    Command(ID_DELETE_ALL);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    Tick();  // nothing to animate; nothing breaks
    // A new row must not receive the old job's outcome.
    const std::string fresh = MakeFile("fresh.txt", "f");
    AddFile(fresh);
    // "Error" is not "Ready", so the run cannot pick the new row, and an outcome written to row 0
    // by mistake would replace the state.
    SetState(0, ItemState::Error);
    peer.Release();
    ASSERT_TRUE(WaitJobFinished());
    Tick();
    EXPECT_EQ(LastLog(), "Completed file upload: " + a);
    EXPECT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(S(Status(0)), "Error");
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
}

// Two servers make it visible which settings each file went by. File a goes to the first, b to the
// second after a save in mid-run, and c to the first again after the port alone was written
// straight into the configuration object.
TEST_F(SchedulerFixture, ASavedChangeAppliesFromTheNextFileAndNothingIsKeptAfterTheRun)
{
    TempDir rootA("brm-sched-root-a"), rootB("brm-sched-root-b");
    TrialServer serverA(rootA.path()), serverB(rootB.path());
    Save(serverA.port(), "demo", "s3cret", "Demo");
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b"), c = MakeFile("c.txt", "c");
    AddFile(a);
    AddFile(b);
    Command(ID_UPLOAD_NOW);
    Tick();
    ASSERT_TRUE(WaitJobFinished());
    // Saved while the first file is on its way: the second goes by the new settings.
    Save(serverB.port(), "demo", "s3cret", "Demo");
    // The settings are read when this tick starts b, so the save above has to come before it.
    Tick();
    ASSERT_TRUE(WaitJobFinished());
    Tick();
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
    EXPECT_EQ(ReadFile(rootA / "Demo/a.txt"), "a");
    EXPECT_EQ(ReadFile(rootB / "Demo/b.txt"), "b");

    // A run reads the store afresh, whoever wrote it last.
    wxConfigBase::Get()->Write("/Network/Port", static_cast<long>(serverA.port()));
    AddFile(c);
    Command(ID_UPLOAD_NOW);
    Tick();
    ASSERT_TRUE(WaitJobFinished());
    Tick();
    EXPECT_EQ(LastLog(), "Completed file upload: " + c);
    EXPECT_EQ(ReadFile(rootA / "Demo/c.txt"), "c");
}

TEST_F(SchedulerFixture, TheStoredRateLimitAppliesFromARunsStartAndAtOnceOnASave)
{
    TempDir root("brm-sched-root");
    TrialServer server(root.path());
    ConnectionSettings connection;
    connection.port = server.port();
    connection.user = "demo";
    connection.password = "s3cret";
    connection.share = "Demo";
    TransferSettings transfer;
    transfer.maxRateKiBs = 4096;
    ASSERT_TRUE(SaveSettings(connection, transfer, DesktopSettings(), QueueSettings()).ok);
    // The pacer is shared by the whole program, so it is set to another value first; the limit
    // found later can then only come from the run.
    UploadRatePacer().SetLimit(0);
    AddFile(MakeFile("a.txt", "a"));
    Command(ID_UPLOAD_NOW);
    Tick();
    ASSERT_TRUE(WaitJobFinished());
    // The stored 4096 KiB becomes 4096 * 1024 = 4194304 in the pacer.
    EXPECT_EQ(UploadRatePacer().Limit(), 4096u * 1024);
    Tick();

    // A save tells the engine at once, without waiting for the next file.
    EngineStarter starter;
    transfer.maxRateKiBs = 0;
    ASSERT_TRUE(SaveSettings(connection, transfer, DesktopSettings(), QueueSettings()).ok);
    // Writing the store alone leaves the pacer as it was. Only SettingsSaved() carries the new
    // value over, and it does so even from a starter other than the frame's, since both use the
    // same pacer.
    EXPECT_EQ(UploadRatePacer().Limit(), 4096u * 1024);
    starter.SettingsSaved();
    EXPECT_EQ(UploadRatePacer().Limit(), 0u);
}

// The connection opened for the next file while one is sent belongs to no row: when
// the last "Ready" row goes, the run's end closes it unused; when the settings are
// saved, the next file reads them again and goes on a connection of its own.
TEST_F(SchedulerFixture, TheConnectionOpenedAheadGoesUnusedWhenItsRowGoesOrTheSettingsAreSaved)
{
    const struct Case {
        const char* name;
        bool saveInstead;  // else the next row is deleted
    } cases[] = {{"the next row deleted", false}, {"the settings saved", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A peer for each case lets both of its counts start at zero.
        HeldPeer peer;
        const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b");
        ASSERT_TRUE(StartHeldUpload(peer, {a, b}));
        // The values are the same ones StartHeldUpload() stored. The save itself, not a difference
        // in the settings, is what keeps the connection opened ahead from being used.
        if (c.saveInstead)
            Save(peer.port(), "demo", "pw", "Demo");
        else {
            Select(1);
            Command(ID_DELETE_ITEM);
        }
        peer.Release();
        ASSERT_TRUE(WaitJobFinished());
        Tick();
        // After a save b is still to be sent and takes a job of its own, which makes two requests.
        // After the deletion the first tick already ends the run, with one request.
        if (c.saveInstead) {
            ASSERT_TRUE(WaitJobFinished());
            Tick();
            EXPECT_EQ(peer.requestsSeen(), 2);
        } else {
            EXPECT_EQ(peer.requestsSeen(), 1);
        }
        EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
        EXPECT_EQ(m_list->GetItemCount(), 0);
        // The peer notices a closed connection in its own time, so the count is waited for instead
        // of being read once.
        EXPECT_TRUE(WaitFor([&] { return peer.closedUnused() == 1; })) << "opened ahead, closed without a request";
    }
}

// The server speaks plain HTTP, so success proves that a mode was taken as HTTP. 2 and -1 stand
// for values other than the two usual ones and must behave like 0.
TEST_F(SchedulerFixture, OnlyModeOneMeansHttps)
{
    TempDir root("brm-sched-root");
    TrialServer server(root.path());  // plain HTTP
    struct Case {
        int commMode;
        bool succeeds;
    } cases[] = {{0, true}, {2, true}, {-1, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commMode);
        // A failed upload leaves its row behind, so each case begins by clearing the list.
        m_list->DeleteAllItems();
        Save(server.port(), "demo", "s3cret", "Demo", c.commMode);
        const std::string a = MakeFile("mode.txt", "m");
        AddFile(a);
        Command(ID_UPLOAD_NOW);
        Tick();
        ASSERT_TRUE(WaitJobFinished());
        Tick();
        if (c.succeeds) {
            EXPECT_EQ(LastLog(), "Completed file upload: " + a);
        } else {
            // Without the certificate files HTTPS cannot work for any file: the run stops.
            EXPECT_EQ(LastLog(2), "Failed File Upload: " + a);
            EXPECT_EQ(LastLog(1).rfind("Error: ", 0), 0u) << LastLog(1);
            EXPECT_EQ(LastLog().rfind("Upload stopped: the secure connection was refused.", 0), 0u) << LastLog();
            EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
        }
    }
}

TEST_F(SchedulerFixture, WithoutAStoredPortTheJobGoesToPort10001)
{
    std::unique_ptr<HeldPeer> peer;
    // The constructor throws if it cannot have the port, which is told apart here from a failure
    // of the upload itself.
    try {
        peer = std::make_unique<HeldPeer>(10001);
    } catch (const std::exception&) {
        // The default port is what is tested: no other port will do. In a network of
        // its own (tests/support/own-network.sh) nothing else can hold it.
        if (std::getenv("BRM_OWN_NETWORK"))
            FAIL() << "port 10001 is taken in the test's own network";
        GTEST_SKIP() << "port 10001 is taken on this machine and no network of the test's own could be made";
    }
    // The other settings have to be there for the upload to work, so a full set is saved first and
    // only the port entry is taken out. The port saved is 1, so a job that still went by it would
    // not reach the peer.
    Save(1, "demo", "pw", "Demo");
    wxConfigBase* config = wxConfigBase::Get();
    ASSERT_NE(config, nullptr);
    config->DeleteEntry("/Network/Port");
    config->Flush();
    const std::string a = MakeFile("a.txt", "a");
    AddFile(a);
    Command(ID_UPLOAD_NOW);
    Tick();
    EXPECT_TRUE(WaitFor([&] { return peer->requestsSeen() == 1; }));
    peer->Release();
    ASSERT_TRUE(WaitJobFinished());
    Tick();
    EXPECT_EQ(LastLog(), "Completed file upload: " + a);
}

// The run gets as far as its first tick, which cannot read any settings. The item was never tried,
// so it must keep "Ready" and not be marked as failed.
TEST_F(SchedulerFixture, NoConfigurationObjectStopsTheRunAndKeepsTheItemReady)
{
    Save(1, "demo", "pw", "Demo");
    const std::string a = MakeFile("a.txt", "a");
    AddFile(a);
    // Take the configuration object away and forbid making a new one.
    wxConfigBase* previous = wxConfigBase::Set(nullptr);
    AllowSettingsStore(false);
    Command(ID_UPLOAD_NOW);
    Tick();
    // Both are put back before the checks. Set() hands over the old object without deleting it, so
    // the test has to return it for the frame and the tests that follow.
    AllowSettingsStore(true);
    wxConfigBase::Set(previous);
    EXPECT_EQ(LastLog(), "Error getting configuration.");
    EXPECT_EQ(S(Status(0)), "Ready");
    EXPECT_FALSE(m_frame->GetTimer()->IsRunning());
    EXPECT_EQ(m_frame->GetOldestUpload(), nullptr);
}

// WaitFor() runs the event loop, through which the wake-ups arrive, and no Tick() is called. The
// wait ends after 60 seconds while the timer's period is 3600, so a finished run cannot be the
// timer's work.
TEST_F(SchedulerFixture, ATreeUploadsIntoItsFoldersWithoutWaitingForTicks)
{
    // The timer's period is an hour here: only the wake-ups of Upload Now and of each
    // finished job can carry this run.
    RebuildFrame({kHandTicks.tickMs, true});
    TempDir root("brm-sched-root");
    TrialServer server(root.path());
    Save(server.port(), "demo", "s3cret", "Demo");
    WriteFile(*m_files / "photos/a.jpg", "a");
    WriteFile(*m_files / "photos/2009/b.jpg", "b");
    WriteFile(*m_files / "photos/2009/12/c.jpg", "c");
    const std::string single = MakeFile("single.txt", "s");
    // A folder is listed file by file, here three rows, and the single file makes the fourth. The
    // folder's own name is kept on the server and the path above it is dropped:
    // photos/2009/12/c.jpg lands under Demo with just those parts.
    m_list->AddPath(FromNarrow(*m_files / "photos"));
    m_list->AddPath(FromNarrow(single));
    ASSERT_EQ(m_list->GetItemCount(), 4);

    Command(ID_UPLOAD_NOW);
    ASSERT_TRUE(WaitFor([&] { return !m_frame->GetScheduler()->IsRunning(); }, std::chrono::seconds(60)));
    EXPECT_EQ(m_list->GetItemCount(), 0) << LastLog();
    EXPECT_EQ(ReadFile(root / "Demo/photos/a.jpg"), "a");
    EXPECT_EQ(ReadFile(root / "Demo/photos/2009/b.jpg"), "b");
    EXPECT_EQ(ReadFile(root / "Demo/photos/2009/12/c.jpg"), "c");
    EXPECT_EQ(ReadFile(root / "Demo/single.txt"), "s");
    EXPECT_EQ(S(StatusField(0)), "Upload Completed.");
}

// No tick is called after the upload has started, so each new count has to come from the change to
// the list itself. It goes 3 with c reset, 5 with d and e added, 3 once they are deleted, 2
// without b, and then nothing.
TEST_F(SchedulerFixture, TheStatusBarCountsFollowEveryAdditionRemovalAndReset)
{
    HeldPeer peer;
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b"), c = MakeFile("c.txt", "c");
    ASSERT_TRUE(StartHeldUpload(peer, {a, b, c}));
    // The state is written so that the reset has something to undo; c must count as remaining
    // again afterwards.
    SetState(2, ItemState::Failed);
    Select(2);
    Command(ID_RESET_ITEM);
    EXPECT_EQ(S(StatusField(0)), "3 File(s) Remaining") << "the file being sent counts";
    // Paths handed over (or dropped, or chosen) during the upload count at once.
    m_list->AddPath(MakeFile("d.txt", "d"));
    m_list->AddPath(MakeFile("e.txt", "e"));
    EXPECT_EQ(S(StatusField(0)), "5 File(s) Remaining");
    // The rows go from the bottom up, so deleting row 4 does not move row 3.
    Select(4);
    Command(ID_DELETE_ITEM);
    Select(3);
    Command(ID_DELETE_ITEM);

    Select(1);
    Command(ID_DELETE_ITEM);
    EXPECT_EQ(S(StatusField(0)), "2 File(s) Remaining");
    // The job of a is still held by the peer at this point, yet its item no longer counts.
    Command(ID_DELETE_ALL);
    EXPECT_EQ(S(StatusField(0)), "Upload Completed.") << "nothing left, the cut-off job's item included";
    EXPECT_EQ(S(StatusField(1)), "0 File(s) Failed");
    peer.Release();
}
