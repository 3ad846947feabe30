// The gate's reading of the toolkit channel's framing and the runtime folder's
// checks, without a display.
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/HandOverWire.h"
#include "service/RuntimeDir.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using handover::CheckClientMessage;
using handover::Verdict;

namespace {

std::string Le32(std::uint32_t n)
{
    return {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char((n >> 24) & 0xff)};
}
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
    const std::string connect = "\x0a" + Text("Tarnwick");
    const std::string request = "\x02" + Text("/home/u/a.txt") + "\x01";
    const std::string poke = "\x03" + Text("item") + "\x01" + Text("data");
    const std::string execute = std::string("\x01\x01", 2) + Text(std::string(4096, 'e'));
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
        const handover::MessageCheck check = CheckClientMessage(c.bytes.data(), c.bytes.size(), c.connected);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        if (c.verdict == Verdict::Complete) {
            EXPECT_EQ(check.length, c.length) << c.name;
        }
    }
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
    for (const char* xdg : {session.path().c_str(), "/nonexistent/run", "run", "", static_cast<const char*>(nullptr)}) {
        fs::remove_all(fallback);
        EXPECT_EQ(RuntimeDirFor(xdg, tmp.path(), me), fallback) << (xdg ? xdg : "(unset)");
        struct stat st;
        ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Found again on the next start, and with a trailing separator on the temporary folder.
    EXPECT_EQ(RuntimeDirFor(nullptr, tmp.path() + "/", me), fallback);
    EXPECT_EQ(RuntimeDirFor(nullptr, "relative/tmp", me), "");
}

TEST(RuntimeDir, APlantedFallbackIsNotUsed)
{
    const uid_t me = ::geteuid();
    enum class Planted { Link, File, OpenToOthers, OtherOwner };
    for (Planted planted : {Planted::Link, Planted::File, Planted::OpenToOthers, Planted::OtherOwner}) {
        if (planted == Planted::OtherOwner && me != 0)
            continue;
        TempDir tmp("brm-rt-tmp"), target("brm-rt-target");
        fs::permissions(target.path(), fs::perms::owner_all, fs::perm_options::replace);
        const std::string fallback = tmp / ("brmclient-" + std::to_string(me));
        switch (planted) {
        case Planted::Link: fs::create_directory_symlink(target.path(), fallback); break;
        case Planted::File: WriteFile(fallback, ""); break;
        case Planted::OpenToOthers:
            fs::create_directory(fallback);
            fs::permissions(fallback, fs::perms::all, fs::perm_options::replace);
            break;
        case Planted::OtherOwner:
            fs::create_directory(fallback);
            fs::permissions(fallback, fs::perms::owner_all, fs::perm_options::replace);
            ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
            break;
        }
        EXPECT_EQ(RuntimeDirFor(nullptr, tmp.path(), me), "") << static_cast<int>(planted);
        EXPECT_FALSE(IsPrivateDir(fallback, me)) << static_cast<int>(planted);
        // Left as it was found.
        EXPECT_TRUE(fs::exists(fs::symlink_status(fallback))) << static_cast<int>(planted);
    }
}

}  // namespace
