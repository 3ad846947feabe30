// What a run tells the desktop, and when: whole runs scripted on the scheduler's rig,
// with a clock moved by hand, and the texts.
#include <gtest/gtest.h>

#include <regex>

#include "core/RunNotices.h"
#include "core/SchedulerTestSupport.h"

namespace {

using std::chrono::seconds;

// One thing that happens to a run: after `after` seconds, the running job ends with
// `result`, `kind` and `cause`, or (stop) the user chooses Stop Upload, or (exit) the program
// ends. A run waiting for the server starts its job again first.
struct Step {
    // Added to the clock before the step acts, so the delay is spent in the running job or in the
    // wait for the server.
    int after;
    const char* result;
    JobFailure kind;
    enum { Outcome, Stop, Exit } what = Outcome;
    JobCause cause = JobCause::None;
};
// An empty result with JobFailure::None is what counts as a file that got through.
const Step kUploaded{0, "", JobFailure::None};

// A notice the run has to show. The title is compared as it stands; the body has to match the
// expression from end to end, so literal dots are escaped.
struct Shown {
    std::string title;
    std::string body;  // a regular expression
};

// Returns nothing because the ASSERT macros inside need a void function. A failed one ends Play,
// and the calling test goes on.
void Play(SchedulerRig& rig, const std::vector<Step>& steps)
{
    rig.scheduler.UploadNow();
    rig.scheduler.Notify();
    for (const Step& step : steps) {
        rig.now += seconds(step.after);
        // Nothing runs during a wait. This tick at the new time starts the file again once the
        // wait is over; without it the last job would still be the finished one and the check
        // below would fail.
        if (rig.scheduler.IsWaiting())
            rig.scheduler.Notify();
        if (step.what == Step::Stop) {
            // A stop leaves the running job alone, so a later step can still give it its outcome.
            rig.scheduler.StopUpload();
            continue;
        }
        // Leaves the run with its job unfinished; the rig goes when the caller's scope ends.
        if (step.what == Step::Exit)
            return;
        ASSERT_NE(rig.starter.Last(), nullptr);
        ASSERT_FALSE(rig.starter.Last()->finished) << "no job running at this step";
        rig.starter.Last()->Finish(step.result, step.kind, step.cause);
        // Collects the outcome and, when files are left and the run goes on, starts the next job
        // on the same tick, so the next step finds one running.
        rig.scheduler.Notify();
    }
}

// Works on its own copy, so kUploaded and the steps shared by several cases keep their delay of 0.
Step After(int seconds, Step step)
{
    step.after = seconds;
    return step;
}

}  // namespace

TEST(RunNotices, WhatEachKindOfRunTellsTheDesktop)
{
    const Step failed{0, "Error: Bad HTTP Status", JobFailure::File};
    const Step unreachable{0, "Error: Connection refused", JobFailure::Server};
    const Step refused{0, "Error: Invalid Credentials", JobFailure::Refused, Step::Outcome, JobCause::LoginRefused};
    const Step stop{0, "", JobFailure::None, Step::Stop};
    const Step exitNow{0, "", JobFailure::None, Step::Exit};
    const Step aborted{0, "STOPPED", JobFailure::Aborted};
    const char* const loginAdvice =
        "The server refused the user, password or share\\. Check them in Edit > Preferences\\.";
    // The next try is given as a time of day, which the test does not set, so its digits are
    // matched by shape.
    const char* const nextTry = "The server could not be reached for 5 minutes\\. Next try at \\d\\d:\\d\\d:\\d\\d\\.";

    // Delays add up over a run: 4 + 4 + 4 = 12 s earns a notice, 5 + 4 = 9 s does not, and exactly
    // 10 s does. In the case of the new outage, tries fail from 1 to 76 s, one gets through at 156
    // s, and tries fail again from 157 to 312 s. That is 155 s for the second outage but 311 s
    // since the first failure, so a count that did not start afresh would show "Server
    // unavailable".
    const struct {
        const char* name;
        int files;
        std::vector<Step> steps;
        std::vector<Shown> shown;
    } cases[] = {
        {"a long run that ends by itself",
         3,
         {After(4, kUploaded), After(4, failed), After(4, kUploaded)},
         {{"Upload finished", "2 files uploaded, 1 failed"}}},
        {"ten seconds is long", 1, {After(10, kUploaded)}, {{"Upload finished", "1 file uploaded, 0 failed"}}},
        {"a short run says nothing", 2, {After(5, kUploaded), After(4, failed)}, {}},
        {"a cut-off file is neither uploaded nor failed",
         2,
         {After(6, aborted), After(6, kUploaded)},
         {{"Upload finished", "1 file uploaded, 0 failed"}}},
        {"Stop Upload says nothing", 3, {After(12, stop), After(1, kUploaded)}, {}},
        {"nor does the program's end", 3, {After(12, kUploaded), After(30, exitNow)}, {}},
        {"a refusal says so at once", 3, {After(1, refused)}, {{"Upload stopped", loginAdvice}}},
        {"a refused certificate",
         2,
         {After(20, kUploaded),
          After(1, {0, "Error: SSL Exception", JobFailure::Refused, Step::Outcome, JobCause::HandshakeRefused})},
         {{"Upload stopped", "The secure connection was refused\\. Check clientcert\\.pem, clientca\\.pem and "
                             "clientcert\\.pass in the folder the uploader was started from\\."}}},
        {"a port that is not valid",
         1,
         {After(1, {0, "Error: Invalid port 0", JobFailure::Refused, Step::Outcome, JobCause::PortInvalid})},
         {{"Upload stopped", "The port is not valid\\. Check it in Edit > Preferences\\."}}},
        // Tries at 1, 6, 16, 36, 76, 156 and 316 s: the one at 316 s is the first that
        // knows of five minutes without the server; the next one says nothing more.
        {"five minutes without the server, once, then the run goes on",
         2,
         {After(1, unreachable), After(5, unreachable), After(10, unreachable), After(20, unreachable),
          After(40, unreachable), After(80, unreachable), After(160, unreachable), After(300, unreachable),
          After(300, kUploaded), kUploaded},
         {{"Server unavailable", nextTry}, {"Upload finished", "2 files uploaded, 0 failed"}}},
        {"an outage that ends in time says nothing of it",
         1,
         {After(1, unreachable), After(5, unreachable), After(10, unreachable), After(20, unreachable),
          After(40, unreachable), After(80, unreachable), After(160, kUploaded)},
         {{"Upload finished", "1 file uploaded, 0 failed"}}},
        {"a new outage counts afresh after a success",
         2,
         {After(1, unreachable), After(5, unreachable), After(10, unreachable), After(20, unreachable),
          After(40, unreachable), After(80, kUploaded), After(1, unreachable), After(5, unreachable),
          After(10, unreachable), After(20, unreachable), After(40, unreachable), After(80, unreachable),
          After(160, kUploaded)},
         {{"Upload finished", "2 files uploaded, 0 failed"}}},
        {"a refusal after an outage",
         1,
         {After(1, unreachable), After(5, unreachable), After(10, unreachable), After(20, unreachable),
          After(40, unreachable), After(80, unreachable), After(160, unreachable), After(300, refused)},
         {{"Server unavailable", nextTry}, {"Upload stopped", loginAdvice}}},
        {"a stop while waiting for the server says nothing more",
         1,
         {After(1, unreachable), After(5, unreachable), After(10, unreachable), After(20, unreachable),
          After(40, unreachable), After(80, unreachable), After(160, unreachable), After(1, stop)},
         {{"Server unavailable", nextTry}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts the run numbers again, which is why the notices below
        // have to carry run 1.
        SchedulerRig rig;
        for (int i = 0; i < c.files; ++i)
            rig.Add("/f" + std::to_string(i));
        Play(rig, c.steps);
        const auto& notices = rig.view.notices;
        // Ends the test on a different count, since the loop below indexes both lists together.
        // For the cases with an empty list this is the whole check: the run said nothing.
        ASSERT_EQ(notices.size(), c.shown.size());
        for (size_t i = 0; i < notices.size(); ++i) {
            EXPECT_EQ(notices[i].title.utf8_string(), c.shown[i].title);
            EXPECT_TRUE(std::regex_match(notices[i].body.utf8_string(), std::regex(c.shown[i].body)))
                << notices[i].body;
            EXPECT_EQ(notices[i].run, 1u);
        }
    }
}

TEST(RunNotices, EachRunCountsItsOwnFilesAndTime)
{
    SchedulerRig rig;
    rig.Add("/a");
    rig.Add("/b");
    // 11 + 1 = 12 s, long enough to be told. /b leaves the queue when it is uploaded, and the
    // failed /a stays as row 0.
    Play(rig, {After(11, {0, "Error: Bad HTTP Status", JobFailure::File}), After(1, kUploaded)});
    ASSERT_EQ(rig.view.notices.size(), 1u);
    EXPECT_EQ(rig.view.notices[0].body, "1 file uploaded, 1 failed");

    // The failed row is reset by hand and sent again: a new run, short this time.
    rig.queue.SetState(0, ItemState::Ready);
    // 2 s stay silent. Counted from the start of the first run they would be 14 s, and a second
    // notice would appear.
    Play(rig, {After(2, kUploaded)});
    EXPECT_EQ(rig.view.notices.size(), 1u);
    rig.Add("/c");
    Play(rig,
         {After(10, {0, "Error: Invalid Credentials", JobFailure::Refused, Step::Outcome, JobCause::LoginRefused})});
    ASSERT_EQ(rig.view.notices.size(), 2u);
    EXPECT_EQ(rig.view.notices[1].title, "Upload stopped");
    // The silent second run used up number 2.
    EXPECT_EQ(rig.view.notices[1].run, 3u);
}

// The noun is singular for exactly 1 and plural for 0, and both counts get commas between
// thousands. The advice is compared as plain text here, not as an expression.
TEST(RunNotices, Texts)
{
    const struct {
        size_t uploaded, failed;
        const char* text;
    } counts[] = {
        {1234, 2, "1,234 files uploaded, 2 failed"},
        {1, 0, "1 file uploaded, 0 failed"},
        {0, 1, "0 files uploaded, 1 failed"},
        {999, 1000, "999 files uploaded, 1,000 failed"},
        {1234567, 0, "1,234,567 files uploaded, 0 failed"},
    };
    for (const auto& c : counts)
        EXPECT_EQ(FinishedText(c.uploaded, c.failed), c.text);
    EXPECT_EQ(AdviceText(LogMsg::RunStoppedLogin),
              "The server refused the user, password or share. Check them in Edit > Preferences.");
    EXPECT_EQ(AdviceText(LogMsg::RunStoppedPort), "The port is not valid. Check it in Edit > Preferences.");
}
