// The scheduler with several files at once, scripted on the rig: what each outcome
// does to its own item and to the others running beside it, Stop and Delete Item with
// several running, a change of how many go at once during a run, the log's order, the
// run's figures and its counts.
#include <gtest/gtest.h>

#include <map>

#include "core/SchedulerTestSupport.h"

namespace {

using std::chrono::seconds;
using V = std::vector<std::string>;

// The files "/a".."/e" listed, `atOnce` at once, and the run's first tick.
void StartRun(SchedulerRig& rig, int atOnce, int files = 5)
{
    for (int i = 0; i < files; ++i)
        rig.Add(std::string("/") + static_cast<char>('a' + i));
    // Has to be set before the tick below, which starts as many jobs as this allows.
    rig.starter.filesAtOnce = atOnce;
    rig.scheduler.UploadNow();
    rig.scheduler.Notify();
}

// Looks from the newest job back, so a file that was sent twice gives its latest job, the one
// still to be finished.
std::shared_ptr<ScriptedJobState> JobOf(SchedulerRig& rig, const std::string& path)
{
    for (auto it = rig.starter.started.rbegin(); it != rig.starter.started.rend(); ++it)
        if ((*it)->path == path)
            return *it;
    ADD_FAILURE() << "no job for " << path;
    // An unattached state lets the caller dereference the result after the failure is noted;
    // changing it reaches no job.
    return std::make_shared<ScriptedJobState>();
}

// Each row's path and state, top first.
std::map<std::string, std::string> Rows(const SchedulerRig& rig)
{
    // Keyed by path, so a comparison checks which rows are left and their states, not their order
    // in the queue. Paths have to differ within a test, or one row would hide another.
    std::map<std::string, std::string> rows;
    for (size_t i = 0; i < rig.queue.size(); ++i)
        rows[rig.queue.at(i).path.utf8_string()] = rig.Status(static_cast<long>(i));
    return rows;
}

// The lines written after `from`, a count the test took earlier. It must not exceed the present
// number of lines.
V LinesSince(const SchedulerRig& rig, size_t from)
{
    return V(rig.view.lines.begin() + static_cast<std::ptrdiff_t>(from), rig.view.lines.end());
}

// A line whose end is the clock time of the next try matches up to it.
void ExpectLines(const V& got, const V& want)
{
    // Keeps the indexes below in range. A failure here leaves this function but not the test that
    // called it, so the lines are printed with it.
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
        // For "Next try in 5 s, at *." the last two characters are dropped and the rest has to
        // stand at the start of the line. Searching back from position 0 can match nowhere else.
        if (want[i].size() > 2 && want[i].substr(want[i].size() - 2) == "*.")
            EXPECT_EQ(got[i].rfind(want[i].substr(0, want[i].size() - 2), 0), 0u) << got[i];
        else
            EXPECT_EQ(got[i], want[i]);
    }
}

TEST(SeveralAtOnce, TheFirstTickStartsAsManyAsAllowedFromTheTopAndPreparesOneMoreOnlyWhenAnotherWaits)
{
    SchedulerRig rig;
    // Takes row 0, so /a is row 1 and /c is row 3 in the checks below.
    rig.queue.Append("/", "/failed", ItemState::Failed);  // skipped
    StartRun(rig, 3);
    ExpectLines(rig.view.lines, {"Starting Upload. Please wait..", "Starting File Upload: /a",
                                 "Starting File Upload: /b", "Starting File Upload: /c"});
    EXPECT_EQ(Rows(rig), (std::map<std::string, std::string>{{"/failed", "Failed"},
                                                             {"/a", "Uploading"},
                                                             {"/b", "Uploading"},
                                                             {"/c", "Uploading"},
                                                             {"/d", "Ready"},
                                                             {"/e", "Ready"}}));
    EXPECT_EQ(rig.scheduler.SendingCount(), 3u);
    // One entry of 3 means a single call, made after the third job had started.
    EXPECT_EQ(rig.starter.preparedAfter, std::vector<size_t>({3})) << "one connection ahead, for /d";

    // A tick while all three run only moves their dots.
    rig.scheduler.Notify();
    // The slots are full, so /d stays where it is although a connection was prepared for it.
    EXPECT_EQ(rig.starter.started.size(), 3u);
    EXPECT_EQ(rig.Status(1), "Uploading.");
    EXPECT_EQ(rig.Status(3), "Uploading.");

    // As many allowed as there are files: nothing waits behind them.
    SchedulerRig all;
    // Five slots stay empty here. With no fourth file there is nothing to prepare for, and the run
    // still goes on until its three jobs end.
    StartRun(all, 8, 3);
    EXPECT_EQ(all.starter.started.size(), 3u);
    EXPECT_TRUE(all.starter.preparedAfter.empty());
    EXPECT_TRUE(all.scheduler.IsRunning());
}

// /a, /b and /c run as rows 0 to 2 while /d and /e wait as rows 3 and 4. What happens to /b is the
// one thing that differs between the cases. An outcome that concerns a single file frees a slot
// for /d; one that concerns the server or the login cuts the others off and puts them back to
// Ready.
TEST(SeveralAtOnce, EachOutcomeDecidesItsOwnItemAndWhatHappensToTheOthers)
{
    using Rows_ = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        const char* result;
        JobFailure failure;
        bool deleteItem;  // the user cuts /b off instead
        V lines;          // after /b's outcome
        Rows_ rows;       // the others' dots moved on the same tick
        bool running, waiting;
        size_t started;  // jobs in all
        size_t failed;
        bool othersCut;  // the jobs of /a and /c were cut off
        JobCause cause = JobCause::None;
    } cases[] = {
        {"uploaded",
         "",
         JobFailure::None,
         false,
         {"Completed file upload: /b", "Starting File Upload: /d"},
         {{"/a", "Uploading."}, {"/c", "Uploading."}, {"/d", "Uploading"}, {"/e", "Ready"}},
         true,
         false,
         4,
         0,
         false},
        {"file failed",
         "Error: Bad HTTP Status",
         JobFailure::File,
         false,
         {"Failed File Upload: /b", "Error: Bad HTTP Status", "Starting File Upload: /d"},
         {{"/a", "Uploading."}, {"/b", "Failed"}, {"/c", "Uploading."}, {"/d", "Uploading"}, {"/e", "Ready"}},
         true,
         false,
         4,
         1,
         false},
        {"cut off by Delete Item",
         "",
         JobFailure::None,
         true,
         {"Canceled file upload: /b", "Starting File Upload: /d"},
         {{"/a", "Uploading."}, {"/b", "Aborted"}, {"/c", "Uploading."}, {"/d", "Uploading"}, {"/e", "Ready"}},
         true,
         false,
         4,
         0,
         false},
        {"server down",
         "Error: Connection refused",
         JobFailure::Server,
         false,
         {"Failed File Upload: /b", "Error: Connection refused", "Server unavailable. Next try in 5 s, at *."},
         {{"/a", "Ready"}, {"/b", "Ready"}, {"/c", "Ready"}, {"/d", "Ready"}, {"/e", "Ready"}},
         true,
         true,
         3,
         0,
         true},
        {"login refused",
         "Error: Invalid Credentials",
         JobFailure::Refused,
         false,
         {"Failed File Upload: /b", "Error: Invalid Credentials",
          "Upload stopped: the server refused the user, password or share. Check them in Edit > Preferences."},
         {{"/a", "Ready"}, {"/b", "Failed"}, {"/c", "Ready"}, {"/d", "Ready"}, {"/e", "Ready"}},
         false,
         false,
         3,
         1,
         true,
         JobCause::LoginRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        StartRun(rig, 3);
        // Taken after the start, so the lines of the first three starts are left out of the
        // comparison.
        const size_t before = rig.view.lines.size();
        if (c.deleteItem) {
            EXPECT_FALSE(rig.scheduler.AbortUploadAt(3)) << "/d is not being uploaded";
            // The scripted job ends as aborted within this call, but its row and its log line
            // change on the tick below.
            EXPECT_TRUE(rig.scheduler.AbortUploadAt(1));
        } else {
            JobOf(rig, "/b")->Finish(c.result, c.failure, c.cause);
        }
        // A single tick has to do it all: collect /b, settle the others and fill the free slot.
        rig.scheduler.Notify();

        ExpectLines(LinesSince(rig, before), c.lines);
        EXPECT_EQ(Rows(rig), c.rows);
        EXPECT_EQ(rig.scheduler.IsRunning(), c.running);
        // Ticks stay on during a wait as well, since it is a tick that ends the wait.
        EXPECT_EQ(rig.view.ticking, c.running);
        // A run that waits for the server has not ended, so nothing is released yet.
        EXPECT_EQ(rig.starter.runsEnded, c.running ? 0 : 1);
        EXPECT_EQ(rig.scheduler.IsWaiting(), c.waiting);
        EXPECT_EQ(rig.starter.started.size(), c.started);
        EXPECT_EQ(rig.queue.FailedCount(), c.failed);
        EXPECT_EQ(JobOf(rig, "/a")->aborted, c.othersCut);
        EXPECT_EQ(JobOf(rig, "/c")->aborted, c.othersCut);
        // Three again when the run goes on, because /d has taken the place of /b. After a cut-off
        // none is left, whether the run waits or has ended.
        EXPECT_EQ(rig.scheduler.SendingCount(), c.othersCut ? 0u : 3u);
        if (c.waiting) {
            EXPECT_EQ(rig.scheduler.OldestJob(), nullptr) << "nothing runs during a wait";
            // The wait's end starts them again from the top, as many as before.
            rig.now += seconds(5);
            rig.scheduler.Notify();
            // Three jobs from before the wait and three new ones. The old ones stay in the list,
            // so the second round begins at index 3.
            ASSERT_EQ(rig.starter.started.size(), 6u);
            EXPECT_EQ(rig.starter.started[3]->path, "/a");
            EXPECT_EQ(rig.starter.started[4]->path, "/b");
            EXPECT_EQ(rig.starter.started[5]->path, "/c");
        }
    }
}

// One tick finds a success and a failure that stops the others. The success has to be written as
// such, because sending /b again would upload it twice; /c, still running, is cut off and goes
// back to Ready.
TEST(SeveralAtOnce, AnotherThatEndedBeforeTheFailureWasCollectedKeepsItsOwnOutcome)
{
    struct Case {
        const char* name;
        const char* result;
        JobFailure failure;
        JobCause cause;
        const char* last;  // the line that pauses or ends the run
    } cases[] = {
        {"server down", "Error: Connection refused", JobFailure::Server, JobCause::ConnectionRefused,
         "Server unavailable. Next try in 5 s, at *."},
        {"certificate refused", "Error: SSL Exception", JobFailure::Refused, JobCause::HandshakeRefused,
         "Upload stopped: the secure connection was refused. Check clientcert.pem, clientca.pem and clientcert.pass "
         "in the folder the uploader was started from."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        StartRun(rig, 3);
        const size_t before = rig.view.lines.size();
        // Both end before one tick collects them; /c still runs.
        JobOf(rig, "/b")->Finish("", JobFailure::None);
        // /a ends after /b, yet its lines come first below: outcomes are collected in the order
        // the jobs started. The line that pauses or ends the run follows when both are written.
        JobOf(rig, "/a")->Finish(c.result, c.failure, c.cause);
        rig.scheduler.Notify();
        ExpectLines(LinesSince(rig, before), {"Failed File Upload: /a", c.result, "Completed file upload: /b", c.last});
        // A server out of reach is not the fault of /a, so it goes back to Ready for the next try;
        // a refusal leaves it Failed. /b is missing because an uploaded row leaves the queue.
        EXPECT_EQ(Rows(rig),
                  (std::map<std::string, std::string>{{"/a", c.failure == JobFailure::Server ? "Ready" : "Failed"},
                                                      {"/c", "Ready"},
                                                      {"/d", "Ready"},
                                                      {"/e", "Ready"}}));
        // It had ended before the others were cut off, so it was not asked to stop.
        EXPECT_FALSE(JobOf(rig, "/b")->aborted);
        EXPECT_TRUE(JobOf(rig, "/c")->aborted);
    }
}

// The server went away while /c's answer was on its way: the cut-off came too late,
// and /c is on the server. It is told as uploaded, not sent again.
TEST(SeveralAtOnce, AnotherCutOffTooLateIsWrittenAsUploaded)
{
    SchedulerRig rig;
    StartRun(rig, 3);
    // Makes the cut-off end this job with success instead of "aborted", as if the answer had just
    // arrived.
    JobOf(rig, "/c")->throughBeforeCut = true;
    const size_t before = rig.view.lines.size();
    JobOf(rig, "/a")->Finish("Error: Connection refused", JobFailure::Server);
    rig.scheduler.Notify();
    // /c is written before the wait is announced, so the log shows its outcome ahead of the pause.
    ExpectLines(LinesSince(rig, before), {"Failed File Upload: /a", "Error: Connection refused",
                                          "Completed file upload: /c", "Server unavailable. Next try in 5 s, at *."});
    EXPECT_EQ(Rows(rig),
              (std::map<std::string, std::string>{{"/a", "Ready"}, {"/b", "Ready"}, {"/d", "Ready"}, {"/e", "Ready"}}));
    // /b was cut off in time and is therefore among the rows that are Ready again.
    EXPECT_TRUE(JobOf(rig, "/b")->aborted);
}

// Whatever ends the run or pauses it, only the files the server took are told so: the
// one that got through before its cut, and the one that finished during a stop; never
// the one cut off, the one that failed, or those refused with the run.
TEST(SeveralAtOnce, OnlyTheFilesTheServerTookAreToldUploaded)
{
    // Adds up over all jobs of a path, so a file told twice would show 2. A started job that was
    // not told shows 0, and a file that was never started is missing.
    const auto told = [](SchedulerRig& rig) {
        std::map<std::string, int> uploaded;
        for (const auto& job : rig.starter.started)
            uploaded[job->path] += job->uploaded;
        return uploaded;
    };
    {
        SCOPED_TRACE("a server out of reach pauses the run");
        SchedulerRig rig;
        StartRun(rig, 3);
        JobOf(rig, "/c")->throughBeforeCut = true;
        JobOf(rig, "/a")->Finish("Error: Connection refused", JobFailure::Server);
        rig.scheduler.Notify();
        // /a and /b will be sent again after the wait, so telling them now would be too early.
        EXPECT_EQ(told(rig), (std::map<std::string, int>{{"/a", 0}, {"/b", 0}, {"/c", 1}}));
    }
    {
        SCOPED_TRACE("a refusal ends the run");
        SchedulerRig rig;
        StartRun(rig, 3);
        // Ends before the refusal is collected on the same tick, so it still counts as taken by
        // the server.
        JobOf(rig, "/a")->Finish("", JobFailure::None);
        JobOf(rig, "/b")->Finish("Error: Invalid Credentials", JobFailure::Refused, JobCause::LoginRefused);
        rig.scheduler.Notify();
        EXPECT_EQ(told(rig), (std::map<std::string, int>{{"/a", 1}, {"/b", 0}, {"/c", 0}}));
        EXPECT_TRUE(JobOf(rig, "/c")->aborted);
    }
    {
        SCOPED_TRACE("a stop lets the running ones finish; Delete Item cuts one off");
        SchedulerRig rig;
        StartRun(rig, 3);
        rig.scheduler.StopUpload();
        // Delete Item still works during a stop. Row 1 is /b, as no row has left the queue yet.
        ASSERT_TRUE(rig.scheduler.AbortUploadAt(1));
        JobOf(rig, "/a")->Finish("", JobFailure::None);
        JobOf(rig, "/c")->Finish("Error: File not found", JobFailure::File);
        rig.scheduler.Notify();
        // All three jobs have ended by now. Another tick must neither start /d nor tell /a a
        // second time.
        rig.scheduler.Notify();
        EXPECT_FALSE(rig.scheduler.IsRunning());
        EXPECT_EQ(told(rig), (std::map<std::string, int>{{"/a", 1}, {"/b", 0}, {"/c", 0}}));
    }
}

// A file's result line and its error text must not be split by the lines of another file. /c fails
// alone first; then /b and /a end between two ticks.
TEST(SeveralAtOnce, EachFilesLinesStayTogetherInTheOrderTheOutcomesCome)
{
    SchedulerRig rig;
    StartRun(rig, 3);
    const size_t before = rig.view.lines.size();
    JobOf(rig, "/c")->Finish("Error: Bad HTTP Status", JobFailure::File);
    rig.scheduler.Notify();
    // Two ended between ticks: collected in the order they started.
    JobOf(rig, "/b")->Finish("", JobFailure::None);
    // Ends last but is written first, because it started before /b.
    JobOf(rig, "/a")->Finish("Error: File not found", JobFailure::File);
    rig.scheduler.Notify();
    // The second tick frees two slots, but /e is the last file waiting, so one start follows.
    ExpectLines(LinesSince(rig, before), {"Failed File Upload: /c", "Error: Bad HTTP Status",
                                          "Starting File Upload: /d", "Failed File Upload: /a", "Error: File not found",
                                          "Completed file upload: /b", "Starting File Upload: /e"});
    for (const char* path : {"/d", "/e"})
        JobOf(rig, path)->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_FALSE(rig.scheduler.IsRunning());
    EXPECT_EQ(rig.starter.runsEnded, 1);
    // The uploaded files have left the queue. The failed ones stay as Failed and are not tried
    // again by the same run.
    EXPECT_EQ(Rows(rig), (std::map<std::string, std::string>{{"/a", "Failed"}, {"/c", "Failed"}}));
}

TEST(SeveralAtOnce, StopLetsEveryRunningUploadFinishAndStartsNone)
{
    SchedulerRig rig;
    StartRun(rig, 3);
    rig.scheduler.StopUpload();
    // Taken after the stop, so whatever the stop itself logs is not compared.
    const size_t before = rig.view.lines.size();
    JobOf(rig, "/b")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_TRUE(rig.scheduler.IsRunning()) << "/a and /c are still on their way";
    // In a run that goes on, this failure would cut /c off and begin a wait. After a stop it
    // settles /a alone: the row goes back to Ready and /c is left to finish.
    JobOf(rig, "/a")->Finish("Error: Connection refused", JobFailure::Server);
    rig.scheduler.Notify();
    EXPECT_FALSE(rig.scheduler.IsWaiting()) << "a stopped run does not wait for the server";
    EXPECT_FALSE(JobOf(rig, "/c")->aborted);
    rig.scheduler.Notify();  // a tick while /c runs: its third
    // /b has left the queue, so /c moved up from row 2 to row 1.
    EXPECT_EQ(rig.queue.GetCell(1, COL_PATH), "/c");
    // Each of the three ticks since the start added a dot, the two that collected /b and /a
    // included.
    EXPECT_EQ(rig.Status(1), "Uploading...");
    JobOf(rig, "/c")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    ExpectLines(LinesSince(rig, before), {"Completed file upload: /b", "Failed File Upload: /a",
                                          "Error: Connection refused", "Completed file upload: /c"});
    EXPECT_FALSE(rig.scheduler.IsRunning());
    EXPECT_EQ(rig.starter.runsEnded, 1);
    // Two slots came free during the stop and neither was filled.
    EXPECT_EQ(rig.starter.started.size(), 3u);
    EXPECT_EQ(Rows(rig), (std::map<std::string, std::string>{{"/a", "Ready"}, {"/d", "Ready"}, {"/e", "Ready"}}));
}

// A new run cannot begin while a job of the stopped one is still on its way. The request is
// answered in the log and not kept for later.
TEST(SeveralAtOnce, UploadNowDuringAStopWithUploadsRunningSaysItWaits)
{
    SchedulerRig rig;
    StartRun(rig, 2);
    rig.scheduler.StopUpload();
    // One of the two jobs ends, which is not enough: /b still holds the run open.
    JobOf(rig, "/a")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    rig.scheduler.UploadNow();
    EXPECT_EQ(rig.LastLine(1), "Waiting for upload to finish.");
    EXPECT_EQ(rig.LastLine(), "Unable to start new Upload. Reason: Current upload is not finished");
    JobOf(rig, "/b")->Finish("", JobFailure::None);
    // No tick comes between the end of /b and this call, so the call itself collects the outcome
    // and ends the run. It still starts no new run, as the last line says.
    rig.scheduler.UploadNow();  // both ended: the stop is honoured at once
    EXPECT_FALSE(rig.scheduler.IsRunning());
    EXPECT_EQ(rig.LastLine(), "Unable to start new Upload. Reason: Current upload is not finished");
    EXPECT_EQ(rig.LastLine(1), "Completed file upload: /b");
}

TEST(SeveralAtOnce, AChangeOfHowManyAtOnceAppliesFromTheNextStart)
{
    SchedulerRig rig;
    // One slot and six files, /a to /f, so that files are still waiting after each change of the
    // limit.
    StartRun(rig, 1, 6);
    ASSERT_EQ(rig.starter.started.size(), 1u);

    rig.starter.filesAtOnce = 3;
    JobOf(rig, "/a")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    // The end of /a leaves nothing running and three slots to fill: 1 + 3 = 4 jobs. The new limit
    // applies without a new run.
    ASSERT_EQ(rig.starter.started.size(), 4u) << "/b, /c and /d";
    EXPECT_EQ(rig.LastLine(), "Starting File Upload: /d");

    // Fewer allowed: nothing starts until fewer run.
    rig.starter.filesAtOnce = 1;
    // Three run with one allowed. After /c two are left and after /b one, which is still the full
    // number, so neither end starts a file. None of the running jobs is cut off to get down to the
    // limit.
    JobOf(rig, "/c")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    JobOf(rig, "/b")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_EQ(rig.starter.started.size(), 4u);
    JobOf(rig, "/d")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    // With /d gone nothing runs, and the one slot goes to /e.
    ASSERT_EQ(rig.starter.started.size(), 5u);
    EXPECT_EQ(rig.starter.Last()->path, "/e");

    // More allowed while one runs: the next tick fills the slot.
    rig.starter.filesAtOnce = 2;
    // No job has ended here; the raised limit alone makes room for /f beside /e.
    rig.scheduler.Notify();
    ASSERT_EQ(rig.starter.started.size(), 6u);
    EXPECT_EQ(rig.starter.Last()->path, "/f");
    // The four files before it were uploaded and left the queue, so /e is row 0.
    EXPECT_EQ(rig.Status(0), "Uploading.") << "/e's dots moved on the same tick";
}

TEST(SeveralAtOnce, TheFiguresCoverEveryRunningRowAndTheRateTheirSum)
{
    SchedulerRig rig;
    // The size given here is what a waiting file adds to the bytes left: /c counts its 500 before
    // it has a job.
    rig.queue.Append("/", "/a", ItemState::Ready, 1000);
    rig.queue.Append("/", "/b", ItemState::Ready, 2000);
    rig.queue.Append("/", "/c", ItemState::Ready, 500);
    rig.starter.filesAtOnce = 2;
    rig.scheduler.UploadNow();
    rig.scheduler.Notify();
    auto a = JobOf(rig, "/a"), b = JobOf(rig, "/b");
    // The scripted jobs report what the test sets, so the totals are given by hand to match the
    // sizes in the queue.
    a->total = 1000;
    b->total = 2000;
    // At s = 4, /a has sent 400 of 1000 bytes, 40%, and /b 1200 of 2000, 60%. Left are 500 for /c,
    // 600 and 800, together 1900.
    for (int s = 0; s <= 4; ++s) {
        a->sent = static_cast<std::uint64_t>(s) * 100;
        b->sent = static_cast<std::uint64_t>(s) * 300;
        rig.now = std::chrono::steady_clock::time_point{} + seconds(s);
        const RunProgress p = rig.scheduler.Progress();
        ASSERT_EQ(p.rows.size(), 2u);
        EXPECT_EQ(p.rows[0].row, 0);
        EXPECT_EQ(p.rows[0].statusText, "Uploading  " + std::to_string(s * 10) + "%");
        EXPECT_EQ(p.rows[1].row, 1);
        EXPECT_EQ(p.rows[1].statusText, "Uploading  " + std::to_string(s * 15) + "%");
        EXPECT_EQ(p.bytesLeft, 500u + (1000u - a->sent) + (2000u - b->sent));
        // The two jobs send 100 and 300 bytes a second, 400 together. The rate is checked from the
        // third reading on, when there is enough behind it.
        if (s >= 2) {
            EXPECT_NEAR(p.bytesPerSecond, 400, 1);
        }
    }
    // /a ends and /c takes its place: its bytes stay in the run's total, so the
    // rate does not drop.
    a->sent = 1000;
    // The sum of sent bytes now includes the full 1000 of /a. One second later it is 1000 + 1500 =
    // 2500; without /a it would be 1500, less than the 1600 of the last reading, and the rate
    // would collapse.
    a->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    rig.now += seconds(1);
    b->sent += 300;
    const RunProgress p = rig.scheduler.Progress();
    ASSERT_EQ(p.rows.size(), 2u);
    // /a has left the queue, so the row number is looked up again: /b is now row 0 and /c row 1.
    EXPECT_EQ(rig.queue.GetCell(p.rows[1].row, COL_PATH), "/c");
    EXPECT_GT(p.bytesPerSecond, 300);
}

// The desktop's count says how many files went up: a file cut off when the server
// went away and sent again later counts once.
TEST(SeveralAtOnce, EveryFileCountsOnceInTheRunsNotice)
{
    SchedulerRig rig;
    StartRun(rig, 3, 4);
    JobOf(rig, "/a")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    // /d took the place of /a on the tick before, so this failure cuts off both /c and /d.
    JobOf(rig, "/b")->Finish("Error: Connection reset by peer", JobFailure::Server);
    rig.scheduler.Notify();
    ASSERT_TRUE(rig.scheduler.IsWaiting());
    // Covers the wait of 5 s and also makes the run longer than ten seconds, without which no
    // notice would be shown.
    rig.now += seconds(20);
    rig.scheduler.Notify();
    // Four jobs before the wait and three after it.
    ASSERT_EQ(rig.starter.started.size(), 7u) << "/b, /c and /d again";
    // /c has two jobs by now and JobOf gives the newer one. The first was cut off and counts
    // neither as uploaded nor as failed.
    JobOf(rig, "/c")->Finish("Error: Bad HTTP Status", JobFailure::File);
    rig.scheduler.Notify();
    JobOf(rig, "/b")->Finish("", JobFailure::None);
    JobOf(rig, "/d")->Finish("", JobFailure::None);
    rig.scheduler.Notify();
    EXPECT_FALSE(rig.scheduler.IsRunning());
    ASSERT_EQ(rig.view.notices.size(), 1u);
    EXPECT_EQ(rig.view.notices[0].title, "Upload finished");
    // /a, /b and /d went up and /c failed: four files, although seven jobs were started.
    EXPECT_EQ(rig.view.notices[0].body, "3 files uploaded, 1 failed");
}

}  // namespace
