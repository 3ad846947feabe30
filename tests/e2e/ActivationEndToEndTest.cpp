// A second start brings the running window forward: the real program under Xvfb,
// behind another program's window that has the focus, and second starts as a
// launcher makes them (with a startup notification id) and as a shell makes them.
#include <chrono>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include <Poco/Process.h>

#include "support/AppProcess.h"
#include "support/LocalClient.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string FocusedWindow()
{
    return Trimmed(RunCommand("xdotool", {"getwindowfocus"}));
}

std::string Hex(const std::string& decimalId)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", std::stoul(decimalId));
    return text;
}

// Of two top-level windows, the one that stands above the other (xwininfo lists the
// root's children from the top down).
std::string Upper(const std::string& a, const std::string& b)
{
    const std::string tree = RunCommand("xwininfo", {"-root", "-children"});
    const auto at = [&](const std::string& id) { return tree.find(" " + Hex(id) + " "); };
    if (at(a) == std::string::npos || at(b) == std::string::npos)
        return std::string();
    return at(a) < at(b) ? a : b;
}

// The startup notification id the window has taken over, as the window manager and
// the launcher see it.
std::string StartupId(const std::string& window)
{
    const std::string text = RunCommand("xprop", {"-id", window, "_NET_STARTUP_ID"});
    const auto quote = text.find('"');
    return quote == std::string::npos ? std::string() : text.substr(quote + 1, text.rfind('"') - quote - 1);
}

// The X server's clock (Xvfb counts milliseconds of the system's monotonic clock).
unsigned long ServerTimeNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long>((now.tv_sec * 1000ull + now.tv_nsec / 1000000) & 0xFFFFFFFFull);
}

class Activation : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = std::make_unique<TempDir>("brm-activation");
        WriteFile(*m_home / "handed.txt", "handed");
        m_app = std::make_unique<AppProcess>(m_home->path(), std::vector<std::string>{});
        m_window = m_app->Window();
        ASSERT_FALSE(m_window.empty()) << "no main window";
        // Another program's window over the whole screen, with the focus.
        m_cover = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch("xlogo", {"-geometry", "1280x1024+0+0", "-name", "brm-cover"}));
        ASSERT_TRUE(WaitFor(
            [&] {
                m_coverWindow = Trimmed(RunCommand("xdotool", {"search", "--onlyvisible", "--classname", "brm-cover"}));
                return !m_coverWindow.empty() && m_coverWindow.find('\n') == std::string::npos;
            },
            10s, 100ms))
            << "no covering window";
    }
    void TearDown() override
    {
        if (m_cover)
            Poco::Process::kill(*m_cover);
        m_app.reset();
    }
    void Cover()
    {
        RunCommand("xdotool", {"windowraise", m_coverWindow});
        RunCommand("xdotool", {"windowfocus", "--sync", m_coverWindow});
        ASSERT_TRUE(WaitFor([&] { return FocusedWindow() == m_coverWindow; }, 5s, 50ms));
        ASSERT_TRUE(WaitFor([&] { return Upper(m_window, m_coverWindow) == m_coverWindow; }, 5s, 50ms));
    }

    std::unique_ptr<TempDir> m_home;
    std::unique_ptr<AppProcess> m_app;
    std::unique_ptr<Poco::ProcessHandle> m_cover;
    std::string m_window;
    std::string m_coverWindow;
};

TEST_F(Activation, ASecondStartFromALauncherBringsTheWindowForwardAndEndsItsStartup)
{
    Cover();
    // A launcher's startup id carries the time of the click that started the program:
    // the X server's clock, which Xvfb takes from the system's monotonic one.
    const std::string id = "brm-launcher-1_TIME" + std::to_string(ServerTimeNow());
    const AppRun run = RunApp(m_home->path(), m_home->path(), {"handed.txt"}, {{"DESKTOP_STARTUP_ID", id}});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(WaitFor([&] { return FocusedWindow() == m_window; }, 10s, 50ms)) << "the window has no focus";
    EXPECT_EQ(Upper(m_window, m_coverWindow), m_window) << "the window stays behind";
    // The running window took the launcher's startup over, which ends it there.
    EXPECT_TRUE(WaitFor([&] { return StartupId(m_window) == id; }, 5s, 50ms))
        << "the startup id did not reach the running window: " << StartupId(m_window);
    EXPECT_TRUE(m_app->Running());
}

TEST_F(Activation, ASecondStartWithoutTokenOrPathsStillShowsTheWindow)
{
    for (const std::vector<std::string>& paths : {std::vector<std::string>{"handed.txt"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(paths.size());
        Cover();
        const AppRun run = RunApp(m_home->path(), m_home->path(), paths);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_TRUE(WaitFor([&] { return FocusedWindow() == m_window; }, 10s, 50ms)) << "the window has no focus";
        EXPECT_EQ(Upper(m_window, m_coverWindow), m_window) << "the window stays behind";
    }
}

TEST_F(Activation, PathsFromAProgramThatDoesNotAskBringTheWindowForwardToo)
{
    // An older start, or another program, hands paths over without asking for the
    // window first.
    Cover();
    LocalClient client(*m_home / "run/Brindlemoor-4242");
    ASSERT_TRUE(client.Ok());
    client.Send(Connect("Tarnwick") + Request(*m_home / "handed.txt") + Request(*m_home / "handed.txt"));
    EXPECT_EQ(client.Receive(1 + 2 * kSuccessReply.size()), "\x0a" + kSuccessReply + kSuccessReply);
    EXPECT_TRUE(WaitFor([&] { return FocusedWindow() == m_window; }, 10s, 50ms)) << "the window has no focus";
    EXPECT_EQ(Upper(m_window, m_coverWindow), m_window) << "the window stays behind";
}

}  // namespace
