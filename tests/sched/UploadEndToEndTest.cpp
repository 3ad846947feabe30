// The real programs together: build/brmclient under Xvfb with its real timer,
// driven by key presses as a user would, uploading to build/brm-trial-server.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

// The uploader as a child process with a private home and settings.
class Uploader {
public:
    Uploader(const TempDir& home, int port, const std::vector<std::string>& paths)
    {
        WriteFile(home / "config/Brindlemoor.conf",
                  "[Network]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                      "\nHTTPS=0\n[User]\nUser=demo\nPassword=s3cret\nShare=Demo\n");
        Poco::Process::Env env;
        env["HOME"] = home.path();
        env["XDG_CONFIG_HOME"] = home / "config";
        env["XDG_DATA_HOME"] = home / "data";
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
        env["NO_AT_BRIDGE"] = "1";
        m_handle = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch(BuildDir() + "/brmclient", paths, home.path(), nullptr, nullptr, nullptr, env));
    }
    ~Uploader()
    {
        if (Running()) {
            Poco::Process::kill(*m_handle);
            m_handle->wait();
        }
    }

    // Waits for the main window and gives it the keyboard focus.
    bool FocusWindow()
    {
        const bool found = WaitFor([&] {
            m_window = RunCommand("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Velmor Brindlemoor Uploader$"});
            return !m_window.empty();
        }, 20s);
        if (!found)
            return false;
        m_window = m_window.substr(0, m_window.find('\n'));
        RunCommand("/usr/bin/xdotool", {"windowfocus", "--sync", m_window});
        return true;
    }

    void Key(const std::string& keys) { RunCommand("/usr/bin/xdotool", {"key", "--clearmodifiers", keys}); }

    // Reaps the child once it has ended (a zombie would still count as running).
    bool Running()
    {
        if (m_exited)
            return false;
        int status = 0;
        if (waitpid(m_handle->id(), &status, WNOHANG) == m_handle->id()) {
            m_exited = true;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    int ExitCode() const { return m_exitCode; }

private:
    std::unique_ptr<Poco::ProcessHandle> m_handle;
    std::string m_window;
    bool m_exited = false;
    int m_exitCode = -1;
};

std::string RandomBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

} // namespace

TEST(UploadEndToEnd, F2UploadsAWholeTreeUnderTheShareByteForByte)
{
    TempDir home("brm-e2e-home"), root("brm-e2e-root"), files("brm-e2e-files");
    const std::string tree = files / "photos";
    const std::vector<std::pair<std::string, std::string>> content = {
        {"a.jpg", RandomBytes(70000, 1)},
        {".hidden", "dot file"},
        {"2009/b.jpg", RandomBytes(3 << 20, 2)},
        {"2009/deeper/c name.bin", RandomBytes(1000, 3)},
        {"empty.txt", ""},
    };
    for (const auto& [name, bytes] : content)
        WriteFile(tree + "/" + name, bytes);
    fs::create_directories(tree + "/nothing/inside");

    TrialServerProcess server({root.path()});
    Uploader app(home, server.port(), {tree});
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");

    const auto arrived = [&] {
        for (const auto& [name, bytes] : content)
            if (!fs::exists(root / ("Demo/photos/" + name)) ||
                fs::file_size(root / ("Demo/photos/" + name)) != bytes.size())
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(arrived, 90s)) << "not every file arrived";
    for (const auto& [name, bytes] : content)
        EXPECT_EQ(ReadFile(root / ("Demo/photos/" + name)), bytes) << name;
    EXPECT_FALSE(fs::exists(root / "Demo/photos/nothing")) << "empty folders are not uploaded";

    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
    EXPECT_EQ(app.ExitCode(), 0);
}

TEST(UploadEndToEnd, ExitDuringALargeUploadEndsAtOnceAndLeavesNoPartialFile)
{
    TempDir home("brm-e2e-home"), root("brm-e2e-root"), files("brm-e2e-files");
    const std::string big = files / "big.bin";
    {
        // Sparse: 1 GiB on the wire without 1 GiB on disk.
        WriteFile(big, "");
        fs::resize_file(big, std::uintmax_t(1) << 30);
    }
    TrialServerProcess server({root.path()});
    Uploader app(home, server.port(), {big});
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");

    // The upload is in flight once the server has begun to write into the share.
    const auto inFlight = [&] {
        std::error_code ec;
        if (!fs::exists(root / "Demo", ec))
            return false;
        for (const auto& entry : fs::recursive_directory_iterator(root / "Demo", ec))
            if (entry.is_regular_file(ec))
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(inFlight, 30s)) << "the upload never started";
    const auto pressed = std::chrono::steady_clock::now();
    app.Key("alt+x");
    // Ending must not wait for the transfer (a 1 GiB upload runs for seconds);
    // how long it took is printed, the deadline only catches a hang.
    ASSERT_TRUE(WaitFor([&] { return !app.Running(); }, 5s)) << "the program hangs on exit";
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    printf("exit during upload took %.3f s\n", took);
    EXPECT_EQ(app.ExitCode(), 0);

    // The server drops the cut-off upload: nothing is left in the share.
    EXPECT_TRUE(WaitFor([&] { return !inFlight(); }, 10s));
    EXPECT_FALSE(fs::exists(root / "Demo/big.bin"));
}
