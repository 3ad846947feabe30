#include "app/SentLedger.h"

#include <chrono>

#include <wx/event.h>

#include "app/KeptList.h"
#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"
#include "core/LogFormat.h"
#include "core/NarrowText.h"
#include "service/UploadLedger.h"
#include "ui/ActivityLog.h"

namespace {

// How long the first entry of a batch waits for others before the batch is written:
// a fast run of small files is a transaction every tenth of a second, not one a file,
// and a kill loses that much at most (those files are sent again).
constexpr std::chrono::milliseconds kGatherEntries{100};

}  // namespace

LedgerServer LedgerServerOf(const ConnectionSettings& settings)
{
    LedgerServer server;
    // As the engine is given them: mode 1 is HTTPS, anything else HTTP.
    server.https = settings.commMode == 1;
    server.host = ToUtf8(settings.host);
    server.port = settings.port;
    server.share = ToUtf8(settings.share);
    return server;
}

std::string SentLedger::DatabasePath()
{
    const std::string kept = KeptList::DatabasePath();
    return kept.substr(0, kept.rfind('/') + 1) + "ledger.sqlite";
}

SentLedger::SentLedger(ActivityLog& log, wxEvtHandler& window, const char* vfs)
    : m_log(log), m_window(window), m_vfs(vfs)
{
}

SentLedger::~SentLedger()
{
    Close();
}

void SentLedger::Log(const wxString& line)
{
    m_log.WriteLine(line);
}

void SentLedger::Open()
{
    const std::string path = DatabasePath();
    UploadLedger::Problem problem;
    // One that was moved aside leaves the place free for an empty ledger, as its line
    // says; only what stands in the way then leaves the run without one.
    if (!TryOpen(path, &problem) && !problem.movedTo.empty())
        TryOpen(path, &problem);
}

bool SentLedger::TryOpen(const std::string& path, UploadLedger::Problem* problem)
{
    *problem = UploadLedger::Problem();
    std::unique_ptr<UploadLedger> ledger = UploadLedger::Open(path, kGatherEntries, problem, m_vfs);
    if (ledger) {
        // From the ledger's thread: the line is written on the window's.
        ActivityLog* log = &m_log;
        wxEvtHandler* window = &m_window;
        ledger->SetReport([log, window, path](bool ok, const std::string& reason) {
            const wxString line = ok ? FormatQueueStoreLine(LogMsg::LedgerSavedAgain, LogTimeStamp(), FromNarrow(path))
                                     : FormatQueueStoreLine(LogMsg::LedgerNotSaved, LogTimeStamp(), FromNarrow(path),
                                                            wxString::FromUTF8(reason));
            window->CallAfter([log, line] { log->WriteLine(line); });
        });
        m_ledger = std::move(ledger);
        return true;
    }
    if (problem->inUse)
        m_unavailable = FormatQueueStoreLine(LogMsg::LedgerInUse, LogTimeStamp(), FromNarrow(path));
    else if (problem->movedTo.empty())
        m_unavailable = FormatQueueStoreLine(LogMsg::LedgerUnreadableKept, LogTimeStamp(), FromNarrow(path),
                                             wxString::FromUTF8(problem->reason));
    else
        m_unavailable = FormatQueueStoreLine(LogMsg::LedgerUnreadable, LogTimeStamp(), FromNarrow(path),
                                             wxString::FromUTF8(problem->reason), FromNarrow(problem->movedTo));
    Log(m_unavailable);
    return false;
}

void SentLedger::Record(LedgerEntry entry)
{
    if (m_ledger)
        m_ledger->Record(std::move(entry));
}

AddRules SentLedger::RulesNow()
{
    const TransferSettings transfer = LoadTransferSettings();
    AddRules rules;
    rules.exclude = Patterns(transfer.exclude);
    if (transfer.skipSent && m_ledger) {
        // Entries handed over a moment ago are looked up too.
        m_ledger->Flush();
        rules.sent = std::make_shared<LedgerSentFiles>(m_ledger, LedgerServerOf(LoadServerSettings()));
    }
    return rules;
}

AddRules SentLedger::WatchRulesNow()
{
    AddRules rules;
    rules.exclude = Patterns(LoadTransferSettings().exclude);
    if (m_ledger) {
        m_ledger->Flush();
        rules.sent = std::make_shared<LedgerSentFiles>(m_ledger, LedgerServerOf(LoadServerSettings()));
    }
    return rules;
}

std::shared_ptr<const ExcludePatterns> SentLedger::Patterns(const wxString& text)
{
    if (m_patternsRead && text == m_patternsText)
        return m_patterns;
    m_patternsRead = true;
    m_patternsText = text;
    m_patterns.reset();
    auto patterns = std::make_shared<ExcludePatterns>();
    std::string reason;
    // Refused in Preferences; a settings file edited by hand may still hold one. Told
    // once for each such text.
    if (ExcludePatterns::Parse(ToUtf8(text), patterns.get(), &reason))
        m_patterns = std::move(patterns);
    else
        Log(FormatLogLine(LogMsg::ExcludeUnusable, LogTimeStamp(), wxString::FromUTF8(reason)));
    return m_patterns;
}

void SentLedger::Forget()
{
    if (!m_ledger) {
        // Nothing was written down in this run, and what is on the disk is not this
        // run's to clear: the line that said why is said again.
        if (!m_unavailable.empty())
            Log(m_unavailable);
        return;
    }
    // Handed over like an entry: the next addition waits for it (RulesNow), so that
    // nothing is skipped by what was forgotten.
    m_ledger->Clear();
    m_log.Write(LogMsg::LedgerCleared);
}

void SentLedger::Close()
{
    m_ledger.reset();
}
