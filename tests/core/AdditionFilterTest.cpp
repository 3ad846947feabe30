// What an addition leaves out by its rules: a real tree walked with exclusion patterns
// and a record of what was sent before (a table of its own here, the ledger's part
// being tested with the ledger), and paths named one by one.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AdditionFilter.h"
#include "core/DirectoryWalk.h"
#include "core/ListPath.h"
#include "core/UploadList.h"
#include "core/UploadQueue.h"
#include "support/TestSupport.h"

namespace {

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

bool SameFigures(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What was sent, by server folder and name: the path sent from and the file's stat
// then. Every folder asked about and every file looked at is written down (asked by
// the walk's threads, several at once).
class SentTable : public SentFiles {
public:
    struct Sent {
        std::string path;
        struct stat st;
    };
    using Names = std::map<std::string, Sent>;

    void Add(const std::string& dirPart, const std::string& name, const std::string& path)
    {
        m_sent[dirPart][name] = Sent{path, StatOf(path)};
    }

    std::unique_ptr<SentFolder> Folder(const std::string& dirPart) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        asked.push_back(dirPart);
        const auto found = m_sent.find(dirPart);
        if (found == m_sent.end())
            return nullptr;
        return std::make_unique<Judge>(found->second, looked, m_mutex);
    }

    std::vector<std::string> asked;   // the server folders asked about, in order
    std::vector<std::string> looked;  // the files judged, by path

private:
    class Judge : public SentFolder {
    public:
        Judge(const Names& folder, std::vector<std::string>& looked, std::mutex& mutex)
            : m_folder(folder), m_looked(looked), m_mutex(mutex)
        {
        }
        bool Knows(const std::string& name) const override { return m_folder.count(name) != 0; }
        bool HoldsUnchanged(const std::string& name, const std::string& path, const struct stat& st) const override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_looked.push_back(path);
            }
            const auto found = m_folder.find(name);
            return found != m_folder.end() && found->second.path == path && SameFigures(found->second.st, st);
        }

    private:
        const Names& m_folder;
        std::vector<std::string>& m_looked;
        std::mutex& m_mutex;
    };

    std::map<std::string, Names> m_sent;
    std::mutex m_mutex;
};

std::shared_ptr<const ExcludePatterns> Patterns(const std::string& text)
{
    auto patterns = std::make_shared<ExcludePatterns>();
    std::string reason;
    EXPECT_TRUE(ExcludePatterns::Parse(text, patterns.get(), &reason)) << reason;
    return patterns;
}

// The rows' paths below `root`, and their sizes (-1 for one not yet known).
std::map<std::string, long long> Rows(const UploadQueue& queue, const std::string& root)
{
    std::map<std::string, long long> rows;
    for (size_t i = 0; i < queue.size(); ++i) {
        const long row = static_cast<long>(i);
        const std::string path = queue.GetCell(row, COL_PATH).utf8_string();
        rows[path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path] =
            queue.SizeKnown(row) ? static_cast<long long>(queue.SizeAt(row)) : -1;
    }
    return rows;
}

}  // namespace

// photos/ holds files sent before (one unchanged, one changed since, one in a
// subfolder), a file never sent, names the patterns leave out and a folder they
// leave out that holds a file sent before.
TEST(AdditionFilter, AWalkLeavesOutWhatWasSentUnchangedAndWhatThePatternsNameAndCountsBoth)
{
    TempDir tmp;
    const std::string photos = tmp / "photos";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "Thumbs.db", "clip.mp4.part", "2009/d.jpg", "2009/e.jpg",
                             ".cache/z.jpg", "2009/.cache/y.jpg"})
        WriteFile(photos + "/" + name, name);
    ASSERT_EQ(::symlink("a.jpg", (photos + "/link.jpg").c_str()), 0);
    auto sent = std::make_shared<SentTable>();
    sent->Add("photos/", "a.jpg", photos + "/a.jpg");
    sent->Add("photos/", "b.jpg", photos + "/b.jpg");
    sent->Add("photos/2009/", "d.jpg", photos + "/2009/d.jpg");
    sent->Add("photos/.cache/", "z.jpg", photos + "/.cache/z.jpg");
    WriteFile(photos + "/b.jpg", "b.jpg, edited");

    UploadQueue queue;
    AdditionFilter filter(AddRules{Patterns("Thumbs.db *.part .cache"), sent});
    ListPath(queue, "photos/", ExaminePath(wxString::FromUTF8(photos)), &filter);

    // The changed file is listed with the size its look found; the others wait for theirs.
    const std::map<std::string, long long> listed = {
        {"/photos/b.jpg", 13}, {"/photos/c.jpg", -1}, {"/photos/link.jpg", 5}, {"/photos/2009/e.jpg", -1}};
    EXPECT_EQ(Rows(queue, tmp.path()), listed);
    EXPECT_EQ(filter.Skipped(), 2u);
    EXPECT_EQ(filter.Excluded(), 2u);
    EXPECT_EQ(filter.Lines("10:00:00"),
              (std::vector<wxString>{"[10:00:00]: Skipped 2 files already uploaded unchanged.\n",
                                     "[10:00:00]: Left out 2 files matching the exclusion patterns.\n"}));
    // A folder the patterns name is not walked: never asked about, nothing of it listed.
    EXPECT_EQ(std::set<std::string>(sent->asked.begin(), sent->asked.end()),
              (std::set<std::string>{"photos/", "photos/2009/"}));
    EXPECT_EQ(sent->asked.size(), 2u);
    // Only files the record knows by name are looked at; a link by its own name is not
    // the file it leads to.
    EXPECT_EQ(std::set<std::string>(sent->looked.begin(), sent->looked.end()),
              (std::set<std::string>{photos + "/a.jpg", photos + "/b.jpg", photos + "/2009/d.jpg"}));
}

// A path the user names is the user's: a file is listed whatever its name, and a
// folder is walked whatever its name (the patterns apply inside it). A file sent
// unchanged is skipped all the same, and a folder's files were sent to another
// server folder than the file itself is.
TEST(AdditionFilter, APathNamedOneByOneIsNeverHeldAgainstThePatterns)
{
    TempDir tmp;
    for (const char* name : {"Thumbs.db", "sent.jpg", "sent-changed.jpg", ".cache/inside.jpg", ".cache/x.part"})
        WriteFile(tmp / name, name);
    auto sent = std::make_shared<SentTable>();
    sent->Add("docs/", "sent.jpg", tmp / "sent.jpg");
    sent->Add("docs/", "sent-changed.jpg", tmp / "sent-changed.jpg");
    sent->Add("other/", "Thumbs.db", tmp / "Thumbs.db");
    WriteFile(tmp / "sent-changed.jpg", "longer than before");
    const AddRules rules{Patterns("Thumbs.db *.part .cache"), sent};

    struct Case {
        const char* path;
        const char* dirPart;
        std::vector<std::string> listed;
        size_t skipped;
        size_t excluded;
    };
    const Case cases[] = {
        {"Thumbs.db", "docs/", {"/Thumbs.db"}, 0, 0},
        {"Thumbs.db", "other/", {}, 1, 0},
        {"sent.jpg", "docs/", {}, 1, 0},
        {"sent.jpg", "other/", {"/sent.jpg"}, 0, 0},
        {"sent-changed.jpg", "docs/", {"/sent-changed.jpg"}, 0, 0},
        {".cache", ".cache/", {"/.cache/inside.jpg"}, 0, 1},
        {"missing.jpg", "docs/", {"/missing.jpg"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + std::string(" into ") + c.dirPart);
        UploadQueue queue;
        AdditionFilter filter(rules);
        ListPath(queue, c.dirPart, ExaminePath(wxString::FromUTF8(tmp / c.path)), &filter);
        std::vector<std::string> listed;
        for (const auto& row : Rows(queue, tmp.path()))
            listed.push_back(row.first);
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(filter.Skipped(), c.skipped);
        EXPECT_EQ(filter.Excluded(), c.excluded);
    }
}

// Without rules (the settings' defaults) nothing is left out, nothing is looked at
// and no line is written.
TEST(AdditionFilter, NoRulesLeaveNothingOut)
{
    TempDir tmp;
    for (const char* name : {"Thumbs.db", "a.part", ".cache/z.jpg"})
        WriteFile(tmp / ("tree/" + std::string(name)), name);
    UploadQueue queue;
    AdditionFilter filter(AddRules{});
    ListPath(queue, "tree/", ExaminePath(wxString::FromUTF8(tmp / "tree")), &filter);
    EXPECT_EQ(queue.size(), 3u);
    for (size_t i = 0; i < queue.size(); ++i)
        EXPECT_FALSE(queue.SizeKnown(static_cast<long>(i)));
    EXPECT_TRUE(filter.Lines("10:00:00").empty());
}

// Folders are judged on threads of their own while the walk goes on: what is listed
// comes in the walk's order all the same, files and subfolders interleaved as the
// listing gives them, and each folder's files go to its own server folder.
TEST(AdditionFilter, WhatIsListedComesInTheWalksOrderWhateverIsSkipped)
{
    TempDir tmp;
    const std::string tree = tmp / "tree";
    auto sent = std::make_shared<SentTable>();
    for (int folder = 0; folder < 40; ++folder) {
        const std::string dir = "d" + std::to_string(folder % 5) + "/s" + std::to_string(folder);
        for (int file = 0; file < 30; ++file) {
            const std::string name = "f" + std::to_string(file) + ".jpg";
            WriteFile(tree + "/" + dir + "/" + name, name);
            // Every third file of each folder, and every file of some folders, was sent.
            if (file % 3 == 0 || folder % 7 == 0)
                sent->Add("tree/" + dir + "/", name, tree + "/" + dir + "/" + name);
        }
        WriteFile(tree + "/d" + std::to_string(folder % 5) + "/top" + std::to_string(folder) + ".jpg", "top");
    }
    UploadQueue all;
    ListPath(all, "tree/", ExaminePath(wxString::FromUTF8(tree)));
    ASSERT_EQ(all.size(), 40u * 30 + 40);

    UploadQueue some;
    AdditionFilter filter(AddRules{nullptr, sent});
    ListPath(some, "tree/", ExaminePath(wxString::FromUTF8(tree)), &filter);
    std::vector<std::string> expected, listed;
    for (size_t i = 0; i < all.size(); ++i) {
        const long row = static_cast<long>(i);
        const std::string path = all.GetCell(row, COL_PATH).utf8_string();
        const std::string dir = all.GetCell(row, COL_DIRPART).utf8_string();
        const size_t slash = path.rfind('/');
        const std::string name = path.substr(slash + 1);
        const bool wasSent = dir.find("/s") != std::string::npos &&
                             (std::stoi(name.substr(1)) % 3 == 0 || std::stoi(dir.substr(dir.find("/s") + 2)) % 7 == 0);
        if (!wasSent)
            expected.push_back(dir + " " + path);
    }
    for (size_t i = 0; i < some.size(); ++i) {
        const long row = static_cast<long>(i);
        listed.push_back(some.GetCell(row, COL_DIRPART).utf8_string() + " " +
                         some.GetCell(row, COL_PATH).utf8_string());
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(filter.Skipped(), all.size() - expected.size());
    EXPECT_GT(filter.Skipped(), 400u);
}

// The paths of one addition (a dialog's files, a drop, the command line) share one line
// for what their rules left out; each addition outside a batch has its own, and none
// that left nothing out has any.
TEST(AdditionFilter, ThePathsOfOneBatchShareOneLine)
{
    TempDir tmp;
    for (const char* name : {"a/x.part", "a/y.part", "b/z.part", "b/keep.jpg", "sent.jpg"})
        WriteFile(tmp / name, name);
    auto sent = std::make_shared<SentTable>();
    sent->Add("/", "sent.jpg", tmp / "sent.jpg");
    UploadList list([] {});
    std::vector<std::string> lines;
    list.SetLogLine([&](const wxString& line) { lines.push_back(line.utf8_string().substr(12)); });
    int asked = 0;
    list.SetAddRules([&] {
        ++asked;
        return AddRules{Patterns("*.part"), sent};
    });
    {
        const UploadList::Batch batch(list);
        for (const char* path : {"a", "b", "sent.jpg"})
            list.AddPath(wxString::FromUTF8(tmp / path));
        EXPECT_TRUE(lines.empty()) << "told before the addition ended";
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Skipped 1 file already uploaded unchanged.\n",
                                               "Left out 3 files matching the exclusion patterns.\n"}));
    EXPECT_EQ(asked, 1);
    lines.clear();
    list.AddPath(wxString::FromUTF8(tmp / "a"));
    list.AddPath(wxString::FromUTF8(tmp / "b"));
    EXPECT_EQ(lines, (std::vector<std::string>{"Left out 2 files matching the exclusion patterns.\n",
                                               "Left out 1 file matching the exclusion patterns.\n"}));
    lines.clear();
    list.AddPath(wxString::FromUTF8(tmp / "b/keep.jpg"));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(asked, 4);
}

namespace {

size_t OpenDescriptors()
{
    size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    return open;
}

// A ledger that takes its time over each folder, as a big one on a slow disk does,
// and notes the most descriptors the process held while it was asked.
class SlowSentFiles : public SentFiles {
public:
    std::unique_ptr<SentFolder> Folder(const std::string&) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const size_t open = OpenDescriptors();
        std::lock_guard<std::mutex> lock(m_mutex);
        mostOpen = std::max(mostOpen, open);
        ++asked;
        return nullptr;
    }
    size_t mostOpen = 0;
    size_t asked = 0;

private:
    std::mutex m_mutex;
};

}  // namespace

// A walk that lists folders far faster than they are judged holds a few dozen at a
// time, not a descriptor for each folder of the tree: a tree of thousands of folders
// would otherwise run the process out of descriptors, and the folders it could no
// longer open would add nothing.
TEST(AdditionFilter, AWalkAheadOfTheJudgingWaitsForIt)
{
    TempDir tmp;
    const int folders = 400;
    for (int i = 0; i < folders; ++i)
        WriteFile(tmp / ("tree/d" + std::to_string(i) + "/f.jpg"), "f");
    const size_t before = OpenDescriptors();
    auto slow = std::make_shared<SlowSentFiles>();
    UploadQueue queue;
    AdditionFilter filter(AddRules{nullptr, slow});
    ListPath(queue, "tree/", ExaminePath(wxString::FromUTF8(tmp / "tree")), &filter);
    EXPECT_EQ(queue.size(), static_cast<size_t>(folders));
    EXPECT_EQ(slow->asked, static_cast<size_t>(folders));
    EXPECT_LT(slow->mostOpen, before + 64);
}

// Files a watch found, taken in: each as a walk would list it, judged by the rules it
// was given (the list's own SetAddRules has none here), and a listed row left one row,
// made "Ready" again once it has ended, or handed back while it is being sent.
TEST(AdditionFilter, FoundFilesAreJudgedByTheirRulesAndMeetTheirListedRowsAsTheRowStands)
{
    TempDir tmp;
    const std::string photos = tmp / "photos";
    for (const char* name : {"sent.jpg", "new.jpg", "clip.part", ".cache/t.jpg", "2009/d.jpg", "ready.jpg",
                             "failed.jpg", "sending.jpg", "failedsent.jpg"})
        WriteFile(photos + "/" + name, name);
    auto sent = std::make_shared<SentTable>();
    sent->Add("photos/", "sent.jpg", photos + "/sent.jpg");
    sent->Add("photos/", "failedsent.jpg", photos + "/failedsent.jpg");
    AddRules rules;
    rules.exclude = Patterns("*.part; .cache");
    rules.sent = sent;

    UploadList list([] {});
    std::vector<wxString> lines;
    list.SetLogLine([&](const wxString& line) { lines.push_back(line); });
    int settled = 0;
    struct Counter : UploadQueueListener {
        int* settled;
        void Settled(const UploadQueue&) override { ++*settled; }
    } counter;
    counter.settled = &settled;
    const UploadQueue::Subscription following = list.Queue().Subscribe(counter);
    UploadQueue& queue = list.Queue();
    const auto listed = [&](const std::string& name, ItemState state) {
        ASSERT_TRUE(queue.AppendName("photos/", photos + "/" + name, state, 1));
    };
    listed("ready.jpg", ItemState::Ready);
    listed("failed.jpg", ItemState::Failed);
    listed("sending.jpg", ItemState::Uploading);
    listed("failedsent.jpg", ItemState::Error);
    const ItemId sendingId = queue.IdAt(2);
    settled = 0;

    const auto origin = std::make_shared<const WalkOrigin>(WalkOrigin{photos + "/", photos});
    const auto found = [&](const std::string& below) {
        FoundFile file;
        file.below = below;
        file.path = photos + "/" + below;
        file.dirPart = below.find('/') == std::string::npos ? wxString("photos/")
                                                             : "photos/" + wxString(below.substr(0, below.find('/'))) + "/";
        file.info = StatOf(file.path);
        file.origin = origin;
        return file;
    };
    const struct {
        const char* below;
        FoundListing listing;
    } cases[] = {
        {"new.jpg", FoundListing::Added},
        {"sent.jpg", FoundListing::LeftOut},        // in the ledger unchanged
        {"clip.part", FoundListing::LeftOut},       // its name
        {".cache/t.jpg", FoundListing::LeftOut},    // a folder on its way
        {"2009/d.jpg", FoundListing::Added},
        {"ready.jpg", FoundListing::Listed},        // one row
        {"failed.jpg", FoundListing::Again},        // ended: goes again
        {"sending.jpg", FoundListing::Sending},     // handed back
        {"failedsent.jpg", FoundListing::LeftOut},  // ended, but what it is now was sent
        {"new.jpg", FoundListing::Listed},          // the same file twice in one batch
    };
    std::vector<FoundFile> files;
    for (const auto& c : cases)
        files.push_back(found(c.below));
    const std::vector<FoundListing> listings =
        list.AddFound(files, rules, [&](ItemId id) { return id == sendingId; });
    ASSERT_EQ(listings.size(), std::size(cases));
    for (size_t i = 0; i < listings.size(); ++i)
        EXPECT_EQ(listings[i], cases[i].listing) << cases[i].below;
    EXPECT_EQ(settled, 1);
    EXPECT_TRUE(lines.empty()) << lines.front();

    // The new rows as the walk lists files: the directory part, the size, the origin.
    ASSERT_EQ(queue.size(), 6u);
    EXPECT_EQ(queue.PathBytes(4), photos + "/new.jpg");
    EXPECT_EQ(queue.GetCell(5, COL_DIRPART), "photos/2009/");
    EXPECT_EQ(queue.SizeAt(5), std::string("2009/d.jpg").size());
    EXPECT_EQ(FoundAt(queue.OriginAt(5).get(), queue.PathBytes(5)), photos + "/2009/d.jpg");
    EXPECT_EQ(queue.StateAt(1), ItemState::Ready);
    EXPECT_EQ(queue.StateAt(2), ItemState::Uploading);
    EXPECT_EQ(queue.StateAt(3), ItemState::Error);

    // Without the ledger in the rules a file sent before is listed; a path that differs
    // from a listed one only in letter case is told, not listed.
    WriteFile(photos + "/READY.jpg", "other");
    const std::vector<FoundListing> again = list.AddFound({found("sent.jpg"), found("READY.jpg")}, AddRules(), {});
    EXPECT_EQ(again, (std::vector<FoundListing>{FoundListing::Added, FoundListing::OtherCase}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("READY.jpg"), wxString::npos) << lines[0];
}
