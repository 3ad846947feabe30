// What the job sends is exactly the file it opened: a file that changes while it is
// being sent never arrives whole, at the real trial server or at a slow peer of
// ours; a path that is not a regular file (a FIFO, a folder, a device) is refused
// before anything is sent, and never opened; the byte counter follows the transfer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "upload/UploadActivity.h"
#include "upload/UploadTestSupport.h"

namespace fs = std::filesystem;

namespace {

using Poco::Net::StreamSocket;

constexpr long long kFileSize = 64LL << 20;
// The peer stops reading after this much; the socket buffers between the job and
// the peer hold far less than the rest of the file, so the job is mid-file then.
constexpr std::size_t kHold = 1 << 20;

// An old file, as most are: any later write moves its modification time.
void MakeOldFile(const std::string& path, long long size)
{
    WriteFile(path, "");
    MakeSparseFile(path, size);
    const timespec times[2] = {{1262304000, 0}, {1262304000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct ChangeCase {
    std::string what;
    std::function<void(const std::string& path)> change;  // empty: the file stays as it is
};

const std::vector<ChangeCase>& Changes()
{
    static const std::vector<ChangeCase> cases = {
        {"unchanged", nullptr},
        {"truncated", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 10LL << 20), 0); }},
        {"grown",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             const std::string more(1 << 20, 'g');
             ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
             ::close(fd);
         }},
        {"rewritten in place",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const std::string text = "rewritten while it was sent";
             ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
             ::close(fd);
         }},
        {"rewritten in place, its modification time set back",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const std::string text = "rewritten while it was sent";
             ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
             const timespec times[2] = {{1262304000, 0}, {1262304000, 0}};
             ASSERT_EQ(::futimens(fd, times), 0);  // as a copy that keeps the times does
             ::close(fd);
         }},
        {"replaced by another file",
         [](const std::string& path) {
             const std::string other = path + ".new";
             MakeOldFile(other, kFileSize);  // same size, same time: only its identity differs
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         }},
    };
    return cases;
}

class UploadIntegrity : public ::testing::Test {
protected:
    // Starts the job on `port`, waits until the peer holds it mid-file, changes the
    // file, lets the peer go on, and returns how the job ended.
    UploadEnd UploadWhileChanging(const ChangeCase& c, const std::string& path, int port,
                                  const std::function<std::size_t()>& peerReceived,
                                  const std::function<void()>& releasePeer)
    {
        UploadJob job;
        job.path = path;
        job.port = port;
        auto activity = StartUpload(job);
        EXPECT_TRUE(WaitFor([&] { return peerReceived() >= kHold; }, std::chrono::seconds(30))) << c.what;
        EXPECT_EQ(activity->BytesTotal(), static_cast<unsigned long long>(kFileSize));
        EXPECT_LT(activity->BytesSent() + kHold, static_cast<unsigned long long>(kFileSize)) << c.what;
        EXPECT_FALSE(activity->isFinished()) << c.what;
        if (c.change)
            c.change(path);
        releasePeer();
        EXPECT_TRUE(WaitFor([&] { return activity->isFinished(); }, std::chrono::seconds(60))) << c.what;
        return {activity->result(), activity->Failure()};
    }

    TempDir m_dir{"brm-integrity"};
};

TEST_F(UploadIntegrity, FileChangedWhileSentNeverArrivesAtTheTrialServer)
{
    for (const auto& c : Changes()) {
        TrialServer::Options options(m_dir / ("root-" + std::to_string(&c - Changes().data())));
        options.accounts = kUploadAccounts;
        TrialServer server(options);
        HeldRelay relay(server.port(), kHold);
        const std::string path = m_dir / "src/upload.bin";
        MakeOldFile(path, kFileSize);
        const std::string digest = Sha256OfFile(path);

        const UploadEnd end = UploadWhileChanging(
            c, path, relay.port(), [&] { return relay.forwarded(); }, [&] { relay.Release(); });
        ASSERT_TRUE(server.WaitForRequests(1)) << c.what;
        if (!c.change) {
            EXPECT_EQ(end.result, "") << c.what;
            EXPECT_EQ(end.failure, JobFailure::None);
            EXPECT_EQ(Sha256OfFile(options.root + "/Photos/upload.bin"), digest);
        } else {
            EXPECT_EQ(end.result, "Error: File changed during upload") << c.what;
            EXPECT_EQ(end.failure, JobFailure::File) << c.what;
            EXPECT_TRUE(FilesBelow(options.root).empty()) << c.what;
            EXPECT_NE(server.lines().at(0).find(" 400 "), std::string::npos) << c.what << ": " << server.lines().at(0);
        }
    }
}

TEST_F(UploadIntegrity, FileChangedWhileSentNeverEndsTheBodyAtASlowPeer)
{
    for (const auto& c : Changes()) {
        // Reads a little, waits, then reads on until the job ends the body or the connection.
        ScriptedPeer peer([](StreamSocket& socket, ScriptedPeer& peer) {
            while (peer.receivedSize() < kHold)
                if (peer.ReadSome(socket) <= 0)
                    return;
            WaitFor([&] { return peer.released(); }, std::chrono::seconds(60));
            if (peer.ReadWholeRequest(socket))
                ScriptedPeer::Answer(socket, 200, "FILE UPLOAD: OK");
        });
        const std::string path = m_dir / "src/upload.bin";
        MakeOldFile(path, kFileSize);
        const std::string content = ReadFile(path);

        const UploadEnd end = UploadWhileChanging(
            c, path, peer.port(), [&] { return peer.receivedSize(); }, [&] { peer.Release(); });
        ASSERT_TRUE(WaitFor([&] { return peer.done(); }, std::chrono::seconds(30))) << c.what;
        const ParsedRequest request = ParseRequest(peer.received());
        if (!c.change) {
            EXPECT_EQ(end.result, "") << c.what;
            ASSERT_TRUE(request.wellFormedChunks);
            ExpectBodyCarries(request, content);
        } else {
            EXPECT_EQ(end.result, "Error: File changed during upload") << c.what;
            EXPECT_EQ(end.failure, JobFailure::File) << c.what;
            // Neither the last chunk nor the closing boundary ever went out.
            EXPECT_FALSE(request.wellFormedChunks) << c.what;
            const std::string type = request.Header("Content-Type");
            const auto open = type.find("boundary=\"") + 10;
            const std::string boundary = type.substr(open, type.find('"', open) - open);
            ASSERT_FALSE(boundary.empty());
            EXPECT_EQ(peer.received().find("--" + boundary + "--"), std::string::npos) << c.what;
        }
    }
}

// A file written just now and rewritten, at the same size, within the same second
// while it is being sent: only the times' fractions of a second tell the two apart.
TEST_F(UploadIntegrity, ASameSizeRewriteWithinTheSecondNeverArrives)
{
    const std::string path = m_dir / "src/fresh.bin";
    const ChangeCase rewrite{"rewritten within the second", [](const std::string& p) {
                                 const int fd = ::open(p.c_str(), O_WRONLY);
                                 ASSERT_GE(fd, 0);
                                 const std::string text = "rewritten within the second";
                                 ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0),
                                           static_cast<ssize_t>(text.size()));
                                 ::close(fd);
                             }};
    int sameSecond = 0;
    // A try whose rewrite fell into the next second proves nothing and is made again.
    for (int attempt = 0; attempt < 10 && sameSecond < 2; ++attempt) {
        const std::string root = m_dir / ("root-" + std::to_string(attempt));
        TrialServer::Options options(root);
        options.accounts = kUploadAccounts;
        TrialServer server(options);
        HeldRelay relay(server.port(), kHold);
        // Written early in a second, so that the rest of the second leaves time to start
        // the upload and rewrite the file.
        ASSERT_TRUE(WaitFor(
            [] {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME, &now);
                return now.tv_nsec < 200 * 1000 * 1000;
            },
            std::chrono::seconds(2), std::chrono::milliseconds(1)));
        fs::remove(path);
        WriteFile(path, "");
        MakeSparseFile(path, kFileSize);
        struct stat written {};
        ASSERT_EQ(::stat(path.c_str(), &written), 0);

        struct stat rewritten {};
        const ChangeCase change{rewrite.what, [&](const std::string& p) {
                                    // Rewritten until the file's time shows it: the clock the
                                    // file system stamps with moves in ticks of a few ms.
                                    WaitFor(
                                        [&] {
                                            rewrite.change(p);
                                            return ::stat(p.c_str(), &rewritten) == 0 &&
                                                   (rewritten.st_mtim.tv_sec != written.st_mtim.tv_sec ||
                                                    rewritten.st_mtim.tv_nsec != written.st_mtim.tv_nsec);
                                        },
                                        std::chrono::seconds(1), std::chrono::milliseconds(1));
                                }};
        const UploadEnd end = UploadWhileChanging(
            change, path, relay.port(), [&] { return relay.forwarded(); }, [&] { relay.Release(); });
        if (rewritten.st_mtim.tv_sec != written.st_mtim.tv_sec || rewritten.st_size != written.st_size ||
            rewritten.st_mtim.tv_nsec == written.st_mtim.tv_nsec)
            continue;
        ++sameSecond;
        EXPECT_EQ(end.result, "Error: File changed during upload") << "attempt " << attempt;
        ASSERT_TRUE(server.WaitForRequests(1));
        EXPECT_TRUE(FilesBelow(root).empty()) << "attempt " << attempt;
    }
    EXPECT_GT(sameSecond, 0) << "no rewrite fell into the second the file was written in";
}

TEST_F(UploadIntegrity, PathsThatAreNotRegularFilesAreRefusedAtOnce)
{
    const std::string fifo = m_dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = m_dir / "folder";
    fs::create_directories(directory);
    const std::string socketPath = m_dir / "socket";
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(unixSocket, 1), 0);
    // A terminal device of our own, which nothing else opens: the far end of a new
    // pseudo-terminal.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string device = ::ptsname(terminal);

    struct Case {
        std::string path, expected;
        bool watched;  // only we use it, so any opening of it is the job's
    };
    const Case cases[] = {
        {fifo, "Error: Not a regular file: a named pipe", true},
        {directory, "Error: Not a regular file: a directory", true},
        {socketPath, "Error: Not a regular file: a socket", false},
        {device, "Error: Not a regular file: a device", true},
        {"/dev/null", "Error: Not a regular file: a device", false},
    };
    for (const auto& c : cases) {
        // Every opening of the path, even one closed again at once, leaves an event.
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        if (c.watched) {
            ASSERT_GE(::inotify_add_watch(opens, c.path.c_str(), IN_OPEN), 0) << c.path;
        }
        ScriptedPeer peer([](StreamSocket& socket, ScriptedPeer& peer) { peer.ReadWholeRequest(socket); });
        UploadJob job;
        job.path = c.path;
        job.port = peer.port();
        // A job that opened the FIFO for reading would wait for a writer for ever.
        const UploadEnd end = RunUploadFully(job, std::chrono::seconds(20));
        EXPECT_EQ(end.result, c.expected) << c.path;
        EXPECT_EQ(end.failure, JobFailure::File) << c.path;
        EXPECT_FALSE(peer.done()) << c.path << ": nothing may have connected";
        char events[4096];
        EXPECT_LE(::read(opens, events, sizeof events), 0) << c.path << " was opened";
        ::close(opens);
    }
    ::close(terminal);
    ::close(unixSocket);
}

TEST_F(UploadIntegrity, ByteCounterClimbsToTheFileSize)
{
    const long long size = 32LL << 20;
    const std::string path = m_dir / "src/counted.bin";
    MakeOldFile(path, size);
    // Reads at a measured pace, so the transfer takes a while.
    ScriptedPeer peer([](StreamSocket& socket, ScriptedPeer& peer) {
        socket.setReceiveBufferSize(64 * 1024);
        if (peer.ReadWholeRequest(socket, std::chrono::milliseconds(1)))
            ScriptedPeer::Answer(socket, 200, "FILE UPLOAD: OK");
    });
    UploadJob job;
    job.path = path;
    job.port = peer.port();
    auto activity = MakeUpload(job);
    EXPECT_EQ(activity->BytesSent(), 0u);
    EXPECT_EQ(activity->BytesTotal(), 0u);
    activity->Start();

    std::vector<unsigned long long> seen;
    const bool finished = WaitFor(
        [&] {
            const unsigned long long sent = activity->BytesSent();
            if (seen.empty() || seen.back() != sent)
                seen.push_back(sent);
            return activity->isFinished();
        },
        std::chrono::seconds(120), std::chrono::milliseconds(1));
    ASSERT_TRUE(finished);
    EXPECT_EQ(activity->result(), "");
    EXPECT_EQ(activity->BytesTotal(), static_cast<unsigned long long>(size));
    EXPECT_EQ(activity->BytesSent(), static_cast<unsigned long long>(size));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    const auto between = std::count_if(seen.begin(), seen.end(), [&](unsigned long long v) {
        return v > 0 && v < static_cast<unsigned long long>(size);
    });
    EXPECT_GE(between, 3) << "the counter should move during the transfer, not only at its end";
}

}  // namespace
