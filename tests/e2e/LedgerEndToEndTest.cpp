// The real program with its upload ledger and the trial server: a folder uploaded,
// changed and added again sends only what is new or changed; the exclusion patterns
// keep a folder from being walked at all but never a file named on the command line;
// a ledger that cannot be used is told, moved aside and started afresh.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/AppHome.h"
#include "support/DatabaseCopy.h"
#include "support/TestSupport.h"
#include "support/TrialServer.h"

using namespace std::chrono_literals;

namespace {

// A run of the program over `paths`: F2 once its window is up (the paths are listed by
// then) and `listedLine`, if any, is in the log; then until `want` more files have
// arrived than `before`, and a clean end.
void Upload(const AppHome& home, const std::vector<std::string>& paths, size_t before, size_t want,
            const std::string& listedLine)
{
    const std::unique_ptr<AppProcess> app = home.Start(paths);
    ASSERT_TRUE(app) << "no window";
    if (!listedLine.empty()) {
        ASSERT_TRUE(home.LogSays(listedLine)) << home.LogText();
    }
    app->Key("F2");
    const TrialServer& server = home.Server();
    ASSERT_TRUE(WaitFor([&] { return server.Stored().size() >= before + want; }, 120s))
        << server.Stored().size() - before << " of " << want << "\n"
        << home.LogText();
    // Nothing more is on its way.
    EXPECT_FALSE(WaitFor([&] { return server.Stored().size() > before + want; }, 3s));
    app->Key("alt+x");
    EXPECT_EQ(app->Wait(), 0);
}

void PutTimeBack(const std::string& path, const struct timespec& when)
{
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace

TEST(LedgerEndToEnd, AFolderAddedAgainSendsOnlyItsNewAndChangedFiles)
{
    AppHome home("brm-ledger");
    const TempDir& root = home.Root();
    const TrialServer& server = home.Server();
    const int files = 200;
    const auto name = [](const char* stem, int i) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s%03d.jpg", stem, i);
        return std::string(buffer);
    };
    for (int i = 0; i < files; ++i)
        WriteFile(home / ("photos/" + name("f", i)), "photo " + std::to_string(i) + std::string(i * 7, 'x'));
    home.WriteSettings("[Transfer]\nSkipSent=1\n");

    Upload(home, {"photos"}, 0, files, "");
    ASSERT_EQ(server.Stored().size(), static_cast<size_t>(files));
    // Nothing was there to skip the first time.
    EXPECT_TRUE(home.LogLines("already uploaded unchanged").empty());

    // 50 new files; three changed: rewritten with the same size and the time put back
    // (touch -d), one byte longer, and only touched.
    std::set<std::string> expected;
    for (int i = 0; i < 50; ++i) {
        WriteFile(home / ("photos/" + name("new", i)), "new " + std::to_string(i));
        expected.insert(name("new", i));
    }
    {
        const std::string path = home / ("photos/" + name("f", 10));
        const struct stat sent = StatOf(path);
        std::string bytes = ReadFile(path);
        bytes[0] = 'P';
        WriteFile(path, bytes);
        PutTimeBack(path, sent.st_mtim);
        ASSERT_EQ(StatOf(path).st_size, sent.st_size);
        expected.insert(name("f", 10));
    }
    WriteFile(home / ("photos/" + name("f", 20)), ReadFile(home / ("photos/" + name("f", 20))) + "!");
    expected.insert(name("f", 20));
    {
        const std::string path = home / ("photos/" + name("f", 30));
        struct timespec later = StatOf(path).st_mtim;
        later.tv_sec += 3600;
        PutTimeBack(path, later);
        expected.insert(name("f", 30));
    }

    Upload(home, {"photos"}, files, expected.size(), "Skipped 197 files already uploaded unchanged.");
    const std::vector<std::string> all = server.Stored();
    std::set<std::string> second;
    for (size_t i = files; i < all.size(); ++i)
        second.insert(all[i].substr(std::string("Demo/photos/").size()));
    EXPECT_EQ(second, expected);
    EXPECT_EQ(second.size(), all.size() - files) << "a file went twice";
    for (const std::string& file : expected)
        EXPECT_EQ(ReadFile(root / ("Demo/photos/" + file)), ReadFile(home / ("photos/" + file))) << file;
    EXPECT_EQ(home.LogLines("Skipped 197 files already uploaded unchanged.").size(), 1u);
}

// ".cache" and "*.part" never go: the folder of that name is not even opened (the
// system tells every opening of it), the files of that name are left out and counted.
// A file named on the command line goes whatever its name.
TEST(LedgerEndToEnd, AFolderThePatternsNameIsNotWalkedAndAFileNamedByItselfIsSent)
{
    AppHome home("brm-ledger");
    const TempDir& root = home.Root();
    const TrialServer& server = home.Server();
    WriteFile(home / "photos/a.jpg", "a");
    WriteFile(home / "photos/b.jpg.part", "partial");
    WriteFile(home / "photos/2009/c.part", "partial");
    for (int i = 0; i < 20; ++i)
        WriteFile(home / ("photos/.cache/t" + std::to_string(i)), "thumbnail");
    WriteFile(home / "named.part", "named");
    home.WriteSettings("[Transfer]\nExclude=*.part; .cache\n");

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const int cache = ::inotify_add_watch(watch, (home / "photos/.cache").c_str(), IN_OPEN | IN_ACCESS);
    const int photos = ::inotify_add_watch(watch, (home / "photos").c_str(), IN_OPEN);
    ASSERT_GE(cache, 0);
    ASSERT_GE(photos, 0);

    Upload(home, {"photos", "named.part"}, 0, 2, "Left out 2 files matching the exclusion patterns.");
    const std::vector<std::string> stored = server.Stored();
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()),
              (std::set<std::string>{"Demo/photos/a.jpg", "Demo/named.part"}));
    EXPECT_EQ(ReadFile(root / "Demo/named.part"), "named");

    // Every event since the watch began: photos/ was opened, .cache never.
    std::set<int> opened;
    alignas(struct inotify_event) char events[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(watch, events, sizeof events);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
            if (event->len == 0)  // the watched folder itself, not an entry of it
                opened.insert(event->wd);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_EQ(opened, std::set<int>{photos});
}

// A ledger that is no database: one line names it and why, it is moved aside, and the
// program starts an empty one, which the next start finds and uses.
TEST(LedgerEndToEnd, ALedgerThatCannotBeUsedIsMovedAsideAndAnEmptyOneStarts)
{
    AppHome home("brm-ledger");
    WriteFile(home / "docs/a.txt", "a");
    WriteFile(home / "docs/b.txt", "b");
    const std::string ledger = home.StateDir() + "/ledger.sqlite";
    WriteFile(ledger, "these are not the bytes of a database, and they stay as they were");
    ::chmod(home.StateDir().c_str(), 0700);
    ::chmod(ledger.c_str(), 0600);
    home.WriteSettings("[Transfer]\nSkipSent=1\n");

    Upload(home, {"docs"}, 0, 2, "Unable to read the upload ledger");
    const std::vector<std::string> lines = home.LogLines("upload ledger");
    ASSERT_EQ(lines.size(), 1u) << home.LogText();
    EXPECT_NE(lines[0].find("Unable to read the upload ledger " + ledger + ". Reason: "), std::string::npos);
    EXPECT_NE(lines[0].find("the ledger starts empty, so files uploaded before may be uploaded again."),
              std::string::npos);
    // Moved aside whole, under the name the line gives.
    const std::string movedTo = lines[0].substr(lines[0].find("moved aside as ") + 15,
                                                lines[0].find("; the ledger") - lines[0].find("moved aside as ") - 15);
    EXPECT_EQ(ReadFile(movedTo), "these are not the bytes of a database, and they stay as they were");
    EXPECT_EQ(DatabaseCopy(ledger).Number("SELECT count(*) FROM sent"), 2);

    // The next start knows both files.
    const std::unique_ptr<AppProcess> app = home.Start({"docs"});
    ASSERT_TRUE(app) << "no window";
    EXPECT_TRUE(home.LogSays("Skipped 2 files already uploaded unchanged."));
    EXPECT_EQ(home.LogLines("upload ledger").size(), 1u);
    app->Key("alt+x");
    EXPECT_EQ(app->Wait(), 0);
}
