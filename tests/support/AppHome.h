#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Process.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

// A private home for the real program and a trial server of its own: the home's
// settings file points the program at the server with the demo account over plain
// HTTP, the program runs under Xvfb with the home as its working folder, and what it
// wrote to its activity log's file is read from the home's state folder.
class AppHome {
public:
    // `prefix` names the temporary folders; `options.root` is set to a folder of the
    // home's own.
    explicit AppHome(const std::string& prefix, TrialServer::Options options = {});
    AppHome(const AppHome&) = delete;
    AppHome& operator=(const AppHome&) = delete;

    const std::string& path() const { return m_home.path(); }
    std::string operator/(const std::string& relative) const { return m_home / relative; }
    // Where the server stores what it takes, and the server itself.
    const TempDir& Root() const { return m_root; }
    TrialServer& Server() { return *m_server; }
    const TrialServer& Server() const { return *m_server; }

    // The settings file: the connection, then `more` ("[Queue]\nKeepList=1\n") as it is.
    void WriteSettings(const std::string& more = std::string()) const;
    // $XDG_STATE_HOME of the program: home/.local/state/Brindlemoor.
    std::string StateDir() const;
    std::string LogText() const;
    // The lines of the activity log's file that hold `text`.
    std::vector<std::string> LogLines(const std::string& text) const;
    // Waits until at least `times` such lines are there.
    bool LogSays(const std::string& text, size_t times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The program started on `paths`, its window up (null when none came within a minute).
    std::unique_ptr<AppProcess> Start(const std::vector<std::string>& paths = {},
                                      const Poco::Process::Env& extra = {}) const;

private:
    TempDir m_home;
    TempDir m_root;
    std::unique_ptr<TrialServer> m_server;
};
