// A listed file is uploaded only from where the walk found it: trees added to the real
// frame, changed on disk before the run, uploaded by the real engine to the real trial
// server. A folder or file swapped for a link, or a followed link pointed elsewhere,
// fails with its reason and sends nothing; a file saved again is sent as it is now.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "app/SchedulerFixture.h"
#include "core/NarrowText.h"

namespace fs = std::filesystem;

namespace {

const char* const kLeadsElsewhere = "Error: Path leads elsewhere than when it was listed";

struct Case {
    std::string what;
    // Makes the files below `dir` and returns the path to add.
    std::function<std::string(const std::string& dir)> make;
    // Changes them once they are listed.
    std::function<void(const std::string& dir)> change;
    // Uploaded: below the share, what arrives there. Empty: refused.
    std::map<std::string, std::string> arrives;
    std::string refused;  // the row that fails, relative to `dir`
};

// `path` made a link to `target`, the folder or file at `path` kept aside.
void SwapForLink(const std::string& path, const std::string& target)
{
    fs::rename(path, path + ".before");
    fs::create_symlink(target, path);
}

std::vector<Case> Cases()
{
    return {
        {"a folder on the path swapped for a link to the root",
         [](const std::string& dir) {
             WriteFile(dir + "/tree/etc/hostname", "the tree's own hostname\n");
             return dir + "/tree";
         },
         [](const std::string& dir) { SwapForLink(dir + "/tree", "/"); },
         {},
         "tree/etc/hostname"},
        {"the file swapped for a link to a file outside",
         [](const std::string& dir) {
             WriteFile(dir + "/keys/id.txt", "listed\n");
             WriteFile(dir + "/outside/secret", "not for the server\n");
             return dir + "/keys";
         },
         [](const std::string& dir) { SwapForLink(dir + "/keys/id.txt", dir + "/outside/secret"); },
         {},
         "keys/id.txt"},
        {"a followed link pointed at another folder",
         [](const std::string& dir) {
             WriteFile(dir + "/first/f.txt", "first\n");
             WriteFile(dir + "/second/f.txt", "second\n");
             fs::create_directories(dir + "/linking");
             fs::create_directory_symlink(dir + "/first", dir + "/linking/to");
             return dir + "/linking";
         },
         [](const std::string& dir) {
             fs::remove(dir + "/linking/to");
             fs::create_directory_symlink(dir + "/second", dir + "/linking/to");
         },
         {},
         "linking/to/f.txt"},
        {"a file added by itself, its folder swapped for a link",
         [](const std::string& dir) {
             WriteFile(dir + "/single/x.txt", "listed\n");
             WriteFile(dir + "/other/x.txt", "from elsewhere\n");
             return dir + "/single/x.txt";
         },
         [](const std::string& dir) { SwapForLink(dir + "/single", dir + "/other"); },
         {},
         "single/x.txt"},
        {"followed links still pointing where they did",
         [](const std::string& dir) {
             WriteFile(dir + "/target/f.txt", "through a folder link\n");
             WriteFile(dir + "/file-target/g.txt", "through a file link\n");
             fs::create_directories(dir + "/links");
             fs::create_directory_symlink(dir + "/target", dir + "/links/folder");
             fs::create_symlink("../file-target/g.txt", dir + "/links/g.txt");
             return dir + "/links";
         },
         nullptr,
         {{"links/folder/f.txt", "through a folder link\n"}, {"links/g.txt", "through a file link\n"}},
         ""},
        {"saved again in place",
         [](const std::string& dir) {
             WriteFile(dir + "/inplace/a.txt", "old\n");
             return dir + "/inplace";
         },
         [](const std::string& dir) { WriteFile(dir + "/inplace/a.txt", "saved again, longer\n"); },
         {{"inplace/a.txt", "saved again, longer\n"}},
         ""},
        {"replaced by a file renamed over it",
         [](const std::string& dir) {
             WriteFile(dir + "/renamed/b.txt", "old\n");
             return dir + "/renamed";
         },
         [](const std::string& dir) {
             WriteFile(dir + "/b.new", "renamed over it\n");
             fs::rename(dir + "/b.new", dir + "/renamed/b.txt");
         },
         {{"renamed/b.txt", "renamed over it\n"}},
         ""},
    };
}

TEST_F(SchedulerFixture, AListedFileIsSentOnlyFromWhereTheWalkFoundIt)
{
    TempDir root("brm-walked-root");
    TrialServer server(root.path());
    Save(server.port(), "demo", "s3cret", "Demo");
    const std::vector<Case> cases = Cases();
    const std::string dir = m_files->path();
    for (const Case& c : cases)
        m_list->AddPath(FromNarrow(c.make(dir)));
    const long listed = m_list->GetItemCount();
    for (const Case& c : cases)
        if (c.change)
            c.change(dir);

    Command(ID_UPLOAD_NOW);
    Tick();
    for (long i = 0; m_frame->GetOldestUpload() && i <= listed; ++i) {
        ASSERT_TRUE(WaitJobFinished());
        Tick();
    }
    ASSERT_EQ(m_frame->GetOldestUpload(), nullptr) << "the run did not end";

    std::set<std::string> arrived;
    const std::vector<std::string> log = LogMessages();
    for (const Case& c : cases) {
        for (const auto& [path, bytes] : c.arrives) {
            EXPECT_EQ(ReadFile(root / ("Demo/" + path)), bytes) << c.what;
            arrived.insert("Demo/" + path);
        }
        if (c.refused.empty())
            continue;
        const std::string path = dir + "/" + c.refused;
        long row = -1;
        for (long r = 0; r < m_list->GetItemCount(); ++r)
            if (ToNarrow(PathAt(r)) == path)
                row = r;
        ASSERT_GE(row, 0) << c.what;
        EXPECT_EQ(ToNarrow(Status(row)), "Failed") << c.what;
        const auto failed = std::find(log.begin(), log.end(), "Failed File Upload: " + path);
        ASSERT_NE(failed, log.end()) << c.what;
        ASSERT_NE(failed + 1, log.end()) << c.what;
        EXPECT_EQ(*(failed + 1), kLeadsElsewhere) << c.what;
    }
    // Nothing of a refused file reached the server: one request for each uploaded file.
    ASSERT_TRUE(server.WaitForRequests(arrived.size()));
    EXPECT_EQ(server.lines().size(), arrived.size());
    const std::vector<std::string> stored = server.Stored();
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), arrived);
}

}  // namespace
