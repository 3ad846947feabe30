#pragma once

#include <memory>
#include <string>

#include <wx/string.h>

#include "core/AdditionFilter.h"
#include "service/LedgerEntry.h"
#include "service/LedgerLookup.h"
#include "service/OwnDatabase.h"

class ActivityLog;
class UploadLedger;
class wxEvtHandler;
struct ConnectionSettings;

// The server and share of the connection settings, as the ledger names them: what an
// upload is recorded under and what an addition asks about are made here alike.
LedgerServer LedgerServerOf(const ConnectionSettings& settings);

// The joint between the upload ledger and the program. At start the ledger is opened
// beside the kept list, and a database that cannot be used is told in the activity
// log (and moved aside, and an empty one started). From then on every file the server
// took is written down, whatever the settings say; each addition gets its rules from
// the settings as they stand when it begins: the files sent unchanged are skipped with
// "[Transfer] SkipSent" on, and the names of "[Transfer] Exclude" are left out of what
// a walk finds.
class SentLedger {
public:
    // The log and the window outlive it; lines from the ledger's thread reach the log
    // through the window's event queue. `vfs` names an SQLite VFS (tests), or null.
    SentLedger(ActivityLog& log, wxEvtHandler& window, const char* vfs = nullptr);
    ~SentLedger();  // writes what is left

    SentLedger(const SentLedger&) = delete;
    SentLedger& operator=(const SentLedger&) = delete;

    // Opens the ledger; why there is none is told in the log.
    void Open();
    // A file the server took (EngineStarter's Uploaded).
    void Record(LedgerEntry entry);
    // The rules of an addition that begins now. What was handed over to the ledger
    // before is seen: a folder uploaded a moment ago and added again is skipped.
    AddRules RulesNow();
    // The rules for files taken from a watched folder: the patterns as above, and the
    // files sent unchanged always skipped, whatever "[Transfer] SkipSent" says (a
    // watched folder would otherwise send its every file on every start).
    AddRules WatchRulesNow();
    // Forgets every entry, with one line; what is added afterwards goes again.
    void Forget();
    // Writes what is left and lets the ledger go, before the window does: nothing is
    // written down or looked up after, and the log is no longer told.
    void Close();

    // $XDG_STATE_HOME/Brindlemoor/ledger.sqlite, beside the kept list's database.
    static std::string DatabasePath();

private:
    bool TryOpen(const std::string& path, OwnDatabase::Problem* problem);
    std::shared_ptr<const ExcludePatterns> Patterns(const wxString& text);
    void Log(const wxString& line);

    ActivityLog& m_log;
    wxEvtHandler& m_window;
    const char* const m_vfs;
    std::shared_ptr<UploadLedger> m_ledger;  // null when there is none this run
    wxString m_unavailable;                  // the line that said why there is none
    // The last stored patterns read, and what came of them.
    bool m_patternsRead = false;
    wxString m_patternsText;
    std::shared_ptr<const ExcludePatterns> m_patterns;
};
