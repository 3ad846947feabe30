#pragma once

#include <string>

#include <sys/stat.h>

#include <wx/log.h>

#include "support/TestSupport.h"

// A store of its own for each test: XDG_CONFIG_HOME, XDG_DATA_HOME and HOME
// point into a fresh temporary folder and the default configuration object is
// dropped, so the next read creates it anew from that folder's file.
class ScopedStore {
public:
    ScopedStore();
    ~ScopedStore();

    std::string ConfigDir() const { return m_dir / "config"; }
    std::string ConfigFile() const { return m_dir / "config/Brindlemoor.conf"; }
    std::string DataDir() const { return m_dir / "data"; }
    const std::string& Root() const { return m_dir.path(); }

    // Replaces the file with `text` and drops the object, so it is read afresh.
    void WriteConfig(const std::string& text);
    // Drops the default configuration object (it flushes if it has to).
    static void Reopen();

private:
    TempDir m_dir{"brm-config"};
};

bool Exists(const std::string& path);
mode_t ModeOf(const std::string& path);  // permission bits only
// The raw text of a key in the file as the object reads it, without expansion.
std::string RawValue(const std::string& key);
// True when any regular file below `root` contains `needle`.
bool AnyFileContains(const std::string& root, const std::string& needle);

// Takes away a root process's power to ignore permission bits (for as long as
// the object lives), so that a folder without write permission is unwritable
// for root as well. Does nothing for other users.
class PermissionsEnforced {
public:
    PermissionsEnforced();
    ~PermissionsEnforced();

private:
    bool m_dropped = false;
};

// Collects everything the toolkit logs while it lives.
class LogRecorder : public wxLog {
public:
    LogRecorder() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogRecorder() override { wxLog::SetActiveTarget(m_previous); }
    std::string text;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { text += msg.utf8_string() + "\n"; }

private:
    wxLog* m_previous;
};
