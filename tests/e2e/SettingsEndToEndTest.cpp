// The real program with a settings file or folder in every state that stands in the
// way of reading or saving it: what the activity log says at start-up, what a save
// through Preferences says, and that the program then ends cleanly with Alt+X. It runs
// as an unprivileged user where it can, so that permissions bite as they would for a
// user; the log pane is read back through the clipboard.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kXdotool = "/usr/bin/xdotool";

std::string FirstWindow(const std::string& title)
{
    const std::string text = RunCommand(kXdotool, {"search", "--onlyvisible", "--name", "^" + title + "$"});
    return text.substr(0, text.find('\n'));
}

// Presses keys in the first visible window with this title; false when there is none.
bool KeysTo(const std::string& title, const std::string& keys)
{
    const std::string window = FirstWindow(title);
    if (window.empty())
        return false;
    RunCommand(kXdotool, {"windowfocus", "--sync", window});
    RunCommand(kXdotool, {"key", "--clearmodifiers", keys});
    return true;
}

// The whole text of the activity log: a click into the pane (the lower third of the
// main window), select all, copy, and the clipboard read back.
std::string LogText(const std::string& window)
{
    const std::string geometry = RunCommand(kXdotool, {"getwindowgeometry", "--shell", window});
    std::smatch m;
    int width = 800, height = 600;
    if (std::regex_search(geometry, m, std::regex(R"(WIDTH=(\d+)\nHEIGHT=(\d+))"))) {
        width = std::stoi(m[1]);
        height = std::stoi(m[2]);
    }
    RunCommand(kXdotool, {"windowfocus", "--sync", window});
    RunCommand(kXdotool, {"mousemove", "--window", window, std::to_string(width / 2), std::to_string(height * 4 / 5),
                          "click", "1"});
    RunCommand(kXdotool, {"key", "--clearmodifiers", "ctrl+a", "ctrl+c"});
    return RunCommand("/usr/bin/timeout", {"5", "/usr/bin/xclip", "-o", "-selection", "clipboard"});
}

std::string Escaped(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

void OwnAll(const std::string& root, uid_t uid, gid_t gid)
{
    chown(root.c_str(), uid, gid);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        lchown(entry.path().c_str(), uid, gid);
}

const char kGoodFile[] = "[Network]\nHost=127.0.0.1\nPort=10001\nHTTPS=0\n[Other]\nKeep=this\n";

TEST(SettingsEndToEnd, BrokenSettingsAreToldAndTheProgramEndsCleanly)
{
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const std::string& config)> make;
        const char* startUp;  // the start-up line after the time stamp, "" for none; {F} is the file
        const char* saved;    // the line a save through Preferences writes, "" when it works
        const char* kept;     // below the home: what must be left as it was
    } cases[] = {
        {"a settings file that reads fine", [](const std::string& c) { WriteFile(c + "/Brindlemoor.conf", kGoodFile); },
         "", "", nullptr},
        {"a file of random bytes",
         [](const std::string& c) { WriteFile(c + "/Brindlemoor.conf", std::string("\x93\x01\xff\xfe[\x7f\n\0x", 9)); },
         "Unable to read all settings from {F}. Reason: Line 1 is not a setting. "
         "Using the defaults for those not read.",
         "", nullptr},
        {"a key without a name",
         [](const std::string& c) { WriteFile(c + "/Brindlemoor.conf", "[Network]\nHost=127.0.0.1\n=u\n"); },
         "Unable to read all settings from {F}. Reason: Line 3 is not a setting. "
         "Using the defaults for those not read.",
         "", nullptr},
        {"a group written twice",
         [](const std::string& c) {
             WriteFile(c + "/Brindlemoor.conf", "[Network]\nHost=127.0.0.1\n[User]\nUser=u\n[Network]\nPort=1\n");
         },
         "Unable to read all settings from {F}. Reason: Line 5 is not a setting. "
         "Using the defaults for those not read.",
         "", nullptr},
        {"a settings file that is a folder",
         [](const std::string& c) { fs::create_directories(c + "/Brindlemoor.conf"); },
         "Unable to read settings from {F}. Reason: It is a folder. Using the defaults.",
         "Unable to save settings to {F}. Reason: It is a folder", "config/Brindlemoor.conf"},
        {"a settings folder that is a file", [](const std::string& c) { WriteFile(c, "a file"); },
         "Unable to read settings from {F}. Reason: {C} is not a folder. Using the defaults.",
         "Unable to save settings to {F}. Reason: {C} is not a folder", "config"},
        {"a settings folder one may not write to",
         [](const std::string& c) {
             WriteFile(c + "/Brindlemoor.conf", kGoodFile);
             chmod(c.c_str(), 0555);
         },
         "", "Unable to save settings to {F}. Reason: Cannot make a file in {C}: Permission denied",
         "config/Brindlemoor.conf"},
        {"a settings file one may not read",
         [](const std::string& c) {
             WriteFile(c + "/Brindlemoor.conf", kGoodFile);
             chmod((c + "/Brindlemoor.conf").c_str(), 0);
         },
         "Unable to read settings from {F}. Reason: Permission denied. Using the defaults.",
         "Unable to save settings to {F}. Reason: Permission denied, so the file was left as it is",
         "config/Brindlemoor.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home("brm-settings-home"), other("brm-settings-x");
        const std::string config = home / "config";
        const std::string file = config + "/Brindlemoor.conf";
        c.make(config);
        const std::string kept = c.kept ? home / c.kept : std::string();
        const std::string keptText = c.kept && fs::is_regular_file(kept) ? ReadFile(kept) : "";

        // As an unprivileged user that owns the home, with its own way into the display.
        std::vector<std::string> runAs;
        if (root) {
            OwnAll(home.path(), 65534, 65534);
            fs::permissions(other.path(), fs::perms::all);
            runAs = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/env"};
            const char* xauth = std::getenv("XAUTHORITY");
            if (xauth && *xauth) {
                fs::copy_file(xauth, other / "xauth");
                fs::permissions(other / "xauth",
                                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                runAs.push_back("XAUTHORITY=" + (other / "xauth"));
            }
        }
        AppProcess app(home.path(), {}, 0, runAs);
        const std::string window = app.Window();
        ASSERT_FALSE(window.empty()) << "no window";

        // Preferences, OK without a change. A key pressed while a window is still being
        // mapped can go astray: pressed again until it has done its work.
        ASSERT_TRUE(WaitFor(
            [&] {
                if (!FirstWindow("Preferences").empty())
                    return true;
                app.Key("ctrl+p");
                return false;
            },
            30s, 500ms))
            << "no Preferences";
        ASSERT_TRUE(WaitFor([] { return !KeysTo("Preferences", "Return"); }, 30s, 500ms)) << "Preferences stays";
        const bool boxShown =
            WaitFor([] { return !FirstWindow("Settings not saved").empty(); }, *c.saved ? 20s : 1s, 100ms);
        EXPECT_EQ(boxShown, *c.saved != '\0');
        if (boxShown) {
            EXPECT_TRUE(WaitFor([] { return !KeysTo("Settings not saved", "Return"); }, 30s, 500ms));
        }

        auto line = [&](const char* text) {
            std::string pattern = Escaped(text);
            pattern = std::regex_replace(pattern, std::regex(R"(\\\{F\\\})"), Escaped(file));
            pattern = std::regex_replace(pattern, std::regex(R"(\\\{C\\\})"), Escaped(config));
            return *text ? R"(\[\d\d:\d\d:\d\d\]: )" + pattern + "\n" : std::string();
        };
        const std::regex expected(line(c.startUp) + line(c.saved));
        std::string log;
        EXPECT_TRUE(WaitFor([&] { return std::regex_match(log = LogText(window), expected); }, 10s, 300ms))
            << "the log holds:\n"
            << log;

        app.Key("alt+x");
        ASSERT_TRUE(WaitFor([&] { return !app.Running(); }, 20s)) << "Alt+X did not end the program";
        EXPECT_EQ(app.ExitCode(), 0);

        if (c.kept) {
            chmod(config.c_str(), 0700);
            EXPECT_TRUE(fs::exists(kept));
            if (fs::is_regular_file(kept)) {
                chmod(kept.c_str(), 0600);
                EXPECT_EQ(ReadFile(kept), keptText);
            }
        } else {
            EXPECT_NE(ReadFile(file).find("Port=10001"), std::string::npos) << "the save did not reach the file";
        }
    }
}

}  // namespace
