// The settings save while the disk fails under it: each file operation of a save in
// the settings folder (making the new file beside the old, writing, syncing, closing,
// renaming it into place) fails in turn, with EIO and with ENOSPC. Each time the old
// file stays whole and readable, password included, the save says why it failed,
// nothing is left beside the file, and the next save works. (The password's key file
// is made once, by the first save; a key that cannot be read is the password tests'.)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "config/ConfigTestSupport.h"
#include "config/ConnectionSettings.h"
#include "config/RunSettings.h"
#include "support/FailingIo.h"

namespace {

ConnectionSettings Connection(const char* host, const char* password)
{
    ConnectionSettings s;
    s.host = host;
    s.port = 8443;
    s.commMode = 1;
    s.user = "zoe";
    s.password = password;
    s.share = "docs";
    return s;
}

SaveResult Save(const ConnectionSettings& connection, int filesAtOnce)
{
    TransferSettings transfer;
    transfer.filesAtOnce = filesAtOnce;
    return SaveSettings(connection, transfer, DesktopSettings(), QueueSettings());
}

// A store with settings saved once (the key file made with them); the attempt is the
// next save, with other values.
struct SaveAttempt {
    ScopedStore store;
    std::string saved;
    SaveResult result;

    SaveAttempt()
    {
        if (!Save(Connection("old.example.org", "old secret"), 2).ok)
            throw std::runtime_error("the first save failed");
        saved = ReadFile(store.ConfigFile());
    }
    std::string folder() const { return store.ConfigDir(); }
    void Run() { result = Save(Connection("new.example.org", "new secret"), 5); }
};

}  // namespace

TEST(FailingSave, EachFileOperationOfASaveFailingKeepsTheOldFileAndTheNextSaveWorks)
{
    using failio::Op;
    failio::Counts counts;
    {
        SaveAttempt attempt;
        failio::Watch(attempt.folder());
        attempt.Run();
        counts = failio::Counted();
        failio::Unwatch();
        ASSERT_TRUE(attempt.result.ok) << attempt.result.reason;
        for (Op op : {Op::Open, Op::Write, Op::Sync, Op::Rename, Op::Close})
            EXPECT_GT(counts[static_cast<size_t>(op)], 0) << "a save makes no " << failio::NameOf(op);
        std::printf("a save's operations:%s\n", failio::Summary(counts).c_str());
    }

    for (const failio::Fault& fault : failio::FaultsFor(counts, {EIO, ENOSPC})) {
        SCOPED_TRACE(failio::Describe(fault));
        SaveAttempt attempt;
        failio::Watch(attempt.folder());
        failio::Arm(fault);
        attempt.Run();
        ASSERT_TRUE(failio::Fired());
        failio::Unwatch();

        ScopedStore::Reopen();
        const ConnectionSettings kept = LoadConnectionSettings();
        if (attempt.result.ok) {
            // An operation whose failure changes nothing (closing the file only looked
            // at): saved, and said so.
            EXPECT_EQ(kept.host, "new.example.org");
            EXPECT_EQ(kept.password, "new secret");
        } else {
            // Told, with the system's reason; the old file whole, nothing beside it,
            // and what it holds still opens.
            EXPECT_NE(attempt.result.reason.utf8_string().find(std::strerror(fault.error)), std::string::npos)
                << attempt.result.reason;
            EXPECT_EQ(attempt.result.path, SettingsFilePath());
            EXPECT_EQ(ReadFile(attempt.store.ConfigFile()), attempt.saved);
            EXPECT_EQ(kept.host, "old.example.org");
            EXPECT_EQ(kept.password, "old secret");
            EXPECT_EQ(LoadTransferSettings().filesAtOnce, 2);
        }
        EXPECT_EQ(FilesBelow(attempt.store.ConfigDir()), std::vector<std::string>{"Brindlemoor.conf"});

        // The next save works, and what it saved is read back.
        const SaveResult again = Save(Connection("new.example.org", "new secret"), 5);
        EXPECT_TRUE(again.ok) << again.reason;
        ScopedStore::Reopen();
        const ConnectionSettings now = LoadConnectionSettings();
        EXPECT_EQ(now.host, "new.example.org");
        EXPECT_EQ(now.password, "new secret");
        EXPECT_EQ(LoadTransferSettings().filesAtOnce, 5);
    }
}
