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

// The real uploader (build/brmclient) as a child process on the X display, driven
// with xdotool as a user would drive it. It gets a private home: HOME (where its
// instance lock lives), XDG_CONFIG_HOME and XDG_DATA_HOME below it, and that home
// as its working directory, so relative paths on its command line resolve there.
class AppProcess {
public:
    // port != 0: a settings file that points it at a plain-HTTP trial server on
    // that loopback port with the demo account. runAs: a command line put in front
    // of the program (for example to start it as another user); it must end by
    // exec'ing its last word, so that the child's pid stays the program's.
    AppProcess(const std::string& home, const std::vector<std::string>& paths, int port = 0,
               const std::vector<std::string>& runAs = {});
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
    std::string Window(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Window(), then gives it the keyboard focus; false when no window showed up.
    bool FocusWindow(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Focuses the window found by Window() and presses `keys` (xdotool key syntax).
    void Key(const std::string& keys);

private:
    void Ended(int status);

    std::unique_ptr<Poco::ProcessHandle> m_handle;
    std::string m_window;
    bool m_exited = false;
    int m_exitCode = -1;
};
