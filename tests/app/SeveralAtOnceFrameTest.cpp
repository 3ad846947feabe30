// Several files at once on the real frame and engine against a peer that holds its
// answers: each running row is drawn and cut off on its own, and the status bar
// counts them all.
#include "app/SchedulerFixture.h"
#include "config/RunSettings.h"

namespace {

std::string S(const wxString& text)
{
    return text.utf8_string();
}

// Stores how many files go at once for one test, and one at a time again after it:
// the store is shared by the suite's tests.
class StoredAtOnce {
public:
    StoredAtOnce(int port, int files) : m_connection(Connection(port))
    {
        TransferSettings transfer;
        transfer.filesAtOnce = files;
        EXPECT_TRUE(SaveSettings(m_connection, transfer, DesktopSettings(), QueueSettings()).ok);
    }
    ~StoredAtOnce() { SaveSettings(m_connection, TransferSettings(), DesktopSettings(), QueueSettings()); }

private:
    static ConnectionSettings Connection(int port)
    {
        ConnectionSettings settings;
        settings.port = port;
        settings.user = "demo";
        settings.password = "pw";
        settings.share = "Demo";
        return settings;
    }
    ConnectionSettings m_connection;
};

}  // namespace

TEST_F(SchedulerFixture, TwoAtOnceEachRowIsCutOffAloneAndTheStatusBarCountsBoth)
{
    HeldPeer peer;
    StoredAtOnce atOnce(peer.port(), 2);
    const std::string a = MakeFile("a.txt", "a"), b = MakeFile("b.txt", "b"), c = MakeFile("c.txt", "c"),
                      d = MakeFile("d.txt", "d");
    for (const std::string& path : {a, b, c, d})
        AddFile(path);
    Command(ID_UPLOAD_NOW);
    Tick();
    ASSERT_TRUE(WaitFor([&] { return peer.requestsSeen() == 2; })) << "both requests held at the peer";
    EXPECT_EQ(S(Status(0)), "Uploading");
    EXPECT_EQ(S(Status(1)), "Uploading");
    EXPECT_EQ(S(Status(2)), "Ready");
    EXPECT_EQ(S(StatusField(0)), "4 File(s) Remaining");
    // A "Ready" row deleted: the counts follow, the two being sent among them.
    Select(3);
    Command(ID_DELETE_ITEM);
    ASSERT_EQ(m_list->GetItemCount(), 3);
    EXPECT_EQ(S(StatusField(0)), "3 File(s) Remaining");

    Select(1);
    Command(ID_DELETE_ITEM);
    EXPECT_EQ(m_list->GetItemCount(), 3) << "the item being uploaded stays";
    ASSERT_TRUE(WaitFor([&] {
        Tick();
        return S(Status(1)) == "Aborted";
    }));
    EXPECT_EQ(LastLog(1), "Canceled file upload: " + b);
    EXPECT_EQ(LastLog(), "Starting File Upload: " + c);
    EXPECT_EQ(S(Status(0)).rfind("Uploading", 0), 0u) << "the other goes on";
    EXPECT_EQ(S(Status(2)), "Uploading");
    EXPECT_EQ(S(StatusField(0)), "2 File(s) Remaining") << "the two being sent";

    peer.Release();
    ASSERT_TRUE(WaitFor([&] {
        Tick();
        return !m_frame->GetTimer()->IsRunning();
    }));
    ASSERT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(S(PathAt(0)), b);
    EXPECT_EQ(S(StatusField(0)), "Upload Completed.");
    EXPECT_EQ(peer.requestsAnswered(), 2) << "a and c";
}
