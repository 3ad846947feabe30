#include "app/EngineStarter.h"

#include <chrono>
#include <string>

#include <sys/stat.h>

#include <wx/confbase.h>

#include "app/SentLedger.h"
#include "config/RunSettings.h"
#include "core/NarrowText.h"
#include "upload/RatePacer.h"
#include "upload/UploadActivity.h"
#include "upload/UploadSource.h"

namespace {

class EngineJob : public UploadJob {
public:
    EngineJob(std::unique_ptr<UploadActivity> activity, LedgerTarget target, EngineStarter::Uploaded uploaded)
        : m_activity(std::move(activity)), m_target(std::move(target)), m_uploaded(std::move(uploaded))
    {
    }
    // The activity's own destructor cuts a transfer still running off and waits for its worker.
    ~EngineJob() override = default;

    bool IsFinished() const override { return m_activity->isFinished(); }
    wxString Result() const override { return wxString::FromUTF8(m_activity->result()); }
    JobFailure Failure() const override { return m_activity->Failure(); }
    JobCause Cause() const override { return m_activity->Cause(); }
    std::uint64_t BytesSent() const override { return m_activity->BytesSent(); }
    std::uint64_t BytesTotal() const override { return m_activity->BytesTotal(); }
    // This job's own transfer, not the others that run beside it.
    void Abort() override { m_activity->CutOff(); }
    void Wait() override { m_activity->Wait(); }
    void Uploaded() override
    {
        // The file as it was opened, which the engine found unchanged after its last byte.
        struct stat opened;
        if (!m_uploaded || !m_activity->OpenedFile(&opened))
            return;
        LedgerEntry entry;
        entry.target = std::move(m_target);
        entry.file = LedgerFileOf(m_activity->Path(), opened);
        entry.sentMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        m_uploaded(std::move(entry));
    }

private:
    std::unique_ptr<UploadActivity> m_activity;
    LedgerTarget m_target;  // where it goes, by the settings it started with
    const EngineStarter::Uploaded m_uploaded;
};

}  // namespace

EngineStarter::~EngineStarter()
{
    ReleaseKept();
}

ConnectionPool& EngineStarter::Pool()
{
    if (!m_pool) {
        const Poco::Timespan stall(static_cast<Poco::Timespan::TimeDiff>(UploadActivity::StallTimeoutMs()) * 1000);
        m_pool = std::make_shared<ConnectionPool>(stall);
    }
    return *m_pool;
}

void EngineStarter::PrepareNext()
{
    // Only with the settings this run's files are sent with: after a save the next
    // file reads them again, and may go elsewhere.
    if (!m_read || m_read->saves != SettingsSaveCount() || !IsValidPort(m_read->settings.port))
        return;
    const ConnectionSettings& settings = m_read->settings;
    Pool().OpenAhead(
        ConnectionTarget{ToUtf8(settings.host), static_cast<Poco::UInt16>(settings.port), settings.commMode == 1});
}

int EngineStarter::FilesAtOnce()
{
    // Read once a run and again after a save, like the connection settings.
    if (!m_filesAtOnce || m_filesAtOnce->saves != SettingsSaveCount())
        m_filesAtOnce = AtOnce{LoadTransferSettings().filesAtOnce, SettingsSaveCount()};
    return m_filesAtOnce->files;
}

void EngineStarter::SettingsSaved()
{
    // The rate limit applies at once, to the transfers already running too.
    ApplyRateLimit();
    if (m_savesSeen == SettingsSaveCount())
        return;  // the dialog was left without a save
    m_savesSeen = SettingsSaveCount();
    if (m_pool)
        m_pool->CloseAll();
}

void EngineStarter::ReleaseKept()
{
    if (m_pool)
        m_pool->CloseAll();
    m_filesAtOnce.reset();
    if (!m_read)
        return;
    // The password's copy is overwritten before its memory goes back; the job keeps
    // one of its own, overwritten when the job goes.
    for (auto c = m_read->settings.password.begin(); c != m_read->settings.password.end(); ++c)
        *c = '\0';
    m_read.reset();
}

void EngineStarter::ApplyRateLimit()
{
    UploadRatePacer().SetLimit(static_cast<std::uint64_t>(LoadTransferSettings().maxRateKiBs) * 1024);
}

std::unique_ptr<UploadJob> EngineStarter::StartUpload(const std::string& path, const wxString& dirPart,
                                                      const std::string& foundAt, std::function<void()> onFinished)
{
    const wxConfigBase* store = wxConfigBase::Get(false);
    if (!m_read || !store || m_read->store != store || m_read->saves != SettingsSaveCount()) {
        ReleaseKept();
        const unsigned saves = SettingsSaveCount();
        bool ok = false;
        ConnectionSettings read = LoadConnectionSettings(&ok);
        if (!ok)
            return nullptr;
        m_read = Read{std::move(read), saves, wxConfigBase::Get(false)};
        ApplyRateLimit();
    }
    const ConnectionSettings& settings = m_read->settings;
    const bool secure = settings.commMode == 1;
    // The path and the folders below the share go as the bytes of their names, also
    // where those are no UTF-8: the server stores what is on this disk.
    auto activity = std::make_unique<UploadActivity>(
        path, ToUtf8(settings.user), ToUtf8(settings.password), ToUtf8(settings.host), settings.port, secure,
        ToUtf8(settings.share), ToUtf8(settings.share) + "/" + ToNarrow(dirPart));
    activity->SetFoundAt(foundAt);
    activity->SetFinishedCallback(std::move(onFinished));
    Pool();
    activity->SetConnectionPool(m_pool);
    activity->Start();
    LedgerTarget target = LedgerTargetAt(LedgerServerOf(settings), ToNarrow(dirPart), FileNameOf(path));
    return std::make_unique<EngineJob>(std::move(activity), std::move(target), m_uploaded);
}
