// The real programs together: build/brmclient under Xvfb with its real timer,
// driven by key presses as a user would, uploading to build/brm-trial-server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kXdotool = "/usr/bin/xdotool";

// Where the rows' paths stand in the window, top row first, as the centre of each
// line of the list's blue text in the Path column: read off a picture of the window.
std::vector<int> PathRowsOnScreen(const std::string& window, const std::string& scratch)
{
    const std::string shot = scratch + "/window.png";
    RunCommand("/usr/bin/import", {"-window", window, shot});
    std::istringstream pixels(RunCommand("/usr/bin/convert", {shot, "txt:-"}));
    std::set<int> blue;
    for (std::string line; std::getline(pixels, line);) {
        int x = 0, y = 0;
        if (line.find("#0000FF") != std::string::npos && std::sscanf(line.c_str(), "%d,%d:", &x, &y) == 2 && x < 500)
            blue.insert(y);
    }
    std::vector<int> rows;
    int first = -1, last = -1;
    for (int y : blue) {
        if (first >= 0 && y > last + 3) {
            rows.push_back((first + last) / 2);
            first = -1;
        }
        if (first < 0)
            first = y;
        last = y;
    }
    if (first >= 0)
        rows.push_back((first + last) / 2);
    return rows;
}

// Whether the in-place editor stands over the selected row at `y`: the row is drawn in
// the selection's colour, except under the editor, whose field is of its own colour.
bool EditorOpenAt(const std::string& window, const std::string& scratch, int y)
{
    const std::string shot = scratch + "/window.png";
    RunCommand("/usr/bin/import", {"-window", window, shot});
    const auto pixel = [&](int x) {
        return RunCommand(
            "/usr/bin/convert",
            {shot, "-format", "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:-"});
    };
    return pixel(300) != pixel(700);  // the Path column, and the Status column beside it
}

}  // namespace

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

    TrialServer server(root.path());
    AppProcess app(home.path(), {tree}, server.port());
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
    TrialServer server(root.path());
    AppProcess app(home.path(), {big}, server.port());
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");

    // The upload is in flight once the server has begun to write its temporary file.
    const auto inFlight = [&] { return !TrialServer::UnfinishedUploads(root.path()).empty(); };
    ASSERT_TRUE(WaitFor(inFlight, 30s)) << "the upload never started";
    const auto pressed = std::chrono::steady_clock::now();
    app.Key("alt+x");
    // Ending must not wait for the transfer (a 1 GiB upload runs for seconds);
    // how long it took is printed, the deadline only catches a hang.
    ASSERT_TRUE(WaitFor([&] { return !app.Running(); }, 5s)) << "the program hangs on exit";
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    printf("exit during upload took %.3f s\n", took);
    EXPECT_EQ(app.ExitCode(), 0);

    // The server drops the cut-off upload: nothing is left of it, in the share or elsewhere.
    EXPECT_TRUE(WaitFor([&] { return !inFlight(); }, 10s));
    EXPECT_FALSE(fs::exists(root / "Demo/big.bin"));
}

TEST(UploadEndToEnd, ATreeSwappedForALinkToTheRootBeforeF2SendsNothingFromOutsideIt)
{
    TempDir home("brm-e2e-home"), root("brm-e2e-root"), files("brm-e2e-files");
    const std::string tree = files / "tree";
    WriteFile(tree + "/etc/hostname", "the tree's own hostname\n");
    WriteFile(files / "after.txt", "listed after the tree");

    TrialServer server(root.path());
    AppProcess app(home.path(), {tree, files / "after.txt"}, server.port());
    ASSERT_TRUE(app.FocusWindow());
    // Listed; now someone who may write beside the tree swaps it for a link to "/".
    fs::rename(tree, tree + ".before");
    fs::create_directory_symlink("/", tree);
    app.Key("F2");

    // The file listed after the tree is uploaded, so the run went past the tree's file.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root / "Demo/after.txt"); }, 60s));
    const std::string log = home / ".local/state/Brindlemoor/upload.log";
    const std::string refused = "Failed File Upload: " + tree + "/etc/hostname";
    const auto logged = [&] {
        std::istringstream in(ReadFile(log));
        for (std::string line; std::getline(in, line);)
            if (line.size() >= refused.size() &&
                line.compare(line.size() - refused.size(), refused.size(), refused) == 0)
                return std::getline(in, line) &&
                       line.find("]: Error: Path leads elsewhere than when it was listed") != std::string::npos;
        return false;
    };
    EXPECT_TRUE(WaitFor(logged, 10s)) << ReadFile(log);
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.lines().size(), 1u) << "only the file after the tree was sent";
    EXPECT_EQ(server.Stored(), std::vector<std::string>{"Demo/after.txt"});
    EXPECT_FALSE(fs::exists(root / "Demo/tree"));

    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
}

// Names whose bytes are no UTF-8, in a walked folder, as a folder's name and on the
// command line: each is listed, sent and stored under exactly its bytes, and the log
// names it with those bytes written out.
TEST(UploadEndToEnd, NamesThatAreNoUtf8ArriveUnderTheirExactBytes)
{
    TempDir home("brm-e2e-home"), root("brm-e2e-root"), files("brm-e2e-files");
    const std::string seven = "\xFE\xB3\xB3\xB3\xB3\xB3\xBB";  // a lead byte no character has
    const std::vector<std::pair<std::string, std::string>> inTree = {
        {seven, "seven bytes"},
        {"sub\xFF/in\xC0\x80side.txt", "below a folder whose name is no UTF-8"},
        {"\xF4\x80\x82\x80.txt", "the very character that stands for a byte"},
    };
    for (const auto& [name, bytes] : inTree)
        WriteFile(files / ("odd/" + name), bytes);
    const std::string direct = files / "direct\xED\xA0\x80.bin";
    WriteFile(direct, "named on the command line");

    TrialServer server(root.path());
    AppProcess app(home.path(), {files / "odd", direct}, server.port());
    ASSERT_TRUE(app.FocusWindow());
    app.Key("F2");

    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [name, bytes] : inTree)
        expected.emplace_back("Demo/odd/" + name, bytes);
    expected.emplace_back("Demo/direct\xED\xA0\x80.bin", "named on the command line");
    const auto arrived = [&] {
        for (const auto& [name, bytes] : expected)
            if (!fs::exists(root / name) || fs::file_size(root / name) != bytes.size())
                return false;
        return true;
    };
    EXPECT_TRUE(WaitFor(arrived, 60s)) << "not every file arrived";
    for (const auto& [name, bytes] : expected)
        EXPECT_EQ(ReadFile(root / name), bytes) << name;
    std::vector<std::string> stored = server.Stored();
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> names;
    for (const auto& entry : expected)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(stored, names) << "nothing arrived under other bytes";

    const std::string logFile = home / ".local/state/Brindlemoor/upload.log";
    std::string log;
    for (const char* shown : {"/odd/\\xFE\\xB3\\xB3\\xB3\\xB3\\xB3\\xBB\n", "/odd/sub\\xFF/in\\xC0\\x80side.txt\n",
                              "/odd/\\xF4\\x80\\x82\\x80.txt\n", "/direct\\xED\\xA0\\x80.bin\n"}) {
        const std::string line = std::string("]: Completed file upload: ") + files.path() + shown;
        EXPECT_TRUE(WaitFor([&] { return (log = ReadFile(logFile)).find(line) != std::string::npos; }, 10s))
            << shown << " in\n"
            << log;
    }

    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
    EXPECT_EQ(app.ExitCode(), 0);
}

// The list's in-place edit, as a user makes it, to an empty path: refused, the old path
// stays, and Upload Now (F2) sends every row, the edited one and those below it.
TEST(UploadEndToEnd, AnEditToAnEmptyPathIsRefusedAndF2SendsEveryRow)
{
    TempDir home("brm-e2e-home"), root("brm-e2e-root"), files("brm-e2e-files"), scratch("brm-e2e-shots");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        WriteFile(files / name, std::string("content of ") + name);
    TrialServer server(root.path());
    AppProcess app(home.path(), {files / "a.txt", files / "b.txt", files / "c.txt"}, server.port(), {},
                   {{"XDG_STATE_HOME", home / "state"}});
    ASSERT_TRUE(app.FocusWindow());
    const std::string window = app.Window();
    std::vector<int> rows;
    ASSERT_TRUE(WaitFor([&] { return (rows = PathRowsOnScreen(window, scratch.path())).size() == 3; }, 20s, 200ms))
        << rows.size() << " rows seen";

    // A click selects the top row; a second one on its path, after the time a double
    // click takes, opens the editor over it.
    const int top = rows[0];
    RunCommand(kXdotool, {"mousemove", "--window", window, "60", std::to_string(top), "click", "--repeat", "2",
                          "--delay", "900", "1"});
    ASSERT_TRUE(WaitFor([&] { return EditorOpenAt(window, scratch.path(), top); }, 10s, 200ms)) << "no editor opened";
    RunCommand(kXdotool, {"key", "--clearmodifiers", "ctrl+a", "BackSpace", "Return"});
    ASSERT_TRUE(WaitFor([&] { return !EditorOpenAt(window, scratch.path(), top); }, 10s, 200ms))
        << "the edit did not end";
    const std::string logFile = home / "state/Brindlemoor/upload.log";
    EXPECT_TRUE(WaitFor(
        [&] {
            return ReadFile(logFile).find("]: The path was not changed: a path cannot be empty.\n") !=
                   std::string::npos;
        },
        10s, 100ms))
        << ReadFile(logFile);

    app.Key("F2");
    const auto arrived = [&] {
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            if (!fs::exists(root / (std::string("Demo/") + name)))
                return false;
        return true;
    };
    EXPECT_TRUE(WaitFor(arrived, 60s)) << ReadFile(logFile);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(ReadFile(root / (std::string("Demo/") + name)), std::string("content of ") + name);
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(logFile).find("]: Completed file upload: " + files / "c.txt\n") != std::string::npos; },
        10s, 100ms))
        << ReadFile(logFile);

    app.Key("alt+x");
    EXPECT_TRUE(WaitFor([&] { return !app.Running(); }, 10s));
}
