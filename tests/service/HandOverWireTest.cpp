// The hand-over wire and server, the client a second start uses, and the runtime folder's
// checks, without a display.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "service/HandOverServer.h"
#include "service/HandOverWire.h"
#include "service/RuntimeDir.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using handover::CheckClientMessage;
using handover::Verdict;

namespace {

// Shifts and masks put the lowest byte first whatever the host's own byte order, so 9 becomes 09
// 00 00 00.
std::string Le32(std::uint32_t n)
{
    // The braces build the string from four separate chars, so zero bytes are kept; a C string
    // would end at the first one.
    return {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char((n >> 24) & 0xff)};
}
// The length goes in front and no terminator follows: "item" becomes 04 00 00 00 and its four
// letters, 8 bytes. Zero bytes inside the text are counted like others.
std::string Text(const std::string& s)
{
    return Le32(static_cast<std::uint32_t>(s.size())) + s;
}

struct WireCase {
    const char* name;
    std::string bytes;
    bool connected;
    Verdict verdict;
    size_t length;  // when Complete
};

TEST(HandOverWire, MessagesAreWholeCutOrRefused)
{
    // One code byte, four length bytes and eight letters make 13, so the cut at 3 falls inside the
    // length and the cut at 7 leaves two letters of the topic.
    const std::string connect = "\x0a" + Text("Tarnwick");
    const std::string request = "\x02" + Text("/home/u/a.txt") + "\x01";
    // Two texts with a single byte between them: 1 + 8 + 1 + 8 = 18 bytes.
    const std::string poke = "\x03" + Text("item") + "\x01" + Text("data");
    const std::string execute = std::string("\x01\x01", 2) + Text(std::string(4096, 'e'));
    // Several rows send a length with no text behind it. At the limit the verdict is Incomplete,
    // for the text is still awaited; one above it is Invalid at once, so a refusal must not wait
    // for bytes. The 0xffffffff rows also catch a sum that wraps: five header bytes added in 32
    // bits would give 4.
    const WireCase cases[] = {
        {"nothing yet", "", false, Verdict::Incomplete, 0},
        {"connect", connect, false, Verdict::Complete, connect.size()},
        {"connect and more", connect + "\x02", false, Verdict::Complete, connect.size()},
        {"connect cut in its length", connect.substr(0, 3), false, Verdict::Incomplete, 0},
        {"connect cut in its topic", connect.substr(0, 7), false, Verdict::Incomplete, 0},
        {"request before connect", request, false, Verdict::Invalid, 0},
        {"second connect", connect, true, Verdict::Invalid, 0},
        {"request", request, true, Verdict::Complete, request.size()},
        {"request without its format", request.substr(0, request.size() - 1), true, Verdict::Incomplete, 0},
        {"empty item", "\x02" + Le32(0) + "\x01", true, Verdict::Complete, 6},
        {"item holding a zero byte", "\x02" + Text(std::string("/a\0b", 4)) + "\x01", true, Verdict::Invalid, 0},
        {"item ending in a zero byte", "\x02" + Text(std::string("/a\0", 3)) + "\x01", true, Verdict::Invalid, 0},
        {"item of the largest length", "\x02" + Le32(handover::kMaxText), true, Verdict::Incomplete, 0},
        {"item beyond it", "\x02" + Le32(handover::kMaxText + 1), true, Verdict::Invalid, 0},
        {"item of 4 GiB", "\x02" + Le32(0xffffffffu), true, Verdict::Invalid, 0},
        {"execute filling the buffer", execute, true, Verdict::Complete, execute.size()},
        {"execute beyond it", std::string("\x01\x01", 2) + Le32(handover::kMaxData + 1), true, Verdict::Invalid, 0},
        {"poke", poke, true, Verdict::Complete, poke.size()},
        {"poke of 4 GiB", "\x03" + Text("item") + "\x01" + Le32(0xffffffffu), true, Verdict::Invalid, 0},
        {"advise start", "\x04" + Text("item"), true, Verdict::Complete, 9},
        {"advise stop", "\x07" + Text("item"), true, Verdict::Complete, 9},
        {"disconnect", "\x0b", true, Verdict::Complete, 1},
        {"a reply code from a client", "\x08", true, Verdict::Invalid, 0},
        {"unknown code", "\x63", true, Verdict::Invalid, 0},
        {"zero code", std::string(1, '\0'), true, Verdict::Invalid, 0},
    };
    for (const WireCase& c : cases) {
        // The size is passed along because messages hold zero bytes, in their lengths if nowhere
        // else, and cannot be measured as C strings.
        const handover::MessageCheck check = CheckClientMessage(c.bytes.data(), c.bytes.size(), c.connected);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        if (c.verdict == Verdict::Complete) {
            EXPECT_EQ(check.length, c.length) << c.name;
        }
    }
}

TEST(HandOverWire, ThePokeForTheWindowCarriesItsTokenWithAZeroByte)
{
    // The 20 counts the 19 letters and the zero byte, which a string built from the bare literal
    // would drop. The two long rows sit on either side of the limit: kMaxData - 1 letters and the
    // zero fill it exactly, one letter more no longer fits.
    const std::pair<std::string, std::string> cases[] = {
        {"brm-launcher_TIME42", std::string("brm-launcher_TIME42\0", 20)},
        {"", std::string(1, '\0')},
        {std::string(handover::kMaxData - 1, 't'), std::string(handover::kMaxData - 1, 't') + '\0'},
        // More than a poke carries: none at all, so that the poke is not refused.
        {std::string(handover::kMaxData, 't'), std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        const std::string message = handover::ActivationMessage(c.first);
        EXPECT_EQ(message, "\x03" + Text("activation") + "\x01" + Text(c.second)) << c.first.size();
        // The message built is fed to the check the server side's messages must pass, as from a
        // connected client; a length equal to the whole message shows that no byte is left over.
        const handover::MessageCheck check = CheckClientMessage(message.data(), message.size(), true);
        EXPECT_EQ(check.verdict, Verdict::Complete) << c.first.size();
        EXPECT_EQ(check.length, message.size()) << c.first.size();
    }
}

TEST(HandOverWire, AnEmptyItemOrOneLongerThanAnyPathIsRefused)
{
    using handover::ItemProblem;
    // The slash counts too: 1 + 4094 = 4095 bytes pass and 4096 are refused, as Linux's PATH_MAX
    // of 4096 includes the terminating zero.
    const std::pair<std::string, ItemProblem> cases[] = {
        {"", ItemProblem::Empty},
        {"a", ItemProblem::None},
        {"/" + std::string(4094, 'p'), ItemProblem::None},
        {"/" + std::string(4095, 'p'), ItemProblem::TooLong},
        {std::string(1 << 20, 'p'), ItemProblem::TooLong},
    };
    for (const auto& c : cases)
        EXPECT_EQ(handover::CheckItem(c.first), c.second) << c.first.size() << " bytes";
}

TEST(HandOverSocket, OnlyAnOldSocketMakesRoomForANewOne)
{
    TempDir dir("brm-ho-clear");
    const std::string path = dir / "Brindlemoor-4242";
    std::string why;
    // Nothing there.
    EXPECT_TRUE(ClearForSocket(path, why)) << why;
    // A socket left by a crash goes.
    {
        // Binding creates the socket's file and closing the descriptor does not remove it, which
        // leaves just what a crashed process would.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is never copied to, so the path stays
        // terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    EXPECT_TRUE(ClearForSocket(path, why)) << why;
    // The status is taken without following links, so even a dangling link left here would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    // Anything else is the user's and stays as it is.
    enum class Kind { File, Folder, LinkToFile, DanglingLink };
    for (Kind kind : {Kind::File, Kind::Folder, Kind::LinkToFile, Kind::DanglingLink}) {
        const int name = static_cast<int>(kind);
        // Clears the link's target from an earlier round; when there is none, remove_all does
        // nothing.
        fs::remove_all(dir / "x");
        switch (kind) {
        case Kind::File: WriteFile(path, "the user's notes"); break;
        case Kind::Folder: fs::create_directory(path); break;
        case Kind::LinkToFile:
            WriteFile(dir / "x", "the user's notes");
            fs::create_symlink(dir / "x", path);
            break;
        case Kind::DanglingLink: fs::create_symlink(dir / "nowhere", path); break;
        }
        // Emptied first, or a reason left from the round before would satisfy the check that one
        // is given.
        why.clear();
        EXPECT_FALSE(ClearForSocket(path, why)) << name;
        EXPECT_NE(why, "") << name;
        // A plain exists() follows links and would report the dangling one as missing even when it
        // was left alone.
        ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << name;
        if (kind == Kind::File) {
            EXPECT_EQ(ReadFile(path), "the user's notes");
        }
        // Removes a link itself and not what it points to, and frees the path for the next kind
        // and for the server check after the loop.
        fs::remove_all(path);
    }
    // The server itself does the same: a file in its place is kept and no socket made.
    WriteFile(path, "the user's notes");
    struct : HandOverSink {
        void Deliver(HandOverBatch) override {}
    } sink;
    BRMHandOverServer server(path, sink);
    why.clear();
    EXPECT_FALSE(server.Start(why));
    EXPECT_NE(why, "");
    EXPECT_EQ(ReadFile(path), "the user's notes");
}

TEST(RuntimeDir, ASessionFolderTooDeepForTheSocketIsPassedOver)
{
    const uid_t me = ::geteuid();
    TempDir tmp("brm-rt-tmp"), session("brm-rt-session");
    const std::string name = "Brindlemoor-4242";
    // Exactly deep enough, and one byte deeper.
    const std::string base = session.path() + "/";
    // Keeps the subtraction below from wrapping round and leaves at least two letters for the
    // folder's name.
    ASSERT_LT(base.size() + 2, kLongestSocketPath - name.size());
    // The 1 is the separator before the socket's name. Were the limit 107 and the base 30 bytes,
    // the 16-byte name would leave 107 - 1 - 16 - 30 = 60 letters: 90 for the folder, and 90 + 1 +
    // 16 = 107 in all.
    const std::string fits = base + std::string(kLongestSocketPath - 1 - name.size() - base.size(), 'd');
    const std::string deeper = fits + "e";
    for (const std::string& dir : {fits, deeper}) {
        fs::create_directory(dir);
        // Both folders are made private, so that depth is the only ground on which one can be
        // passed over.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    EXPECT_EQ((fits + "/" + name).size(), kLongestSocketPath);
    EXPECT_EQ(RuntimeDirFor(fits.c_str(), tmp.path(), me, name.size()), fits);
    EXPECT_EQ(RuntimeDirFor(deeper.c_str(), tmp.path(), me, name.size()), FallbackRuntimeDir(tmp.path(), me));
    // Without a name length the same deep folder is accepted: the limit applies only when the
    // caller says how long the socket's name is.
    EXPECT_EQ(RuntimeDirFor(deeper.c_str(), tmp.path(), me), deeper);
}

TEST(RuntimeDir, SessionFolderFirstElseAPrivateOneUnderTheTemporaryFolder)
{
    const uid_t me = ::geteuid();
    TempDir session("brm-rt-session"), tmp("brm-rt-tmp");
    fs::permissions(session.path(), fs::perms::owner_all, fs::perm_options::replace);
    const std::string fallback = tmp / ("brmclient-" + std::to_string(me));

    EXPECT_EQ(RuntimeDirFor(session.path().c_str(), tmp.path(), me), session.path());
    EXPECT_FALSE(fs::exists(fallback)) << "made although the session's folder was good";

    // A session folder others may enter is passed over; so is one that is missing,
    // relative or empty.
    fs::permissions(session.path(), fs::perms::group_exec, fs::perm_options::add);
    // Group search permission alone, mode 0710, is enough to lose the first one. The cast gives
    // the null the same type as the others, which the braced list needs.
    for (const char* xdg : {session.path().c_str(), "/nonexistent/run", "run", "", static_cast<const char*>(nullptr)}) {
        // Removed each round, so that each unusable value has to make the folder anew.
        fs::remove_all(fallback);
        EXPECT_EQ(RuntimeDirFor(xdg, tmp.path(), me), fallback) << (xdg ? xdg : "(unset)");
        struct stat st;
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Found again on the next start, and with a trailing separator on the temporary folder.
    EXPECT_EQ(RuntimeDirFor(nullptr, tmp.path() + "/", me), fallback);
    // An empty result means that no folder can be used; a relative temporary folder is not
    // resolved against the working directory.
    EXPECT_EQ(RuntimeDirFor(nullptr, "relative/tmp", me), "");
}

TEST(RuntimeDir, APlantedFallbackIsNotUsed)
{
    enum class Planted { Link, File, OpenToOthers, OtherOwner };
    // Each round spoils one property of the fallback and keeps the others good, so a refusal can
    // be put down to that property.
    for (Planted planted : {Planted::Link, Planted::File, Planted::OpenToOthers, Planted::OtherOwner}) {
        // Another user's folder, as any user: the folder is ours, and the decision is
        // asked for a user it does not belong to.
        const uid_t me = planted == Planted::OtherOwner ? ::geteuid() + 1 : ::geteuid();
        TempDir tmp("brm-rt-tmp"), target("brm-rt-target");
        // The link's target is itself private and ours, so a check that followed the link would
        // wrongly accept it.
        fs::permissions(target.path(), fs::perms::owner_all, fs::perm_options::replace);
        const std::string fallback = tmp / ("brmclient-" + std::to_string(me));
        switch (planted) {
        case Planted::Link: fs::create_directory_symlink(target.path(), fallback); break;
        case Planted::File: WriteFile(fallback, ""); break;
        case Planted::OpenToOthers:
            fs::create_directory(fallback);
            // Set after creation because the umask would trim the mode given to a new folder.
            fs::permissions(fallback, fs::perms::all, fs::perm_options::replace);
            break;
        case Planted::OtherOwner:
            fs::create_directory(fallback);
            fs::permissions(fallback, fs::perms::owner_all, fs::perm_options::replace);
            break;
        }
        EXPECT_EQ(RuntimeDirFor(nullptr, tmp.path(), me), "") << static_cast<int>(planted);
        EXPECT_FALSE(IsPrivateDir(fallback, me)) << static_cast<int>(planted);
        // Left as it was found.
        EXPECT_TRUE(fs::exists(fs::symlink_status(fallback))) << static_cast<int>(planted);
    }
}

}  // namespace
