// Desktop notifications from the real program (build/brmclient under Xvfb) on a real
// session bus of the test's own (dbus-daemon), with a notification service of our own
// (brm-notify-recorder) that writes down every Notify call: a long run that ends, a
// refused login, runs that must say nothing, a bus where no service answers and a
// service that answers with an error.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Process.h>
#include <gtest/gtest.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kAdvice[] =
    "Upload stopped: the server refused the user, password or share. Check them in Edit > Preferences.";
const char kNoService[] = "Desktop notifications cannot be shown: no notification service answered.";
const char kRefused[] = "Desktop notifications cannot be shown: the notification service answered with an error. "
                        "Reason: Notices are turned off (org.freedesktop.Notifications.Error.Refused)";

std::vector<std::string> Split(const std::string& line, char by)
{
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, by);)
        parts.push_back(part);
    return parts;
}

// A child process killed when the object goes.
class Child {
public:
    Child(const std::string& command, const std::vector<std::string>& args, const Poco::Process::Env& env = {})
        : m_handle(Poco::Process::launch(command, args, nullptr, nullptr, nullptr, env))
    {
    }
    ~Child()
    {
        try {
            Poco::Process::kill(m_handle);
            m_handle.wait();
        } catch (...) {
        }
    }

private:
    Poco::ProcessHandle m_handle;
};

class NotifyEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("XDG_STATE_HOME");  // the program's log file goes below its own home
        const std::string socket = bus / "socket";
        m_address = "unix:path=" + socket;
        // A bus of the test's own, whatever this machine has installed: no folders of
        // services to start on demand. The standard session bus would start any
        // notification service installed system-wide, or in the folders the data
        // variables name; the bus is given such a service in those folders, as a
        // desktop's would be, which it must never start.
        const std::string config = bus / "bus.conf";
        WriteFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig>\n"
                          "  <type>session</type>\n"
                          "  <listen>" + m_address + "</listen>\n"
                          "  <auth>EXTERNAL</auth>\n"
                          "  <policy context=\"default\">\n"
                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                          "    <allow eavesdrop=\"true\"/>\n"
                          "    <allow own=\"*\"/>\n"
                          "  </policy>\n"
                          "</busconfig>\n");
        for (const char* data : {"data-dirs", "data-home"})
            WriteFile(bus / (std::string(data) + "/dbus-1/services/org.freedesktop.Notifications.service"),
                      "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + BuildDir() +
                          "/brm-notify-recorder " + InstalledCalls() + "\n");
        m_bus = std::make_unique<Child>("/usr/bin/dbus-daemon",
                                        std::vector<std::string>{"--config-file=" + config, "--nofork"},
                                        Poco::Process::Env{{"DBUS_SESSION_BUS_ADDRESS", m_address},
                                                           {"XDG_DATA_DIRS", bus / "data-dirs"},
                                                           {"XDG_DATA_HOME", bus / "data-home"}});
        ASSERT_TRUE(WaitFor([&] { return fs::exists(socket); }, 10s));
    }

    // The notification service on the bus; false when it did not come up. A silent one
    // takes every call and answers none; a refusing one answers each with an error.
    enum class Answers { Each, None, WithAnError };
    bool StartService(Answers answers = Answers::Each)
    {
        std::vector<std::string> args{Calls()};
        if (answers == Answers::None)
            args.insert(args.begin(), "--silent");
        if (answers == Answers::WithAnError)
            args.insert(args.begin(), "--refuse");
        m_service = std::make_unique<Child>(BuildDir() + "/brm-notify-recorder", args,
                                            Poco::Process::Env{{"DBUS_SESSION_BUS_ADDRESS", m_address}});
        return WaitFor([&] { return fs::exists(Calls() + ".ready"); }, 10s);
    }

    // The program on the test's bus, pointed at `port` as user demo with `password`,
    // with `more` added to its settings file.
    std::unique_ptr<AppProcess> StartApp(const std::vector<std::string>& paths, int port,
                                         const std::string& password = "s3cret", const std::string& more = "",
                                         bool onTheBus = true)
    {
        WriteFile(home / "config/Brindlemoor.conf", "[Network]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
                                                        "\nHTTPS=0\n[User]\nUser=demo\nPassword=" + password +
                                                        "\nShare=Demo\n" + more);
        Poco::Process::Env env;
        if (onTheBus)
            env["DBUS_SESSION_BUS_ADDRESS"] = m_address;
        auto app = std::make_unique<AppProcess>(home.path(), paths, 0, std::vector<std::string>{}, env);
        EXPECT_TRUE(app->FocusWindow());
        return app;
    }

    std::string Calls() const { return bus / "calls"; }
    // Where the service installed for the bus to start on demand would write its calls.
    std::string InstalledCalls() const { return bus / "installed-calls"; }
    // Each Notify call the service has had so far, split into its fields.
    std::vector<std::vector<std::string>> Notifications() const
    {
        std::vector<std::vector<std::string>> calls;
        if (!fs::exists(Calls()))
            return calls;
        for (const std::string& line : Split(ReadFile(Calls()), '\n'))
            calls.push_back(Split(line, '\t'));
        return calls;
    }

    // The program's log lines so far, without their date and time.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        const std::string file = home / ".local/state/Brindlemoor/upload.log";
        if (!fs::exists(file))
            return lines;
        for (const std::string& line : Split(ReadFile(file), '\n')) {
            const size_t start = line.find("]: ");
            lines.push_back(start == std::string::npos ? line : line.substr(start + 3));
        }
        return lines;
    }
    size_t CountLines(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& line : LogLines())
            n += line == text;
        return n;
    }
    bool WaitForLines(const std::string& text, size_t count, std::chrono::milliseconds timeout = 60s) const
    {
        return WaitFor([&] { return CountLines(text) >= count; }, timeout, 50ms);
    }

    // Ends the program with File > Exit and waits until everything it sent on the bus
    // has reached the service: a call of our own to the service comes back after it.
    void ExitAndSettle(AppProcess& app)
    {
        app.Key("alt+x");
        EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 20s));
        EXPECT_EQ(app.ExitCode(), 0);
        Poco::ProcessHandle call = Poco::Process::launch(
            "/usr/bin/dbus-send",
            {"--session", "--print-reply", "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "org.freedesktop.Notifications.GetServerInformation"},
            nullptr, nullptr, nullptr, Poco::Process::Env{{"DBUS_SESSION_BUS_ADDRESS", m_address}});
        EXPECT_EQ(call.wait(), 0);
    }

    // `count` files of `size` bytes in a new folder `name`; returns the folder.
    std::string Files(const std::string& name, int count, size_t size)
    {
        const std::string dir = files / name;
        for (int i = 0; i < count; ++i)
            WriteFile(dir + "/f" + std::to_string(i) + ".bin", RandomBytes(size, static_cast<unsigned>(i + 1)));
        return dir;
    }

    TempDir home{"brm-notify-home"}, root{"brm-notify-root"}, files{"brm-notify-files"}, bus{"brm-notify-bus"};
    std::string m_address;
    std::unique_ptr<Child> m_bus;
    std::unique_ptr<Child> m_service;
};

}  // namespace

TEST_F(NotifyEndToEnd, ARunOfTenSecondsOrMoreThatEndsTellsHowManyWentUpAndFailed)
{
    ASSERT_TRUE(StartService());
    // Two files of 600 KiB at 100 KiB/s: twelve seconds. A third cannot be sent.
    const std::string dir = Files("long", 2, 600 * 1024);
    WriteFile(dir + "/bad\x01name.bin", "x");
    TrialServer server(root.path());
    auto app = StartApp({dir}, server.port(), "s3cret", "[Transfer]\nMaxRateKiBs=100\n");
    app->Key("F2");
    ASSERT_TRUE(WaitFor([&] { return !Notifications().empty(); }, 90s, 100ms));
    const auto calls = Notifications();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 8u);
    EXPECT_EQ(calls[0][0], "Velmor Brindlemoor Uploader");
    EXPECT_EQ(calls[0][1], "0");  // the first: nothing to replace
    EXPECT_EQ(calls[0][2], "brmclient");
    EXPECT_EQ(calls[0][3], "Upload finished");
    EXPECT_EQ(calls[0][4], "2 files uploaded, 1 failed");
    EXPECT_EQ(calls[0][5], "64x64");  // the program's icon, as pixels
    EXPECT_EQ(calls[0][6], "brmclient");
    EXPECT_EQ(Arrived(root / "Demo").size(), 2u);
}

TEST_F(NotifyEndToEnd, ARefusedLoginTellsTheAdviceAndTheNextNoticeReplacesIt)
{
    ASSERT_TRUE(StartService());
    TrialServer server(root.path());
    auto app = StartApp({Files("refused", 3, 1000)}, server.port(), "wrong-password");
    app->Key("F2");
    ASSERT_TRUE(WaitFor([&] { return Notifications().size() == 1; }, 30s, 50ms));
    EXPECT_EQ(Notifications()[0][3], "Upload stopped");
    EXPECT_EQ(Notifications()[0][4],
              "The server refused the user, password or share. Check them in Edit > Preferences.");
    const std::string firstId = Notifications()[0][7];

    // The next run meets the same refusal: its notice takes the place of the first.
    ASSERT_TRUE(WaitForLines(kAdvice, 1));
    app->Key("F2");
    ASSERT_TRUE(WaitFor([&] { return Notifications().size() == 2; }, 30s, 50ms));
    EXPECT_EQ(Notifications()[1][1], firstId);
    EXPECT_EQ(Notifications()[1][3], "Upload stopped");
    EXPECT_EQ(CountLines(kNoService), 0u);
}

TEST_F(NotifyEndToEnd, StopUploadExitAndTheSettingOffSayNothing)
{
    ASSERT_TRUE(StartService());
    TrialServer server(root.path());
    const std::string limit = "[Transfer]\nMaxRateKiBs=100\n";
    {
        // Stop Upload during a run that lasts over ten seconds: the file being sent ends
        // it, past the tenth second.
        auto app = StartApp({Files("stopped", 3, 500 * 1024)}, server.port(), "s3cret", limit);
        app->Key("F2");
        ASSERT_TRUE(WaitFor([&] { return Arrived(root / "Demo").size() == 1; }, 60s, 50ms));
        app->Key("F3");
        ASSERT_TRUE(WaitFor([&] { return Arrived(root / "Demo").size() == 2; }, 60s, 50ms));
        ASSERT_TRUE(WaitForLines("Completed file upload: " + (files / "stopped/f1.bin"), 1, 10s) ||
                    WaitForLines("Completed file upload: " + (files / "stopped/f0.bin"), 1, 10s));
        ExitAndSettle(*app);
    }
    {
        // File > Exit in the middle of a long run.
        auto app = StartApp({Files("exit", 1, 2000 * 1024)}, server.port(), "s3cret", limit);
        app->Key("F2");
        ASSERT_TRUE(WaitForLines("Starting File Upload: " + (files / "exit/f0.bin"), 1));
        // Over ten seconds of the run, told by what the server has of the file so far.
        ASSERT_TRUE(WaitFor(
            [&] {
                std::error_code ec;
                uintmax_t bytes = 0;
                for (const auto& entry : fs::recursive_directory_iterator(root.path(), ec))
                    if (entry.is_regular_file(ec))
                        bytes += entry.file_size(ec);
                return bytes > 1100 * 1024;
            },
            60s, 100ms));
        ExitAndSettle(*app);
    }
    {
        // A refusal with [Desktop] Notify=0.
        auto app = StartApp({Files("quiet", 2, 1000)}, server.port(), "wrong-password", "[Desktop]\nNotify=0\n");
        app->Key("F2");
        ASSERT_TRUE(WaitForLines(kAdvice, 1));
        ExitAndSettle(*app);
        EXPECT_EQ(CountLines(kNoService), 0u);
    }
    EXPECT_TRUE(Notifications().empty()) << ReadFile(Calls());
}

TEST_F(NotifyEndToEnd, WithoutAServiceOneLogLineARunAndTheWindowGoesOn)
{
    TrialServer server(root.path());
    const struct {
        const char* name;
        bool onTheBus;
    } cases[] = {
        {"a bus without a notification service", true},
        {"no bus at all", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home / ".local");
        auto app = StartApp({Files(std::string("none-") + (c.onTheBus ? "bus" : "nobus"), 3, 1000)}, server.port(),
                            "wrong-password", "", c.onTheBus);
        app->Key("F2");
        ASSERT_TRUE(WaitForLines(kNoService, 1, 30s));
        EXPECT_EQ(LogLines().back(), kNoService);
        // The service that an ordinary session bus would start on demand was not started.
        EXPECT_FALSE(fs::exists(InstalledCalls() + ".ready"));
        // A second run: once more, once.
        app->Key("F2");
        ASSERT_TRUE(WaitForLines(kAdvice, 2, 30s));
        ASSERT_TRUE(WaitForLines(kNoService, 2, 30s));
        EXPECT_EQ(CountLines(kNoService), 2u);
        EXPECT_FALSE(fs::exists(InstalledCalls()));
        EXPECT_TRUE(app->Running());
        app->Key("alt+x");
        EXPECT_TRUE(WaitFor([&] { return !app->Running(); }, 20s));
        EXPECT_EQ(app->ExitCode(), 0);
    }
}

TEST_F(NotifyEndToEnd, AServiceThatNeverAnswersHoldsNothingUp)
{
    ASSERT_TRUE(StartService(Answers::None));
    TrialServer server(root.path());
    auto app = StartApp({Files("hung", 3, 1000)}, server.port(), "wrong-password");
    app->Key("F2");
    ASSERT_TRUE(WaitFor([&] { return Notifications().size() == 1; }, 30s, 50ms));
    // While the call waits for its answer the window goes on answering the user.
    app->Key("F3");
    ASSERT_TRUE(WaitForLines("No active uploads.", 1, 10s));
    // The call gives up on its own, and the log says so once.
    ASSERT_TRUE(WaitForLines(kNoService, 1, 30s));
    EXPECT_EQ(CountLines(kNoService), 1u);
    app->Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app->Running(); }, 20s));
    EXPECT_EQ(app->ExitCode(), 0);
}

TEST_F(NotifyEndToEnd, AServiceThatAnswersWithAnErrorIsToldApartFromNone)
{
    ASSERT_TRUE(StartService(Answers::WithAnError));
    TrialServer server(root.path());
    auto app = StartApp({Files("refusing", 3, 1000)}, server.port(), "wrong-password");
    app->Key("F2");
    ASSERT_TRUE(WaitFor([&] { return Notifications().size() == 1; }, 30s, 50ms));
    // The error, once a run, and not a word of a service that is not there.
    ASSERT_TRUE(WaitForLines(kRefused, 1, 30s));
    app->Key("F2");
    ASSERT_TRUE(WaitForLines(kAdvice, 2, 30s));
    ASSERT_TRUE(WaitForLines(kRefused, 2, 30s));
    ExitAndSettle(*app);
    EXPECT_EQ(Notifications().size(), 2u);
    EXPECT_EQ(CountLines(kRefused), 2u);
    EXPECT_EQ(CountLines(kNoService), 0u);
}
