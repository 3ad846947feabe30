/*
 * Starts the client as a child process with a home folder of its own, and drives its window
 * through xdotool. RunApp waits for the client to end and returns its error output and exit code,
 * while an AppProcess leaves it running beside the test; both take their environment from AppEnv.
 * The child's end can be collected from the system just once, so Running and Wait both pass it to
 * Ended, which keeps it for later calls. Window stores the id it finds, and Key gives that window
 * the focus first; before any was found, keys go wherever the focus is.
 */
#include "support/AppProcess.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/StreamCopier.h>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {
const char* const kXdotool = "/usr/bin/xdotool";
// xdotool reads this as a regular expression; the anchors keep out windows that merely contain the
// title.
const char* const kTitle = "^Velmor Brindlemoor Uploader$";
}  // namespace

std::string RunCommand(const std::string& command, const std::vector<std::string>& args)
{
    Poco::Pipe out;
    Poco::ProcessHandle handle = Poco::Process::launch(command, args, nullptr, &out, nullptr);
    Poco::PipeInputStream in(out);
    std::string text;
    // Read to the end before waiting: a child that fills the pipe would otherwise block, and the
    // wait with it.
    Poco::StreamCopier::copyToString(in, text);
    handle.wait();
    return text;
}

std::vector<std::string> Arrived(const std::string& share)
{
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    std::error_code ec;
    if (!fs::exists(share, ec))
        return {};
    for (const auto& entry : fs::recursive_directory_iterator(share, ec)) {
        // A file still arriving sits under a temporary name until it is complete.
        const std::string name = entry.path().filename().string();
        if (name.rfind(".brm-upload-", 0) == 0)
            continue;
        if (entry.is_regular_file(ec))
            files.emplace_back(entry.last_write_time(ec), fs::relative(entry.path(), share).string());
    }
    // Oldest first; files with the same time fall back to the order of their paths.
    std::sort(files.begin(), files.end());
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.second);
    return names;
}

std::vector<std::string> AppWindows()
{
    std::vector<std::string> ids;
    const std::string text = RunCommand(kXdotool, {"search", "--onlyvisible", "--name", kTitle});
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        ids.push_back(text.substr(start, end - start));
    return ids;
}

Poco::Process::Env AppEnv(const std::string& home, const Poco::Process::Env& extra)
{
    ::mkdir((home + "/run").c_str(), 0700);
    Poco::Process::Env env;
    env["HOME"] = home;
    env["XDG_CONFIG_HOME"] = home + "/config";
    env["XDG_DATA_HOME"] = home + "/data";
    env["XDG_RUNTIME_DIR"] = home + "/run";
    // Leads to no bus, so the client cannot reach the services of the desktop the tests run on.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
    env["NO_AT_BRIDGE"] = "1";
    // Applied last, so a caller can replace any of the values above.
    for (const auto& entry : extra)
        env[entry.first] = entry.second;
    return env;
}

AppRun RunApp(const std::string& home, const std::string& workDir, const std::vector<std::string>& paths,
              const Poco::Process::Env& extra)
{
    Poco::Pipe errors;
    Poco::ProcessHandle handle = Poco::Process::launch(BuildDir() + "/brmclient", paths, workDir, nullptr, nullptr,
                                                       &errors, AppEnv(home, extra));
    Poco::PipeInputStream in(errors);
    AppRun run;
    Poco::StreamCopier::copyToString(in, run.errors);
    run.exitCode = handle.wait();
    return run;
}

AppProcess::AppProcess(const std::string& home, const std::vector<std::string>& paths, int port,
                       const std::vector<std::string>& runAs, const Poco::Process::Env& extra)
{
    if (port)
        WriteFile(home + "/config/Brindlemoor.conf", "[Network]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                                                         "\nHTTPS=0\n[User]\nUser=demo\nPassword=s3cret\nShare=Demo\n");
    const Poco::Process::Env env = AppEnv(home, extra);
    std::string command = BuildDir() + "/brmclient";
    std::vector<std::string> args = paths;
    if (!runAs.empty()) {
        // Both inserts go to the front, so the later one ends up first. With runAs {"env", "-i"}
        // and the path "a", env is started with -i, the client and "a".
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
            // This can throw, and an exception leaving a destructor would end the whole test
            // program.
            Poco::Process::kill(*m_handle);
        } catch (...) {
        }
        Wait();
    }
}

void AppProcess::Ended(int status)
{
    m_exited = true;
    // A death by signal is given as shells do: signal 9 becomes 137.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool AppProcess::Running()
{
    if (m_exited)
        return false;
    int status = 0;
    // WNOHANG makes this return at once, with 0 while the child still runs.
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
    WaitFor(
        [&] {
            const std::string text =
                RunCommand(kXdotool, {"search", "--onlyvisible", "--pid", std::to_string(Pid()), "--name", kTitle});
            // The first id if there are several. Each poll overwrites the last result, so a
            // timeout leaves it empty.
            m_window = text.substr(0, text.find('\n'));
            return !m_window.empty();
        },
        timeout,
        std::chrono::milliseconds(100));  // each poll is an X client: a gentle pace keeps a busy server answering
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
