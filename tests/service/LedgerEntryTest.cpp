// Whether a file is the one the ledger says was sent, unchanged: real files changed on
// disk the ways a user's files change, and the same file asked about for other places.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/LedgerEntry.h"
#include "support/TestSupport.h"

namespace {

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Sets the modification time back to `when`, as `touch -d` does.
void PutTimeBack(const std::string& path, const struct timespec& when)
{
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool operator==(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Until the clock the file system stamps change times with has passed `than`: a
// change made in the same tick as the upload would leave nothing any program could
// tell it by.
void WaitForChangeTimeAfter(const std::string& probe, const struct timespec& than)
{
    ASSERT_TRUE(WaitFor([&] {
        WriteFile(probe, "tick");
        return !(StatOf(probe).st_ctim == than);
    }));
}

}  // namespace

TEST(SentUnchanged, OnlyTheSameFileUnchangedAtTheSamePlaceIsHeldUnchanged)
{
    struct Case {
        const char* what;
        // Changes the file on disk (its path given) or the place asked about.
        std::function<void(const std::string& path, const struct stat& sent)> onDisk;
        std::function<void(LedgerTarget&)> place;
        bool unchanged;
    };
    const auto none = [](const std::string&, const struct stat&) {};
    const auto here = [](LedgerTarget&) {};
    const Case cases[] = {
        {"the same file, untouched", none, here, true},
        {"read again, not written", [](const std::string& p, const struct stat&) { ReadFile(p); }, here, true},
        {"content rewritten with the same size and the time put back (touch -d)",
         [](const std::string& p, const struct stat& sent) {
             const int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "XYZ", 3, 0), 3);
             ::close(fd);
             PutTimeBack(p, sent.st_mtim);
             ASSERT_EQ(StatOf(p).st_size, sent.st_size);
             ASSERT_TRUE(StatOf(p).st_mtim == sent.st_mtim);
         },
         here, false},
        {"one byte longer", [](const std::string& p, const struct stat&) { WriteFile(p, ReadFile(p) + "!"); }, here,
         false},
        {"cut short with the time put back",
         [](const std::string& p, const struct stat& sent) {
             ASSERT_EQ(::truncate(p.c_str(), 3), 0);
             PutTimeBack(p, sent.st_mtim);
         },
         here, false},
        {"only its modification time changed (touch)",
         [](const std::string& p, const struct stat& sent) {
             struct timespec later = sent.st_mtim;
             later.tv_sec += 60;
             PutTimeBack(p, later);
         },
         here, false},
        {"replaced by another file of the same name, size and time",
         [](const std::string& p, const struct stat& sent) {
             const std::string other = p + ".new";
             WriteFile(other, ReadFile(p));
             PutTimeBack(other, sent.st_mtim);
             ASSERT_EQ(::rename(other.c_str(), p.c_str()), 0);
         },
         here, false},
        {"another host", none, [](LedgerTarget& t) { t.host = "backup.example.org"; }, false},
        {"another port", none, [](LedgerTarget& t) { t.port = 10002; }, false},
        {"HTTPS instead of HTTP", none, [](LedgerTarget& t) { t.https = true; }, false},
        {"another share", none, [](LedgerTarget& t) { t.share = "Backup"; }, false},
        {"another target folder", none, [](LedgerTarget& t) { t.dir = "photos/2010/"; }, false},
        {"the share's top instead", none, [](LedgerTarget& t) { t.dir = "/"; }, false},
        {"sent under another name", none, [](LedgerTarget& t) { t.name = "b.jpg"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const std::string path = tmp / "photos/2009/a.jpg";
        WriteFile(path, "the photo's bytes");
        const struct stat sentStat = StatOf(path);
        LedgerEntry sent;
        sent.target.host = "files.example.org";
        sent.target.port = 10001;
        sent.target.share = "Photos";
        sent.target.dir = "photos/2009/";
        sent.target.name = "a.jpg";
        sent.file = LedgerFileOf(path, sentStat);
        sent.sentMs = 1;

        WaitForChangeTimeAfter(tmp / "probe", sentStat.st_ctim);
        c.onDisk(path, sentStat);
        LedgerTarget asked = sent.target;
        c.place(asked);
        EXPECT_EQ(SentUnchanged(sent, asked, LedgerFileOf(path, StatOf(path))), c.unchanged);
    }
}

// The path is part of what was sent: the same file reached by another name (a hard
// link, another spelling of its folder) was not sent from there.
TEST(SentUnchanged, TheSameFileByAnotherPathIsNotTheOneSent)
{
    TempDir tmp;
    const std::string path = tmp / "photos/a.jpg";
    WriteFile(path, "bytes");
    ASSERT_EQ(::link(path.c_str(), (tmp / "photos/b.jpg").c_str()), 0);
    LedgerEntry sent;
    sent.target.dir = "photos/";
    sent.target.name = "a.jpg";
    sent.file = LedgerFileOf(path, StatOf(path));
    EXPECT_TRUE(SentUnchanged(sent, sent.target, LedgerFileOf(path, StatOf(path))));
    for (const std::string& other : {tmp / "photos/b.jpg", tmp / "photos/./a.jpg", tmp / "photos//a.jpg"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(SentUnchanged(sent, sent.target, LedgerFileOf(other, StatOf(other))));
    }
}

// Each of the file's figures on its own, times to the nanosecond: a change within the
// same second is told apart, and so is an inode that no change of the clock explains.
TEST(SentUnchanged, EachFigureOfTheFileCountsOnItsOwn)
{
    struct stat st {};
    st.st_dev = 1;
    st.st_ino = 2;
    st.st_size = 3;
    st.st_mtim = {1700000000, 999999999};
    st.st_ctim = {1700000000, 5};
    const LedgerFile file = LedgerFileOf("/a", st);
    EXPECT_EQ(file.mtimeNs, 1700000000999999999ll);
    EXPECT_EQ(file.ctimeNs, 1700000000000000005ll);
    LedgerEntry sent;
    sent.file = file;
    EXPECT_TRUE(SentUnchanged(sent, sent.target, LedgerFileOf("/a", st)));
    const std::function<void(struct stat&)> changes[] = {
        [](struct stat& s) { s.st_dev = 9; },          [](struct stat& s) { s.st_ino = 9; },
        [](struct stat& s) { s.st_size = 4; },         [](struct stat& s) { s.st_mtim.tv_nsec -= 1; },
        [](struct stat& s) { s.st_mtim.tv_sec += 1; }, [](struct stat& s) { s.st_ctim.tv_nsec += 1; },
        [](struct stat& s) { s.st_ctim.tv_sec -= 1; },
    };
    for (size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        struct stat changed = st;
        changes[i](changed);
        EXPECT_FALSE(SentUnchanged(sent, sent.target, LedgerFileOf("/a", changed))) << "change " << i;
    }
}
