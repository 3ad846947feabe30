// The scheduler's decisions with a scripted engine and no display.
#include <gtest/gtest.h>

#include "core/SchedulerTestSupport.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using V = std::vector<std::string>;

// Starts a run over the listed files and lets the first tick start the first upload.
void StartRun(SchedulerRig& rig)
{
    // UploadNow opens the run and asks for a wake-up, but the first job is made by the tick. The
    // rig runs no timer here, so the test plays that tick with Notify. A test that expects no job
    // cannot use this helper, because the last check wants one.
    rig.scheduler.UploadNow();
    ASSERT_TRUE(rig.scheduler.IsRunning());
    rig.scheduler.Notify();
    ASSERT_NE(rig.starter.Last(), nullptr);
}

// The same over two files, "/a" and "/b": "/a" is being uploaded.
void StartRunOverTwoFiles(SchedulerRig& rig)
{
    // The order matters: the run takes the first Ready row, so "/a" is row 0 and in flight while
    // "/b" waits in row 1. The tests count on these positions.
    rig.Add("/a");
    rig.Add("/b");
    StartRun(rig);
}

// Each case gets a fresh rig, ends the job of "/a" with one outcome and gives the scheduler a
// single tick. That one tick has to settle the old job and, where the run goes on, start "/b" as
// well.
TEST(UploadScheduler, EachOutcomeDecidesTheItemTheCountsTheLogAndTheRun)
{
    struct Case {
        const char* name;
        const char* result;
        JobFailure failure;
        const char* status;  // of the first item afterwards; "" when its row is gone
        // Both are counted as if "/b" had not been started yet. After an upload ready is 1, for
        // "/b"; after a server failure it is 2, because "/a" goes back to Ready and does not count
        // as failed.
        size_t ready, failed;
        V lines;       // after "Starting File Upload: /a"
        bool running;  // the run goes on (or waits)
        bool waiting;
        const char* next;  // the path the following tick starts, "" for none
        // Left out by the cases that need no cause. The three refusals share JobFailure::Refused,
        // and the cause picks which "Upload stopped" line closes their log.
        JobCause cause = JobCause::None;
    } cases[] = {
        {"uploaded",
         "",
         JobFailure::None,
         "",
         1,
         0,
         {"Completed file upload: /a", "Starting File Upload: /b"},
         true,
         false,
         "/b"},
        {"file failed",
         "Error: Bad HTTP Status",
         JobFailure::File,
         "Failed",
         1,
         1,
         {"Failed File Upload: /a", "Error: Bad HTTP Status", "Starting File Upload: /b"},
         true,
         false,
         "/b"},
        {"cut off",
         "STOPPED",
         JobFailure::Aborted,
         "Aborted",
         1,
         0,
         {"Canceled file upload: /a", "Starting File Upload: /b"},
         true,
         false,
         "/b"},
        {"server down",
         "Error: Connection refused",
         JobFailure::Server,
         "Ready",
         2,
         0,
         {"Failed File Upload: /a", "Error: Connection refused", "Server unavailable. Next try in 5 s, at *."},
         true,
         true,
         ""},
        {"wrong password",
         "Error: Invalid Credentials",
         JobFailure::Refused,
         "Failed",
         1,
         1,
         {"Failed File Upload: /a", "Error: Invalid Credentials",
          "Upload stopped: the server refused the user, password or share. Check them in Edit > Preferences."},
         false,
         false,
         "",
         JobCause::LoginRefused},
        {"certificate refused",
         "Error: SSL Exception",
         JobFailure::Refused,
         "Failed",
         1,
         1,
         {"Failed File Upload: /a", "Error: SSL Exception",
          "Upload stopped: the secure connection was refused. Check clientcert.pem, clientca.pem and clientcert.pass "
          "in the folder the uploader was started from."},
         false,
         false,
         "",
         JobCause::HandshakeRefused},
        {"port refused",
         "Error: Invalid port 108239",
         JobFailure::Refused,
         "Failed",
         1,
         1,
         {"Failed File Upload: /a", "Error: Invalid port 108239",
          "Upload stopped: the port is not valid. Check it in Edit > Preferences."},
         false,
         false,
         "",
         JobCause::PortInvalid},
        // A text with no kind is still a failure of the file, never a success.
        {"text without a kind",
         "Error: Something",
         JobFailure::None,
         "Failed",
         1,
         1,
         {"Failed File Upload: /a", "Error: Something", "Starting File Upload: /b"},
         true,
         false,
         "/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        StartRunOverTwoFiles(rig);
        EXPECT_EQ(rig.Status(0), "Uploading");
        EXPECT_EQ(rig.LastLine(), "Starting File Upload: /a");
        // Remembers where the log stands, so that the lines of the start are left out of the
        // comparison below.
        const size_t before = rig.view.lines.size();

        // The finished job wakes the scheduler through the view; its outcome is then read in the
        // tick that the test makes by hand.
        rig.starter.Last()->Finish(c.result, c.failure, c.cause);
        EXPECT_EQ(rig.view.wakes, 2) << "Upload Now and the finished job each wake the scheduler";
        rig.scheduler.Notify();

        V lines(rig.view.lines.begin() + static_cast<std::ptrdiff_t>(before), rig.view.lines.end());
        // Fatal on purpose: the loop below uses one index for both lists, so a differing length
        // must end the test before it reads past the shorter one.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& want = c.lines[i];
            // A wanted line ending in "*." is compared as a prefix, since the time of day after
            // "at " differs from run to run. For "Next try in 5 s, at *." the last two characters
            // are cut and the rest must stand at position 0. The length test comes first because
            // size() - 2 would wrap around for a shorter text.
            if (want.size() > 2 && want.substr(want.size() - 2) == "*.")
                EXPECT_EQ(lines[i].rfind(want.substr(0, want.size() - 2), 0), 0u) << lines[i];
            else
                EXPECT_EQ(lines[i], want);
        }
        // An empty status means that the row was removed, so row 0 now holds the second file and
        // has to be checked by its path instead.
        if (*c.status)
            EXPECT_EQ(rig.Status(0), c.status);
        else
            EXPECT_EQ(rig.queue.GetCell(0, COL_PATH), "/b") << "the uploaded row has left the list";
        // What the server took is told, once, and nothing else is (the ledger writes it down).
        EXPECT_EQ(rig.starter.started[0]->uploaded, *c.status ? 0 : 1);
        // The counts the status bar shows, taken while the second item is being uploaded.
        EXPECT_EQ(rig.queue.FailedCount(), c.failed);
        // A wait is part of the run: after a server failure IsRunning and IsWaiting are both true,
        // and the view keeps ticking.
        EXPECT_EQ(rig.scheduler.IsRunning(), c.running);
        EXPECT_EQ(rig.view.ticking, c.running);
        EXPECT_EQ(rig.starter.runsEnded, c.running ? 0 : 1) << "what the starter kept goes with the run";
        EXPECT_EQ(rig.scheduler.IsWaiting(), c.waiting);
        EXPECT_EQ(rig.starter.started.size(), *c.next ? 2u : 1u);
        if (*c.next) {
            EXPECT_EQ(rig.starter.Last()->path, c.next);
            // With "/b" in flight the count is one lower than the table says: 1 becomes 0. The
            // numbers are unsigned, so a case that names a next file needs a ready of at least 1.
            EXPECT_EQ(rig.queue.ReadyCount(), c.ready - 1) << "the item being uploaded is not Ready";
        } else {
            EXPECT_EQ(rig.queue.ReadyCount(), c.ready);
        }
    }
}

// While the run goes on, the next file is already on its way when the finished
// one's outcome is written; an outcome that ends or pauses the run comes first.
TEST(UploadScheduler, TheNextFileStartsBeforeTheFinishedOnesOutcomeIsWritten)
{
    struct Case {
        const char* name;
        const char* result;
        JobFailure failure;
        // True when the starter is called for "/b" before the log and the row of "/a" change. An
        // aborted job is the case here that is written first, although the run goes on after it.
        bool startsFirst;
    } cases[] = {
        {"uploaded", "", JobFailure::None, true},
        {"file failed", "Error: Bad HTTP Status", JobFailure::File, true},
        {"cut off", "STOPPED", JobFailure::Aborted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        StartRunOverTwoFiles(rig);
        size_t linesAtStart = 0;
        std::string firstAtStart;
        // Set after "/a" has started, so the hook sees the start of "/b" alone. It takes its
        // picture at that moment, because after the tick both orders leave the same log.
        rig.starter.onStart = [&] {
            linesAtStart = rig.view.lines.size();
            firstAtStart = rig.Status(0);
        };
        const size_t before = rig.view.lines.size();

        rig.starter.Last()->Finish(c.result, c.failure);
        rig.scheduler.Notify();

        ASSERT_EQ(rig.starter.started.size(), 2u);
        EXPECT_EQ(rig.starter.Last()->path, "/b");
        // No new line at the start of "/b" means that the outcome was still unwritten. The row
        // tells the same: "/a" still reads "Uploading" then, while an aborted one has already
        // changed.
        EXPECT_EQ(linesAtStart == before, c.startsFirst);
        EXPECT_EQ(firstAtStart == "Uploading", c.startsFirst);
        // The start line follows the outcome's lines even when the job itself was started first,
        // so a reader of the log sees the files in sequence.
        EXPECT_EQ(rig.LastLine(), "Starting File Upload: /b");
    }
}

// preparedAfter gets one entry for each request to prepare, holding the number of jobs started by
// then. {1, 2} therefore means one request after "/a" and one after "/b".
TEST(UploadScheduler, AStartWithAnotherReadyItemBehindItLetsTheStarterPrepareTheNextConnection)
{
    SchedulerRig rig;
    rig.Add("/a");
    rig.queue.Append("/", "/x", ItemState::Failed);  // skipped, never prepared for
    rig.Add("/b");
    rig.Add("/c");
    StartRun(rig);
    EXPECT_EQ(rig.starter.preparedAfter, std::vector<size_t>({1})) << "/a started, /b and /c wait";

    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    ASSERT_EQ(rig.starter.Last()->path, "/b");
    EXPECT_EQ(rig.starter.preparedAfter, std::vector<size_t>({1, 2}));

    // The last "Ready" item goes while /b is sent: nothing is left to prepare for,
    // and the run's end lets go what was prepared.
    ASSERT_EQ(rig.queue.GetCell(2, COL_PATH), "/c");
    // The uploaded "/a" has left the list, so the rows are "/x", "/b" and "/c", and index 2 is the
    // file still waiting. Without it just the Failed "/x" is left when "/b" is done, and the run
    // ends.
    rig.queue.Remove(2);
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_EQ(rig.starter.started.size(), 2u);
    EXPECT_EQ(rig.starter.preparedAfter, std::vector<size_t>({1, 2}));
    EXPECT_FALSE(rig.scheduler.IsRunning());
    EXPECT_EQ(rig.starter.runsEnded, 1);

    // A single file has nothing behind it.
    SchedulerRig single;
    single.Add("/only");
    StartRun(single);
    EXPECT_TRUE(single.starter.preparedAfter.empty());
}

TEST(UploadScheduler, WaitsForTheServerDoubleToTheirCapAndASuccessResetsThem)
{
    SchedulerRig rig;
    StartRunOverTwoFiles(rig);
    // Seconds. Each wait is twice the one before until 160 would give 320, which is cut to 300.
    // The second 300 shows that the cap holds on further failures.
    const long long expected[] = {5, 10, 20, 40, 80, 160, 300, 300};
    for (long long delay : expected) {
        SCOPED_TRACE(delay);
        rig.starter.Last()->Finish("Error: Connection refused", JobFailure::Server);
        rig.scheduler.Notify();
        ASSERT_TRUE(rig.scheduler.IsWaiting());
        EXPECT_EQ(rig.view.wakeAfter.back(), milliseconds(delay * 1000));
        EXPECT_EQ(rig.LastLine().rfind("Server unavailable. Next try in " + std::to_string(delay) + " s, at ", 0), 0u)
            << rig.LastLine();
        EXPECT_EQ(rig.scheduler.OldestJob(), nullptr) << "nothing runs during a wait";

        // A tick before the time starts nothing; the first one after it tries the same item.
        const size_t jobs = rig.starter.started.size();
        // The clock moves by hand to one millisecond before the end of the wait, then onto it. For
        // the first wait that is 4999 ms, which is too early, and 5000 ms, which is due, so the
        // end itself belongs to the time to try.
        rig.now += seconds(delay) - milliseconds(1);
        rig.scheduler.Notify();
        EXPECT_EQ(rig.starter.started.size(), jobs);
        rig.now += milliseconds(1);
        rig.scheduler.Notify();
        ASSERT_EQ(rig.starter.started.size(), jobs + 1);
        EXPECT_EQ(rig.starter.Last()->path, "/a");
        EXPECT_EQ(rig.Status(0), "Uploading");
        // However often the server fails, the file is not blamed: it goes back to Ready and keeps
        // its turn before "/b".
        EXPECT_EQ(rig.queue.FailedCount(), 0u);
    }
    // The last pass of the loop left a ninth try of "/a" in flight. Its success is what brings the
    // next server failure back from 300 s to 5 s.
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_EQ(rig.starter.Last()->path, "/b");
    rig.starter.Last()->Finish("Error: Connection reset by peer", JobFailure::Server);
    rig.scheduler.Notify();
    EXPECT_EQ(rig.view.wakeAfter.back(), milliseconds(5000)) << "the first success resets the wait";
}

TEST(UploadScheduler, ANewRunStartsItsWaitsAtTheShortestAgain)
{
    SchedulerRig rig;
    StartRunOverTwoFiles(rig);
    // Three failures use up the waits of 5, 10 and 20 s, and the last tick starts a fourth try.
    // The next wait of this run would be 40 s.
    for (long long delay : {5, 10, 20}) {
        rig.starter.Last()->Finish("Error: Connection refused", JobFailure::Server);
        rig.scheduler.Notify();
        ASSERT_EQ(rig.view.wakeAfter.back(), milliseconds(delay * 1000));
        rig.now += seconds(delay);
        rig.scheduler.Notify();
    }
    rig.scheduler.StopUpload();  // the job of the fourth try finishes, then the run ends
    // After a stop, even a server failure ends the run instead of opening another wait.
    rig.starter.Last()->Finish("Error: Connection refused", JobFailure::Server);
    rig.scheduler.Notify();
    ASSERT_FALSE(rig.scheduler.IsRunning());

    // No files are added again: "/a" is still Ready after its failures and is the first to be
    // tried. Had the doubling carried over, the wait below would be 40 s or more.
    StartRun(rig);
    rig.starter.Last()->Finish("Error: Connection refused", JobFailure::Server);
    rig.scheduler.Notify();
    ASSERT_TRUE(rig.scheduler.IsWaiting());
    EXPECT_EQ(rig.view.wakeAfter.back(), milliseconds(5000)) << "the last run's waits carried over";
    EXPECT_EQ(rig.LastLine().rfind("Server unavailable. Next try in 5 s, at ", 0), 0u) << rig.LastLine();
}

TEST(UploadScheduler, DuringAWaitStopEndsTheRunAndUploadNowTriesAtOnce)
{
    // Brings a rig to the first wait, with one job started and finished and both files Ready. The
    // clock is not moved, so the 5 s are still ahead for both parts below.
    auto waiting = [](SchedulerRig& rig) {
        StartRunOverTwoFiles(rig);
        rig.starter.Last()->Finish("Error: Connection refused", JobFailure::Server);
        rig.scheduler.Notify();
        ASSERT_TRUE(rig.scheduler.IsWaiting());
    };
    {
        SCOPED_TRACE("stop");
        SchedulerRig rig;
        waiting(rig);
        const size_t linesBefore = rig.view.lines.size();
        // No tick follows this call. With no job in flight there is no outcome to wait for, so
        // StopUpload has to end the run itself.
        rig.scheduler.StopUpload();
        EXPECT_EQ(rig.LastLine(), "Stop Requested. The upload has stopped: no file was being uploaded.")
            << "no upload to finish, and the line does not promise one";
        EXPECT_EQ(rig.view.lines.size(), linesBefore + 1);
        EXPECT_FALSE(rig.scheduler.IsRunning()) << "no upload to finish: the run ends at once";
        EXPECT_FALSE(rig.view.ticking);
        EXPECT_EQ(rig.starter.runsEnded, 1);
        EXPECT_EQ(rig.Status(0), "Ready");
        EXPECT_EQ(rig.Status(1), "Ready");
        EXPECT_EQ(rig.starter.started.size(), 1u);
    }
    {
        SCOPED_TRACE("upload now");
        SchedulerRig rig;
        waiting(rig);
        const int wakes = rig.view.wakes;
        rig.scheduler.UploadNow();
        EXPECT_EQ(rig.LastLine(), "Starting Upload. Please wait..");
        EXPECT_EQ(rig.view.wakes, wakes + 1);
        // The clock still stands where the wait began, so a start in this tick shows that
        // UploadNow has cut the wait short.
        rig.scheduler.Notify();  // the wake-up, before the wait's time
        ASSERT_EQ(rig.starter.started.size(), 2u);
        EXPECT_EQ(rig.starter.Last()->path, "/a");
        EXPECT_EQ(rig.Status(0), "Uploading");
    }
}

TEST(UploadScheduler, AStoppedRunStartsAgainWithUploadNowAndUploadsTheRest)
{
    SchedulerRig rig;
    StartRunOverTwoFiles(rig);
    // A stop during an upload does not cut the job off. The run stays open until the outcome is
    // in, and then ends without taking "/b".
    rig.scheduler.StopUpload();
    rig.scheduler.Notify();
    EXPECT_EQ(rig.Status(0), "Uploading.") << "the upload goes on; only the dots move";
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_FALSE(rig.scheduler.IsRunning());
    ASSERT_EQ(rig.starter.started.size(), 1u);
    EXPECT_EQ(rig.starter.runsEnded, 1);

    rig.scheduler.UploadNow();
    EXPECT_EQ(rig.LastLine(), "Starting Upload. Please wait..");
    rig.scheduler.Notify();
    ASSERT_EQ(rig.starter.started.size(), 2u) << "the new run uploads the rest";
    EXPECT_EQ(rig.starter.Last()->path, "/b");
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_TRUE(rig.queue.empty());
    EXPECT_FALSE(rig.scheduler.IsRunning());
    EXPECT_EQ(rig.starter.runsEnded, 2) << "nothing left: the second run ends too";
}

TEST(UploadScheduler, EachJobGetsItsItemsDirectoryPart)
{
    SchedulerRig rig;
    rig.Add("/top/photos/a.jpg", "photos/");
    rig.Add("/top/photos/2009/b.jpg", "photos/2009/");
    rig.Add("/c.txt", "/");
    StartRun(rig);
    // Each pass checks the job in flight, then finishes it, and the tick starts the next row. The
    // third pass leaves nothing Ready, which ends the run.
    for (const char* dirPart : {"photos/", "photos/2009/", "/"}) {
        ASSERT_NE(rig.starter.Last(), nullptr);
        EXPECT_EQ(rig.starter.Last()->dirPart, dirPart);
        rig.starter.Last()->Finish("", JobFailure::None);
        rig.scheduler.Notify();
    }
    EXPECT_EQ(rig.starter.started.size(), 3u);
    EXPECT_FALSE(rig.scheduler.IsRunning());
}

// Each tick while a file goes moves its dots on: one, two, three, then one again.
TEST(UploadScheduler, TheDotsOfAFileBeingSentCycleFromOneToThree)
{
    SchedulerRig rig;
    rig.Add("/a");
    StartRun(rig);
    EXPECT_EQ(rig.Status(0), "Uploading");
    // The tick that started the file left no dots. Seven more ticks pass the wrap from three back
    // to one twice.
    for (const char* dots : {".", "..", "...", ".", "..", "...", "."}) {
        rig.scheduler.Notify();
        EXPECT_EQ(rig.Status(0), std::string("Uploading") + dots);
    }
}

// The engine gets the row's path as the bytes the queue keeps, never made into text
// and back, and the place the walk found it at, made from those same bytes.
TEST(UploadScheduler, EachJobGetsItsItemsPathAsItsBytesAndWhereTheWalkFoundIt)
{
    SchedulerRig rig;
    // 0xFF cannot occur in UTF-8, and 0xE9 would need continuation bytes where a space follows. A
    // trip through text would therefore lose or change them. The space and the dot also end the
    // hex escapes, which would otherwise take in following hex digits.
    const std::string latin1 = "/photos/caf\xE9 \xFF.jpg";  // no UTF-8: a name's bytes as they are on disk
    // The first text is the start of the path as listed, the second the place it stands for.
    // Cutting "/photos/" from the path and putting the rest below "/data/photos" gives the place
    // expected further down.
    const auto origin = std::make_shared<const WalkOrigin>(WalkOrigin{"/photos/", "/data/photos"});
    rig.queue.AppendName("photos/", latin1, ItemState::Ready, 0, origin);
    rig.Add("/plain.txt");
    StartRun(rig);
    EXPECT_EQ(rig.starter.Last()->path, latin1);
    EXPECT_EQ(rig.starter.Last()->foundAt, "/data/photos/caf\xE9 \xFF.jpg");
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_EQ(rig.starter.Last()->path, "/plain.txt");
    EXPECT_EQ(rig.starter.Last()->foundAt, "") << "listed by itself: no walk found it";
}

TEST(UploadScheduler, WithoutSettingsTheRunEndsAndTheItemStaysReady)
{
    SchedulerRig rig;
    rig.Add("/a");
    rig.starter.settingsAvailable = false;
    // StartRun does not fit here, since it insists on a started job. The run opens as usual and
    // ends in its first tick, when the settings cannot be had.
    rig.scheduler.UploadNow();
    rig.scheduler.Notify();
    EXPECT_EQ(rig.LastLine(), "Error getting configuration.");
    EXPECT_EQ(rig.Status(0), "Ready");
    EXPECT_FALSE(rig.scheduler.IsRunning());
    EXPECT_FALSE(rig.view.ticking);
    EXPECT_EQ(rig.starter.runsEnded, 1);
}

TEST(UploadScheduler, AnOutcomeWhoseItemIsGoneIsLoggedWithTheJobsPathAndTouchesNoRow)
{
    SchedulerRig rig;
    rig.Add("/a");
    StartRun(rig);
    // The new row takes position 0 while the job of "/a" is still out. The outcome must find its
    // item by more than its position, or "/fresh" would be removed as uploaded.
    rig.queue.Clear();
    rig.Add("/fresh");
    // Keeps the run from picking the new row up, and gives it a state in which a stray change
    // would show.
    rig.queue.SetState(0, ItemState::Error);
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_EQ(rig.view.lines[rig.view.lines.size() - 1], "Completed file upload: /a");
    EXPECT_EQ(rig.Status(0), "Error");
    EXPECT_FALSE(rig.scheduler.IsRunning());
}

// The outcome's line names the file that was sent, whatever its row's path says by
// then; a row without a path is passed over, and the run goes on with the next.
TEST(UploadScheduler, AnOutcomeNamesThePathSentAndARowWithoutAPathIsPassedOver)
{
    SchedulerRig rig;
    rig.Add("/a");
    rig.queue.Append("/", "", ItemState::Ready);
    rig.Add("/b");
    StartRun(rig);
    // The row is renamed while its file is being sent. It still belongs to the job, so the success
    // removes it, and the row without a path moves up to position 0, where it is found in Error
    // below.
    ASSERT_TRUE(rig.queue.SetPath(0, "/other"));
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_EQ(rig.LastLine(1), "Completed file upload: /a");
    EXPECT_EQ(rig.LastLine(), "Starting File Upload: /b");
    ASSERT_EQ(rig.starter.started.size(), 2u);
    EXPECT_EQ(rig.starter.Last()->path, "/b");
    EXPECT_EQ(rig.Status(0), "Error");
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    // One tick more than the outcome needs: the row in Error is not picked up again.
    rig.scheduler.Notify();
    EXPECT_FALSE(rig.scheduler.IsRunning());
    EXPECT_EQ(rig.starter.started.size(), 2u);
}

TEST(UploadScheduler, ProgressCountsTheFileBeingSentAndTheReadyItemsBytes)
{
    SchedulerRig rig;
    rig.queue.Append("/", "/a", ItemState::Ready, 1000);
    rig.queue.Append("/", "/b", ItemState::Ready, 500);
    StartRun(rig);
    EXPECT_EQ(rig.queue.ReadyBytes(), 500u) << "the item being uploaded is not waiting";
    auto job = rig.starter.Last();
    // The engine's own figures are set by hand here. At s = 2, 400 of 1000 bytes are sent: 40%,
    // with 600 of this file and 500 of "/b" left, 1100 in all.
    job->total = 1000;
    for (int s = 0; s <= 4; ++s) {
        job->sent = static_cast<std::uint64_t>(s) * 200;
        rig.now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(s);
        const RunProgress p = rig.scheduler.Progress();
        EXPECT_EQ(p.row, 0);
        EXPECT_EQ(p.bytesLeft, 500u + 1000u - job->sent);
        EXPECT_EQ(p.statusText, "Uploading  " + std::to_string(s * 20) + "%");
        // The speed is checked from the third sample on, when two seconds of steady 200 bytes per
        // second lie behind it.
        if (s >= 2) {
            EXPECT_NEAR(p.bytesPerSecond, 200, 1);
        }
    }
    job->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_EQ(rig.scheduler.Progress().row, 0) << "the next file's progress";
    // Once started, "/b" no longer counts among the Ready bytes, and its job has no total so far,
    // so neither part of the sum adds anything.
    EXPECT_EQ(rig.scheduler.Progress().bytesLeft, 0u) << "its size is not known yet";
    rig.starter.Last()->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    // With no file being sent there is no row to show progress in, and -1 stands for that.
    EXPECT_EQ(rig.scheduler.Progress().row, -1);
}

}  // namespace
