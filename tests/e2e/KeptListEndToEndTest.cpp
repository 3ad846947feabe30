// The real program with "Keep the upload list" on: after a clean close and after being
// killed in the middle of a run, the next start has every row that was not uploaded,
// in its order and state, and uploads them; none is lost.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/AppHome.h"
#include "support/DatabaseCopy.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

using namespace std::chrono_literals;

namespace {

const char* const kKeepList = "[Queue]\nKeepList=1\n";

std::string DatabaseOf(const std::string& home)
{
    return home + "/.local/state/Brindlemoor/queue.sqlite";
}

// The rows in the kept list's database as they stand on the disk, or -1.
int RowsIn(const std::string& database)
{
    return static_cast<int>(DatabaseCopy(database).Number("SELECT count(*) FROM rows"));
}

TEST(KeptListEndToEnd, RowsComeBackAfterACleanCloseInOrderAndState)
{
    AppHome home("brm-kept");
    for (const char* name : {"c.txt", "a.txt", "b.txt"})
        WriteFile(home / name, name);
    const TrialServer& server = home.Server();
    home.WriteSettings(kKeepList);
    {
        AppProcess app(home.path(), {"c.txt", "missing.txt", "a.txt", "b.txt"});
        ASSERT_FALSE(app.Window(60s).empty()) << "no window";
        // Written within moments of being listed; the close then ends the program.
        ASSERT_TRUE(home.LogSays("0 file(s) of the kept upload list are back"));
        app.Key("alt+x");
        ASSERT_EQ(app.Wait(), 0);
    }
    EXPECT_TRUE(server.Stored().empty());
    // The next start: the rows back, a path given again not listed twice, a new one
    // below them.
    WriteFile(home / "d.txt", "d");
    AppProcess app(home.path(), {"a.txt", "d.txt"});
    ASSERT_FALSE(app.Window(60s).empty()) << "no window";
    ASSERT_TRUE(home.LogSays("4 file(s) of the kept upload list are back in the list."));
    app.Key("F2");
    ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= 4; }, 60s))
        << server.Stored().size() << "\n"
        << ReadFile(home / ".local/state/Brindlemoor/upload.log");
    // The missing path is still an "Error" row: never sent.
    EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 4; }, 3s));
    EXPECT_EQ(server.Stored(), (std::vector<std::string>{"Demo/c.txt", "Demo/a.txt", "Demo/b.txt", "Demo/d.txt"}));
    app.Key("alt+x");
    EXPECT_EQ(app.Wait(), 0);
}

TEST(KeptListEndToEnd, AfterAKillMidRunEveryRowNotUploadedComesBack)
{
    AppHome home("brm-kept");
    // Enough files for a run of a few seconds.
    const int files = 3000;
    for (int i = 0; i < files; ++i)
        WriteFile(home / ("many/f" + std::to_string(i) + ".bin"), std::to_string(i));
    // The order the listing gives them in, which is the list's.
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(home / "many"))
        names.push_back(entry.path().filename().string());
    const TrialServer& server = home.Server();
    home.WriteSettings(kKeepList);
    const std::string database = DatabaseOf(home.path());
    std::vector<std::string> first;
    {
        AppProcess app(home.path(), {"many"});
        ASSERT_FALSE(app.Window(60s).empty()) << "no window";
        // The whole list on the disk first: fewer rows there later means uploads done.
        ASSERT_TRUE(WaitFor([&] { return RowsIn(database) == files; }, 60s)) << RowsIn(database);
        app.Key("F2");
        // Killed once the database has taken in some of the run, while it goes on.
        ASSERT_TRUE(WaitFor(
            [&] {
                const int rows = RowsIn(database);
                return rows >= 0 && rows <= files - 300;
            },
            60s));
        ::kill(app.Pid(), SIGKILL);
        EXPECT_EQ(app.Wait(), 128 + SIGKILL);
        first = server.Stored();
    }
    // What the kill left on the disk, exactly: no program has the database now.
    const int keptAtKill = RowsIn(database);
    ASSERT_GE(keptAtKill, 0);
    ASSERT_LT(first.size(), static_cast<size_t>(files)) << "the run ended before the kill";

    AppProcess app(home.path(), {});
    ASSERT_FALSE(app.Window(60s).empty()) << "no window";
    ASSERT_TRUE(WaitFor([&] { return home.LogLines("of the kept upload list are back").size() == 2; }, 20s));
    // The server's last lines of the first run are read from its output a moment after
    // they are written; by the time the second program is up they are all in.
    first = server.Stored();
    const std::vector<std::string> back = home.LogLines("file(s) of the kept upload list are back");
    ASSERT_EQ(back.size(), 2u);
    const int restored = std::stoi(back[1].substr(back[1].find("]: ") + 3));
    // Every row not yet uploaded is back; a file whose "done" had not reached the
    // database yet comes back too (a few at most).
    EXPECT_GE(restored, files - static_cast<int>(first.size()));
    // An upload whose end had reached the database never comes back.
    EXPECT_LE(restored, keptAtKill);
    app.Key("F2");
    ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= first.size() + static_cast<size_t>(restored); }, 120s))
        << server.Stored().size();
    const std::vector<std::string> all = server.Stored();
    const std::vector<std::string> second(all.begin() + static_cast<std::ptrdiff_t>(first.size()), all.end());
    ASSERT_FALSE(second.empty()) << "nothing was left for the second run";
    // In their order: the second run takes up the listing where the first left off.
    std::vector<std::string> expected;
    for (const std::string& name : names)
        expected.push_back("Demo/many/" + name);
    const auto from = std::find(expected.begin(), expected.end(), second.front());
    ASSERT_NE(from, expected.end());
    EXPECT_EQ(second, std::vector<std::string>(from, expected.end()));
    // None is lost.
    const std::set<std::string> arrived(all.begin(), all.end());
    EXPECT_EQ(arrived.size(), static_cast<size_t>(files));
    app.Key("alt+x");
    EXPECT_EQ(app.Wait(), 0);
}

// Two starts on one state folder, one with the session's runtime folder and one with
// the private temporary one instead (no $XDG_RUNTIME_DIR), in either order: the second
// does not become a second uploader of the same kept list (which sent every file
// twice), but says so in one line and hands its path to the first.
TEST(KeptListEndToEnd, OneStateFolderHasOneUploaderWhateverRuntimeFolderEachStartPicked)
{
    for (const bool sessionFirst : {true, false}) {
        SCOPED_TRACE(sessionFirst ? "the session's runtime folder first" : "the temporary one first");
        AppHome home("brm-kept");
        TempDir tmp("brm-kept-tmp");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            WriteFile(home / name, name);
        const TrialServer& server = home.Server();
        home.WriteSettings(kKeepList);
        const Poco::Process::Env session;  // the runtime folder AppEnv gives
        const Poco::Process::Env noSession = {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp.path()}};

        AppProcess first(home.path(), {"a.txt", "b.txt", "c.txt"}, 0, {}, sessionFirst ? session : noSession);
        ASSERT_FALSE(first.Window(60s).empty()) << "no window";
        ASSERT_TRUE(WaitFor([&] { return RowsIn(DatabaseOf(home.path())) == 3; }, 20s));

        Poco::Process::Env secondEnv = sessionFirst ? noSession : session;
        secondEnv["BRM_ERR"] = home / "second.err";
        AppProcess second(home.path(), {"d.txt"}, 0, {"/bin/sh", "-c", "exec \"$@\" 2>\"$BRM_ERR\"", "sh"},
                          secondEnv);
        ASSERT_TRUE(WaitFor([&] { return !second.Running(); }, 30s)) << "a second uploader of the same list runs";
        EXPECT_EQ(second.ExitCode(), 0) << ReadFile(home / "second.err");
        EXPECT_EQ(ReadFile(home / "second.err"), "brmclient: an uploader is already running with this state folder (" +
                                                     home.path() +
                                                     "/.local/state/Brindlemoor); this start ends, handing its paths "
                                                     "over to it.\n");
        EXPECT_EQ(AppWindows().size(), 1u);

        first.Key("F2");
        ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= 4; }, 60s)) << server.Stored().size();
        EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > 4; }, 3s));
        EXPECT_EQ(server.Stored(), (std::vector<std::string>{"Demo/a.txt", "Demo/b.txt", "Demo/c.txt", "Demo/d.txt"}));
        first.Key("alt+x");
        EXPECT_EQ(first.Wait(), 0);
    }
}

// Another program of the user's may cut short (or make empty) the file beside the
// database in which SQLite would share its journal's index: read through a mapping, a
// file cut short ends the program that reads it. The run goes on to its end.
TEST(KeptListEndToEnd, AJournalIndexFileCutShortDuringARunEndsNothing)
{
    AppHome home("brm-kept");
    const int files = 1000;
    for (int i = 0; i < files; ++i)
        WriteFile(home / ("many/f" + std::to_string(i) + ".bin"), std::to_string(i));
    const TrialServer& server = home.Server();
    home.WriteSettings(kKeepList);
    const std::string index = DatabaseOf(home.path()) + "-shm";
    AppProcess app(home.path(), {"many"});
    ASSERT_FALSE(app.Window(60s).empty()) << "no window";
    ASSERT_TRUE(WaitFor([&] { return RowsIn(DatabaseOf(home.path())) == files; }, 60s));
    app.Key("F2");
    int cuts = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const int fd = ::open(index.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                ++cuts;
            }
            return !app.Running() || server.Stored().size() >= static_cast<size_t>(files);
        },
        120s, 2ms));
    EXPECT_TRUE(app.Running()) << "ended with " << app.ExitCode() << " after " << cuts << " cuts";
    EXPECT_GT(cuts, 10);
    EXPECT_EQ(server.Stored().size(), static_cast<size_t>(files));
    // Every upload reached the database too: nothing is left to send.
    EXPECT_TRUE(WaitFor([&] { return RowsIn(DatabaseOf(home.path())) == 0; }, 20s)) << RowsIn(DatabaseOf(home.path()));
    app.Key("alt+x");
    EXPECT_EQ(app.Wait(), 0);
}

}  // namespace
