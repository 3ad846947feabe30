// The kept upload list joined to the real frame: turned on it writes the list at once
// and follows every change, turned off it removes the database; at start the rows come
// back in their order and states, and a database that cannot be used gets one line.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>

#include "SchedulerFixture.h"
#include "app/KeptList.h"
#include "core/NarrowText.h"
#include "service/QueueStore.h"
#include "support/DatabaseCopy.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class KeptListTest : public OwnStateFixture {
protected:
    void TearDown() override
    {
        m_kept.reset();
        OwnStateFixture::TearDown();
    }

    // The rows in the database as they stand on the disk, top first, as "name state
    // directory-part".
    std::vector<std::string> Stored() const
    {
        std::vector<std::string> rows;
        const DatabaseCopy copy(KeptList::DatabasePath());
        sqlite3_stmt* stmt = nullptr;
        if (!copy.db() ||
            sqlite3_prepare_v2(copy.db(), "SELECT path, state, dirpart FROM rows ORDER BY ord", -1, &stmt, nullptr) !=
                SQLITE_OK) {
            sqlite3_finalize(stmt);
            return {"(no database)"};
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const std::string path(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                                   static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
            rows.push_back(path.substr(path.rfind('/') + 1) + " " + std::to_string(sqlite3_column_int(stmt, 1)) + " " +
                           reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    // A number the database answers, -1 when it cannot.
    long long Count(const char* sql) const { return DatabaseCopy(KeptList::DatabasePath()).Number(sql); }
    bool StoredBecomes(const std::vector<std::string>& want)
    {
        return WaitFor([&] { return Stored() == want; }, 5s);
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> rows;
        for (long row = 0; row < m_list->RowCount(); ++row)
            rows.push_back(PathAt(row).AfterLast('/').ToStdString() + " " + Status(row).ToStdString());
        return rows;
    }

    // As start-up joins it: to the frame's list and log.
    std::unique_ptr<KeptList> MakeKept() const
    {
        return std::make_unique<KeptList>(m_frame->Uploads(), m_frame->GetActivityLog(), *m_frame);
    }

    std::unique_ptr<KeptList> m_kept;
};

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The codes a state is kept as, fixed for good: the lists saved before were written
// with them, and 6 by builds that kept a row showing its progress as a state of its
// own. They are the table's, not the enum's: reordering the states changes none.
TEST(KeptStateCodes, EachStateKeepsItsCodeAndEveryCodeEverStoredIsRead)
{
    const struct {
        ItemState state;
        int code;
    } codes[] = {{ItemState::Ready, 0},    {ItemState::Error, 1},  {ItemState::Uploading, 2},
                 {ItemState::Uploaded, 3}, {ItemState::Failed, 4}, {ItemState::Aborted, 5}};
    for (const auto& c : codes) {
        EXPECT_EQ(KeptStateCode(c.state), c.code) << StateWord(c.state);
        ItemState read = ItemState::Error;
        ASSERT_TRUE(KeptStateOf(c.code, &read)) << c.code;
        EXPECT_EQ(read, c.state) << c.code;
    }
    ItemState read = ItemState::Ready;
    ASSERT_TRUE(KeptStateOf(6, &read));
    EXPECT_EQ(read, ItemState::Uploading);
    for (const int none : {-1, 7, 1000})
        EXPECT_FALSE(KeptStateOf(none, &read)) << none;
}

TEST_F(KeptListTest, TurnedOnItWritesTheListAtOnceAndFollowsEveryChangeTurnedOffItIsRemoved)
{
    for (const char* name : {"a", "b", "c"})
        AddFile(MakeFile(name, name));
    m_list->AddPath(wxString::FromUTF8(*m_files / "missing"));
    m_kept = MakeKept();
    m_kept->SetKeeping(true);
    const std::string path = KeptList::DatabasePath();
    EXPECT_EQ(path, m_state->path() + "/Brindlemoor/queue.sqlite");
    ASSERT_TRUE(StoredBecomes({"a 0 /", "b 0 /", "c 0 /", "missing 1 /"})) << ::testing::PrintToString(Stored());

    Select(0);
    Command(ID_MOVE_DOWN);
    SetState(0, ItemState::Failed);
    // A row being sent is kept as "Uploading", whatever its progress shows.
    m_frame->Uploads().Queue().SetProgress(2, "Uploading..  42%");
    AddFile(MakeFile("d", "d"));
    m_list->RemoveItem(3);
    ASSERT_TRUE(StoredBecomes({"b 4 /", "a 0 /", "c 2 /", "d 0 /"})) << ::testing::PrintToString(Stored());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    m_kept->SetKeeping(false);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(Exists(path + suffix)) << suffix;
    // Changes after that go nowhere, and nothing comes back.
    AddFile(MakeFile("e", "e"));
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(m_list->RowCount(), 5);
}

TEST_F(KeptListTest, RowsComeBackInOrderInTheirStatesUploadedOnesNever)
{
    const std::string a = MakeFile("a", "a"), b = MakeFile("b", "bb"), c = MakeFile("c", "c"), d = MakeFile("d", "d");
    {
        QueueStore::Problem problem;
        std::unique_ptr<QueueStore> store = QueueStore::Open(KeptList::DatabasePath(), 10ms, &problem);
        ASSERT_TRUE(store) << problem.reason;
        const struct {
            std::string path;
            int state;
        } rows[] = {{d, 4}, {b, 2}, {c, 3}, {a, 0}, {*m_files / "gone", 1}, {d, 0}, {b, 6}};
        std::uint64_t id = 10;
        for (const auto& r : rows) {
            KeptRow row;
            row.id = id;
            row.path = r.path;
            row.dirPart = "kept/";
            row.state = r.state;
            store->Added(row, id == 10 ? 0 : id - 1, 0);
            ++id;
        }
    }
    m_kept = MakeKept();
    m_kept->Restore();
    // "Uploading" comes back "Ready"; the uploaded row and the second listing of a
    // path do not come back.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"d Failed", "b Ready", "a Ready", "gone Error"}));
    EXPECT_EQ(m_list->GetCellText(0, COL_DIRPART), "kept/");
    EXPECT_EQ(LastLog(), "4 file(s) of the kept upload list are back in the list.");
    // Paths given afterwards join below them, once.
    m_list->AddPath(wxString::FromUTF8(b));
    AddFile(MakeFile("e", "e"));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"d Failed", "b Ready", "a Ready", "gone Error", "e Ready"}));
    ASSERT_TRUE(StoredBecomes({"d 4 kept/", "b 2 kept/", "a 0 kept/", "gone 1 kept/", "e 0 /"}))
        << ::testing::PrintToString(Stored());
    // Sizes follow while the window is idle, for the run's figures.
    EXPECT_TRUE(WaitFor([&] { return m_list->Queue().ReadyBytes() == 4u; }, 5s)) << m_list->Queue().ReadyBytes();
}

// tests/app/data/kept-list-earlier.sqlite is a list as an earlier build wrote it, file
// and all: one row in each state, one whose Status was a transfer's progress, and a
// row of a walked tree with its origin and no size yet. It comes back as it was.
TEST_F(KeptListTest, AListAnEarlierBuildKeptComesBackAsItWas)
{
    const std::string path = KeptList::DatabasePath();
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(SourceDir() + "/tests/app/data/kept-list-earlier.sqlite", path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    m_kept = MakeKept();
    m_kept->Restore();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"ready Ready", "error Error", "uploading Ready", "failed Failed",
                                                  "aborted Aborted", "sending Ready", "in-tree.txt Ready"}));
    EXPECT_EQ(LastLog(), "7 file(s) of the kept upload list are back in the list.");
    EXPECT_EQ(PathAt(0), "/kept-fixture/ready");
    EXPECT_EQ(m_list->GetCellText(6, COL_DIRPART), "tree/sub/");
    const WalkOriginRef origin = m_list->Queue().OriginAt(6);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->listed, "/tmp/brm-sched-files-SwZsWS/tree/");
    EXPECT_FALSE(m_list->Queue().SizeKnown(6));
    // Of the file, only the uploaded row goes: the others keep their codes until they
    // change.
    ASSERT_TRUE(StoredBecomes({"ready 0 /", "error 1 /", "uploading 2 /", "failed 4 /", "aborted 5 /", "sending 6 /",
                               "in-tree.txt 0 tree/sub/"}))
        << ::testing::PrintToString(Stored());
}

TEST_F(KeptListTest, ADatabaseThatCannotBeReadGetsOneLineAndAnEmptyList)
{
    const struct {
        const char* what;
        const char* bytes;  // null: a folder
        const char* reason;
    } cases[] = {
        {"not a database", "these are not the droids", "It is not a database"},
        {"a folder in its place", nullptr, "It is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = KeptList::DatabasePath();
        if (c.bytes)
            WriteFile(path, std::string(4096, c.bytes[0]) + c.bytes);
        else
            WriteFile(path + "/inside", "x");
        const size_t before = LogMessages().size();
        const std::unique_ptr<KeptList> kept = MakeKept();
        kept->Restore();
        ASSERT_EQ(LogMessages().size(), before + 1);
        char today[16];
        const std::time_t now = std::time(nullptr);
        std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
        const std::string moved = path + ".unreadable-" + today;
        EXPECT_EQ(LastLog(), "Unable to read the kept upload list " + path + ". Reason: " + c.reason +
                                 ". It was moved aside as " + (c.bytes ? moved : moved + "-2") +
                                 "; the list starts empty and is not kept during this run.");
        EXPECT_EQ(m_list->RowCount(), 0);
        // The list works as ever, without the database.
        AddFile(MakeFile("x", "x"));
        EXPECT_EQ(m_list->RowCount(), 1);
        EXPECT_FALSE(Exists(path));
        m_list->DeleteAllItems();
    }
}

// A row moved keeps its place across a restart: to the top, where it takes a number
// below the first row's, and to the bottom, past the last row's.
TEST_F(KeptListTest, ARowMovedToTheTopOrTheBottomComesBackThere)
{
    for (const char* name : {"a", "b", "c"})
        AddFile(MakeFile(name, name));
    m_kept = MakeKept();
    m_kept->SetKeeping(true);
    Select(2);
    Command(ID_MOVE_UP);
    Command(ID_MOVE_UP);
    Select(1);
    Command(ID_MOVE_DOWN);
    Command(ID_MOVE_DOWN);
    const std::vector<std::string> moved = {"c Ready", "b Ready", "a Ready"};
    ASSERT_EQ(Listed(), moved);
    m_kept.reset();  // closed with everything written

    m_list->DeleteAllItems();
    m_kept = MakeKept();
    m_kept->Restore();
    EXPECT_EQ(Listed(), moved);
}

// A kept list that another program has (here another store of this one) is that
// program's: this window says so once, starts with an empty list, writes nothing
// into it, and turning the setting off or on removes or takes over nothing.
TEST_F(KeptListTest, AListAnotherProgramHasIsNeitherReadNorWrittenAndOneLineSaysSo)
{
    const std::string path = KeptList::DatabasePath();
    const std::string theirs = MakeFile("theirs", "theirs");
    QueueStore::Problem problem;
    std::unique_ptr<QueueStore> holder = QueueStore::Open(path, 10ms, &problem);
    ASSERT_TRUE(holder) << problem.reason;
    KeptRow row;
    row.id = 7;
    row.path = theirs;
    row.dirPart = "/";
    holder->Added(row, 0, 0);
    holder->Flush();

    const std::string line = "The kept upload list " + path +
                             " is in use by another uploader that is running: this window neither reads nor writes "
                             "it, and its own list is not kept during this run.";
    const size_t before = LogMessages().size();
    m_kept = MakeKept();
    m_kept->Restore();
    EXPECT_EQ(LogMessages().size(), before + 1);
    EXPECT_EQ(LastLog(), line);
    EXPECT_EQ(m_list->RowCount(), 0);
    AddFile(MakeFile("mine", "mine"));
    m_kept->SetKeeping(false);
    EXPECT_TRUE(Exists(path)) << "another program's list was removed";
    m_kept->SetKeeping(true);
    EXPECT_EQ(LogMessages().size(), before + 2);
    EXPECT_EQ(LastLog(), line);
    m_kept.reset();

    // The holder's list is as it left it, and nothing was moved aside.
    holder.reset();
    EXPECT_EQ(Stored(), std::vector<std::string>{"theirs 0 /"});
    for (const auto& entry : fs::directory_iterator(m_state->path() + "/Brindlemoor"))
        EXPECT_EQ(entry.path().string().find(".unreadable-"), std::string::npos) << entry.path();
}

// The place the walk found a row at is kept with it: a tree swapped for a link while
// the program was closed sends nothing from outside it after the restore, and a tree
// left alone is sent as ever. Each tree's place is stored once.
TEST_F(KeptListTest, ARestoredRowIsStillSentOnlyFromWhereTheWalkFoundIt)
{
    TempDir root("brm-kept-root");
    TrialServer server(root.path());
    Save(server.port(), "demo", "s3cret", "Demo");
    const std::string dir = m_files->path();
    WriteFile(dir + "/swapped/etc/hostname", "the tree's own hostname\n");
    WriteFile(dir + "/stays/a.txt", "stays\n");
    m_kept = MakeKept();
    m_kept->SetKeeping(true);
    m_list->AddPath(FromNarrow(dir + "/swapped"));
    m_list->AddPath(FromNarrow(dir + "/stays"));
    ASSERT_TRUE(StoredBecomes({"hostname 0 swapped/etc/", "a.txt 0 stays/"})) << ::testing::PrintToString(Stored());
    m_kept.reset();
    EXPECT_EQ(Count("SELECT count(*) FROM origins"), 2);
    EXPECT_EQ(Count("SELECT count(DISTINCT origin) FROM rows WHERE origin != 0"), 2);

    // Closed; meanwhile the tree becomes a link to the root.
    m_list->DeleteAllItems();
    fs::rename(dir + "/swapped", dir + "/swapped.before");
    fs::create_directory_symlink("/", dir + "/swapped");
    m_kept = MakeKept();
    m_kept->Restore();
    ASSERT_EQ(Listed(), (std::vector<std::string>{"hostname Ready", "a.txt Ready"}));

    Command(ID_UPLOAD_NOW);
    Tick();
    for (int i = 0; m_frame->GetOldestUpload() && i <= 2; ++i) {
        ASSERT_TRUE(WaitJobFinished());
        Tick();
    }
    ASSERT_EQ(m_frame->GetOldestUpload(), nullptr) << "the run did not end";
    // The uploaded row leaves the list; the refused one stays.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"hostname Failed"}));
    const std::vector<std::string> log = LogMessages();
    const auto failed = std::find(log.begin(), log.end(), "Failed File Upload: " + dir + "/swapped/etc/hostname");
    ASSERT_NE(failed, log.end());
    ASSERT_NE(failed + 1, log.end());
    EXPECT_EQ(*(failed + 1), "Error: Path leads elsewhere than when it was listed");
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.Stored(), (std::vector<std::string>{"Demo/stays/a.txt"}));
}

// A row that names an origin the database no longer has comes back as an error: it is
// never sent without knowing where it was found. Its origin, when there, comes back
// with it; an origin no row names is dropped.
TEST_F(KeptListTest, ARowWhoseOriginIsLostComesBackAsAnError)
{
    const std::string a = MakeFile("a", "a"), b = MakeFile("b", "b");
    {
        QueueStore::Problem problem;
        std::unique_ptr<QueueStore> store = QueueStore::Open(KeptList::DatabasePath(), 10ms, &problem);
        ASSERT_TRUE(store) << problem.reason;
        store->OriginAdded(KeptOrigin{5, m_files->path() + "/", m_files->path()});
        store->OriginAdded(KeptOrigin{6, "/unused/", "/unused"});
        KeptRow row;
        row.id = 1;
        row.path = a;
        row.dirPart = "/";
        row.origin = 5;
        store->Added(row, 0, 0);
        row.id = 2;
        row.path = b;
        row.origin = 77;
        store->Added(row, 1, 0);
    }
    m_kept = MakeKept();
    m_kept->Restore();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"a Ready", "b Error"}));
    const WalkOriginRef origin = m_list->Queue().OriginAt(0);
    ASSERT_TRUE(origin);
    EXPECT_EQ(FoundAt(origin.get(), ToNarrow(PathAt(0))), a);
    EXPECT_EQ(m_list->Queue().OriginAt(1), nullptr);
    m_kept.reset();
    EXPECT_EQ(Count("SELECT count(*) FROM origins"), 1);
}

}  // namespace
