// The log file on disk: it starts afresh past its size keeping the newest files, every
// file is its owner's alone whatever the umask, and a file system that refuses writes
// rotates and deletes nothing.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "service/LogFileWriter.h"
#include "service/RotatingLogFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void Log(RotatingLogFile& file, const std::string& text)
{
    file.log(Poco::Message("brmclient", text, Poco::Message::PRIO_INFORMATION));
}

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Sets a process's umask for the life of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// Passes each message on and counts the lines it held, tried whether or not they
// could be written.
class CountingChannel : public Poco::Channel {
public:
    explicit CountingChannel(Poco::AutoPtr<Poco::Channel> out) : m_out(std::move(out)) {}
    void log(const Poco::Message& msg) override
    {
        const std::string& text = msg.getText();
        m_tried += 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        m_out->log(msg);
    }
    int Tried() const { return m_tried; }

private:
    Poco::AutoPtr<Poco::Channel> m_out;
    std::atomic<int> m_tried{0};
};

// Limits the size of every file this process writes (as `ulimit -f` does) for the
// life of the object; a write beyond it fails with EFBIG, as on a full disk, instead
// of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_ok = bytes <= m_old.rlim_max && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        Lift();
        std::signal(SIGXFSZ, m_oldSignal);
    }
    bool Ok() const { return m_ok; }
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = nullptr;
    bool m_ok = false;
};

}  // namespace

TEST(RotatingLogFile, StartsAfreshPastItsSizeKeepingTheNewestFilesAllPrivateWhateverTheUmask)
{
    TempDir dir("brm-logfile");
    const std::string path = dir / "upload.log";
    const Umask open(0);
    Poco::AutoPtr<RotatingLogFile> file(new RotatingLogFile(path, 20, 3));
    // Each line of 10 bytes and its line end: every second one fills a file.
    for (int i = 0; i < 12; ++i)
        Log(*file, "line " + std::string(i < 10 ? "000" : "00") + std::to_string(i));
    Log(*file, "line 0012");
    EXPECT_EQ(ReadFile(path), "line 0012\n");
    EXPECT_EQ(ReadFile(path + ".0"), "line 0010\nline 0011\n");
    EXPECT_EQ(ReadFile(path + ".1"), "line 0008\nline 0009\n");
    EXPECT_EQ(ReadFile(path + ".2"), "line 0006\nline 0007\n");
    EXPECT_FALSE(fs::exists(path + ".3"));
    for (const std::string& name : {path, path + ".0", path + ".1", path + ".2"})
        EXPECT_EQ(ModeOf(name), 0600u) << name;
}

TEST(RotatingLogFile, AFileOfOthersModeIsMadePrivateAndALinkInItsPlaceIsNotFollowed)
{
    TempDir dir("brm-logfile");
    const std::string path = dir / "upload.log";
    WriteFile(path, "history\n");
    fs::permissions(path, fs::perms::all, fs::perm_options::replace);
    Poco::AutoPtr<RotatingLogFile> file(new RotatingLogFile(path, 1 << 20, 5));
    Log(*file, "new");
    EXPECT_EQ(ReadFile(path), "history\nnew\n");
    EXPECT_EQ(ModeOf(path), 0600u);

    const std::string other = dir / "elsewhere";
    WriteFile(other, "theirs\n");
    fs::create_symlink(other, dir / "linked.log");
    Poco::AutoPtr<RotatingLogFile> linked(new RotatingLogFile(dir / "linked.log", 1 << 20, 5));
    EXPECT_THROW(Log(*linked, "new"), Poco::FileException);
    EXPECT_EQ(ReadFile(other), "theirs\n");
}

TEST(RotatingLogFile, AFullFileSystemRotatesAndDeletesNothingAndTheWriterSaysSoOnce)
{
    TempDir dir("brm-logfile");
    const std::string path = dir / "upload.log";
    // A day's history in the file and five older files, as a user has them.
    const std::string history(3000, 'h');
    WriteFile(path, history + "\n");
    for (int i = 0; i < 5; ++i)
        WriteFile(path + "." + std::to_string(i), "older " + std::to_string(i) + "\n");

    std::mutex mutex;
    std::vector<std::string> told;
    const auto toldSoFar = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return told;
    };
    // Files may grow to 3,100 bytes: the history and a line or two more. The file
    // would start afresh at 3,200 bytes.
    FileSizeLimit limit(3100);
    if (!limit.Ok())
        GTEST_SKIP() << "the hard limit on file sizes is below 3,100 bytes";
    Poco::AutoPtr<CountingChannel> file(new CountingChannel(new RotatingLogFile(path, 3200, 5)));
    LogFileWriter writer(file, 1ms, [&](const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(why);
    });
    // Lines of 60 bytes with their date: the second one no longer fits.
    const std::string line(48, 'x');
    writer.Add(line);
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(path) > history.size() + 1; }, 10s));
    for (int i = 0; i < 10; ++i)
        writer.Add(line + std::to_string(i));
    ASSERT_TRUE(WaitFor([&] { return toldSoFar().size() == 1; }, 10s));
    // More that fail, one batch after another: still one word about it.
    for (int i = 0; i < 10; ++i) {
        writer.Add(line + "-" + std::to_string(i));
        const std::string lastLine = line + "+" + std::to_string(i);
        writer.Add(lastLine);
    }
    ASSERT_TRUE(WaitFor([&] { return file->Tried() == 31; }, 10s)) << file->Tried();
    // Room again: the next line is written.
    limit.Lift();
    writer.Add("kept again");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(path).find("kept again\n") != std::string::npos; }, 10s));
    EXPECT_TRUE(WaitFor([&] { return toldSoFar().size() == 2; }, 10s));
    EXPECT_EQ(toldSoFar(), (std::vector<std::string>{"File too large", ""}));

    // What the file held is all there, with whole lines only, and no older file went.
    const std::string text = ReadFile(path);
    ASSERT_EQ(text.size(), history.size() + 1 + (11 + line.size() + 1) + (11 + 11)) << text.substr(history.size());
    EXPECT_EQ(text.substr(0, history.size() + 1), history + "\n");
    EXPECT_EQ(text.substr(history.size() + 1 + 11, line.size() + 1), line + "\n");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadFile(path + "." + std::to_string(i)), "older " + std::to_string(i) + "\n") << i;
    EXPECT_FALSE(fs::exists(path + ".5"));
}
