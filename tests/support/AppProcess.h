#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Process.h>

// Runs a command to its end and returns what it wrote to standard output.
std::string RunCommand(const std::string& command, const std::vector<std::string>& args);

// The visible main windows of every running uploader, as xdotool window ids.
std::vector<std::string> AppWindows();

// Files that arrived in the share below the trial server's root, oldest first (one
// upload a tick, ticks 2 s apart), as paths relative to the share; a file still
// arriving under its temporary name is not counted.
std::vector<std::string> Arrived(const std::string& share);

// The environment the uploader gets below a private home: HOME, XDG_CONFIG_HOME and
// XDG_DATA_HOME below it, and a runtime folder home/run (mode 0700, made here) for its
// instance lock and hand-over socket, so that no two tests meet there. Entries of
// `extra` are added or replace these (an empty XDG_RUNTIME_DIR counts as unset).
Poco::Process::Env AppEnv(const std::string& home, const Poco::Process::Env& extra = {});

// A start of build/brmclient that ends by itself (a second start handing its paths
// over), run to its end from `workDir` in the environment AppEnv gives.
struct AppRun {
    int exitCode = -1;
    std::string errors;  // what it wrote to standard error
};
AppRun RunApp(const std::string& home, const std::string& workDir, const std::vector<std::string>& paths,
              const Poco::Process::Env& extra = {});

// The real uploader (build/brmclient) as a child process on the X display, driven
// with xdotool as a user would drive it, in the environment AppEnv gives, with the
// home as its working directory, so relative paths on its command line resolve there.
class AppProcess {
public:
    // port != 0: a settings file that points it at a plain-HTTP trial server on
    // that loopback port with the demo account. runAs: a command line put in front
    // of the program (for example to start it as another user); it must end by
    // exec'ing its last word, so that the child's pid stays the program's.
    AppProcess(const std::string& home, const std::vector<std::string>& paths, int port = 0,
               const std::vector<std::string>& runAs = {}, const Poco::Process::Env& extra = {});
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // An ended child stays a zombie until reaped, and a zombie still "exists": this
    // asks waitpid, which also reaps it and keeps its exit code.
    bool Running();
    // Waits for the end and returns the exit code (128 + signal when killed).
    int Wait();
    // The exit code once it has ended (Running() false), else -1.
    int ExitCode() const { return m_exitCode; }
    int Pid() const { return m_handle->id(); }

    // Waits for this process's main window and remembers it; empty when none shows up.
    std::string Window(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Window(), then gives it the keyboard focus; false when no window showed up.
    bool FocusWindow(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Focuses the window found by Window() and presses `keys` (xdotool key syntax).
    void Key(const std::string& keys);

private:
    void Ended(int status);

    std::unique_ptr<Poco::ProcessHandle> m_handle;
    std::string m_window;
    bool m_exited = false;
    int m_exitCode = -1;
};
