/*
 * Gives the scheduler jobs that do no work: each reads its answers from a state it shares with the
 * test, which ends the job by calling Finish on that state. The starter keeps the state in its
 * list, so a test can still look at it after the scheduler has let the job go. The view checks the
 * shape of a log line before it keeps the text.
 */
#include "core/SchedulerTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

class ScriptedJob : public UploadJob {
public:
    explicit ScriptedJob(std::shared_ptr<ScriptedJobState> state) : m_state(std::move(state)) {}
    bool IsFinished() const override { return m_state->finished; }
    wxString Result() const override { return m_state->result; }
    JobFailure Failure() const override { return m_state->failure; }
    JobCause Cause() const override { return m_state->cause; }
    std::uint64_t BytesSent() const override { return m_state->sent; }
    std::uint64_t BytesTotal() const override { return m_state->total; }
    void Abort() override
    {
        m_state->aborted = true;
        // A job that has ended keeps its outcome; the request to cut it off is noted all the same.
        if (m_state->finished)
            return;
        if (m_state->throughBeforeCut)
            m_state->Finish("", JobFailure::None);
        else
            m_state->Finish(kStoppedResult, JobFailure::Aborted, JobCause::CutOff);
    }
    void Wait() override
    {
        // Blocking here would hang the test, so an unfinished job is reported as a failure.
        if (!m_state->finished)
            ADD_FAILURE() << "waited for a job that never ends: " << m_state->path;
    }
    void Uploaded() override { ++m_state->uploaded; }

private:
    std::shared_ptr<ScriptedJobState> m_state;
};

}  // namespace

std::unique_ptr<UploadJob> ScriptedStarter::StartUpload(const std::string& path, const wxString& dirPart,
                                                        const std::string& foundAt, std::function<void()> onFinished)
{
    // Runs before the settings are looked at, so the hook can still change them for this start.
    if (onStart)
        onStart();
    if (!settingsAvailable)
        return nullptr;
    auto state = std::make_shared<ScriptedJobState>();
    state->path = path;
    state->dirPart = dirPart;
    state->foundAt = foundAt;
    state->onFinished = std::move(onFinished);
    started.push_back(state);
    return std::make_unique<ScriptedJob>(state);
}

void RecordingView::WriteLogLine(const wxString& line)
{
    static const std::regex shape(R"(^\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\]: (.*)\n$)");
    const std::string text = line.utf8_string();
    std::smatch match;
    if (std::regex_match(text, match, shape))
        lines.push_back(match[2]);
    else
        ADD_FAILURE() << "not one time-stamped line: " << text;
}
