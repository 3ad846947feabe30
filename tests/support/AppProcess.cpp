#include "support/AppProcess.h"

#include <sys/wait.h>

#include <cerrno>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/StreamCopier.h>

#include "support/TestSupport.h"

namespace {
const char* const kXdotool = "/usr/bin/xdotool";
const char* const kTitle = "^Velmor Brindlemoor Uploader$";
} // namespace

std::string RunCommand(const std::string& command, const std::vector<std::string>& args)
{
    Poco::Pipe out;
    Poco::ProcessHandle handle = Poco::Process::launch(command, args, nullptr, &out, nullptr);
    Poco::PipeInputStream in(out);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    handle.wait();
    return text;
}

std::vector<std::string> AppWindows()
{
    std::vector<std::string> ids;
    const std::string text = RunCommand(kXdotool, {"search", "--onlyvisible", "--name", kTitle});
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        ids.push_back(text.substr(start, end - start));
    return ids;
}

AppProcess::AppProcess(const std::string& home, const std::vector<std::string>& paths, int port,
                       const std::vector<std::string>& runAs)
{
    if (port)
        WriteFile(home + "/config/Brindlemoor.conf",
                  "[Network]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                      "\nHTTPS=0\n[User]\nUser=demo\nPassword=s3cret\nShare=Demo\n");
    Poco::Process::Env env;
    env["HOME"] = home;
    env["XDG_CONFIG_HOME"] = home + "/config";
    env["XDG_DATA_HOME"] = home + "/data";
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
    env["NO_AT_BRIDGE"] = "1";
    std::string command = BuildDir() + "/brmclient";
    std::vector<std::string> args = paths;
    if (!runAs.empty()) {
        args.insert(args.begin(), command);
        args.insert(args.begin(), runAs.begin() + 1, runAs.end());
        command = runAs.front();
    }
    m_handle = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(command, args, home, nullptr, nullptr, nullptr, env));
}

AppProcess::~AppProcess()
{
    if (Running()) {
        try {
            Poco::Process::kill(*m_handle);
        } catch (...) {
        }
        Wait();
    }
}

void AppProcess::Ended(int status)
{
    m_exited = true;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool AppProcess::Running()
{
    if (m_exited)
        return false;
    int status = 0;
    if (waitpid(m_handle->id(), &status, WNOHANG) != m_handle->id())
        return true;
    Ended(status);
    return false;
}

int AppProcess::Wait()
{
    int status = 0;
    while (!m_exited) {
        const pid_t rc = waitpid(m_handle->id(), &status, 0);
        if (rc == m_handle->id())
            Ended(status);
        else if (rc == -1 && errno != EINTR)
            break;
    }
    return m_exitCode;
}

std::string AppProcess::Window(std::chrono::milliseconds timeout)
{
    WaitFor([&] {
        const std::string text =
            RunCommand(kXdotool, {"search", "--onlyvisible", "--pid", std::to_string(Pid()), "--name", kTitle});
        m_window = text.substr(0, text.find('\n'));
        return !m_window.empty();
    }, timeout, std::chrono::milliseconds(100));  // each poll is an X client: a gentle pace keeps a busy server answering
    return m_window;
}

bool AppProcess::FocusWindow(std::chrono::milliseconds timeout)
{
    if (Window(timeout).empty())
        return false;
    RunCommand(kXdotool, {"windowfocus", "--sync", m_window});
    return true;
}

void AppProcess::Key(const std::string& keys)
{
    if (!m_window.empty())
        RunCommand(kXdotool, {"windowfocus", "--sync", m_window});
    RunCommand(kXdotool, {"key", "--clearmodifiers", keys});
}
