#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <functional>

#include <locale.h>
#include <wctype.h>

#include <gtest/gtest.h>

#include "core/DirectoryWalk.h"
#include "core/NarrowText.h"
#include "core/UploadQueue.h"
#include "support/TestSupport.h"

namespace {

void AddPath(UploadQueue& queue, const wxString& dirPart, const wxString& path)
{
    WalkPath(dirPart, path,
             [&](const wxString& d, const wxString& p, ItemState s, std::uint64_t size, const WalkOriginRef& origin) {
                 queue.Append(d, p, s, size, origin);
             });
}

TEST(UploadQueue, DuplicatesInOtherLetterCaseAreNotAdded)
{
    UploadQueue q;
    EXPECT_TRUE(q.Append("/", "/data/Photo.JPG", ItemState::Ready));
    for (const char* same : {"/data/Photo.JPG", "/data/photo.jpg", "/DATA/PHOTO.JPG"})
        EXPECT_FALSE(q.Append("x/", same, ItemState::Error)) << same;
    // Only whole texts match: a longer or shorter path is another file.
    EXPECT_TRUE(q.Append("/", "/data/Photo.JPG.bak", ItemState::Ready));
    EXPECT_TRUE(q.Append("/", "/data/Photo", ItemState::Ready));
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q.GetCell(0, COL_STATUS), "Ready");
    EXPECT_EQ(q.GetCell(0, COL_DIRPART), "/");
}

// The process's locale while the object lives, then the one before.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : m_before(setlocale(LC_ALL, nullptr))
    {
        m_ok = setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { setlocale(LC_ALL, m_before.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_before;
    bool m_ok = false;
};

TEST(UploadQueue, LetterCaseIsFoldedForAllOfUnicodeInAnyLocale)
{
    const struct {
        const char* listed;
        const char* added;  // UTF-8
        bool same;
    } cases[] = {
        {"/d/\xC3\x89t\xC3\xA9.txt", "/d/\xC3\xA9t\xC3\xA9.txt", true},                    // Été, été
        {"/d/\xC3\x85NGSTR\xC3\x96M", "/d/\xC3\xA5ngstr\xC3\xB6m", true},                  // ÅNGSTRÖM
        {"/d/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "/d/\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1", true},  // ΣΟΦΙΑ
        {"/d/\xD0\x9F\xD0\xA0\xD0\x98", "/d/\xD0\xBF\xD1\x80\xD0\xB8", true},          // ПРИ
        {"/d/\xE2\x84\xAA.txt", "/d/k.txt", true},  // the Kelvin sign is a capital K
        {"/d/FILE.TXT", "/d/file.txt", true},
        {"/d/\xC3\xA9", "/d/e", false},   // an accent is no letter case
        {"/d/\xC3\x9F", "/d/ss", false},  // nor is one letter written as two
    };
    // The tests run in the C locale, where the C library folds ASCII alone; a desktop
    // runs in some UTF-8 one.
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ProcessLocale inLocale(locale);
        ASSERT_TRUE(inLocale.ok());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.added);
            const Listing expected = c.same ? Listing::OtherCase : Listing::Added;
            // Listed from a walk (bytes) or typed (text); the other added either way.
            UploadQueue byName;
            ASSERT_TRUE(byName.AppendName("/", c.listed, ItemState::Ready));
            EXPECT_EQ(byName.Add("/", wxString::FromUTF8(c.added), ItemState::Ready), expected);
            UploadQueue byText;
            ASSERT_TRUE(byText.Append("/", wxString::FromUTF8(c.listed), ItemState::Ready));
            EXPECT_EQ(byText.Contains(wxString::FromUTF8(c.added)), c.same);
            EXPECT_EQ(byText.AddName("/", c.added, ItemState::Ready), expected);
        }
    }
}

TEST(UploadQueue, ADirectoryAddedTwiceAddsNothingAndKeepsStates)
{
    TempDir tmp;
    WriteFile(tmp / "photos/a.jpg", "a");
    WriteFile(tmp / "photos/2009/b.jpg", "b");
    UploadQueue q;
    AddPath(q, "photos/", wxString::FromUTF8(tmp / "photos"));
    AddPath(q, "/", wxString::FromUTF8(tmp / "missing"));
    ASSERT_EQ(q.size(), 3u);
    q.SetState(0, ItemState::Failed);
    AddPath(q, "photos/", wxString::FromUTF8(tmp / "photos"));
    AddPath(q, "/", wxString::FromUTF8(tmp / "missing"));
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q.GetCell(0, COL_STATUS), "Failed");
    EXPECT_EQ(q.GetCell(2, COL_STATUS), "Error");
}

TEST(UploadQueue, AnEditedPathIsWhatTheDuplicateCheckFollows)
{
    UploadQueue q;
    q.Append("/", "/a.txt", ItemState::Ready);
    q.Append("/", "/b.txt", ItemState::Ready);
    ASSERT_TRUE(q.SetPath(0, "/c.txt"));
    EXPECT_EQ(q.GetCell(0, COL_PATH), "/c.txt");
    EXPECT_TRUE(q.Append("/", "/A.TXT", ItemState::Ready));   // the old path is free again
    EXPECT_FALSE(q.Append("/", "/C.txt", ItemState::Ready));  // the new one is taken
    // Editing a path into another row's path leaves two rows; removing one of them
    // keeps the other findable.
    ASSERT_TRUE(q.SetPath(1, "/c.txt"));
    EXPECT_TRUE(q.Remove(0));
    EXPECT_TRUE(q.Contains("/c.txt"));
    EXPECT_FALSE(q.Contains("/b.txt"));
}

// Nothing could be sent for a row without a path: however it comes, it is "Error",
// never "Ready", and the counts and the next "Ready" row pass it over.
TEST(UploadQueue, ARowWithoutAPathIsNeverReady)
{
    const struct {
        const char* how;
        std::function<void(UploadQueue&)> make;  // leaves such a row at position 0
    } cases[] = {
        {"added as text", [](UploadQueue& q) { q.Append("/", "", ItemState::Ready); }},
        {"added as bytes", [](UploadQueue& q) { q.AppendName("/", "", ItemState::Ready); }},
        {"kept between runs", [](UploadQueue& q) { q.Restore(7, "/", "", false, ItemState::Ready, 0); }},
        {"edited to nothing",
         [](UploadQueue& q) {
             q.Append("/", "/a.txt", ItemState::Ready);
             q.SetPath(0, "");
         }},
        {"reset",
         [](UploadQueue& q) {
             q.Append("/", "", ItemState::Failed);
             q.SetState(0, ItemState::Ready);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        UploadQueue q;
        c.make(q);
        q.Append("/", "/b.txt", ItemState::Ready, 5);
        ASSERT_EQ(q.size(), 2u);
        EXPECT_EQ(q.GetCell(0, COL_PATH), "");
        EXPECT_EQ(q.GetCell(0, COL_STATUS), "Error");
        EXPECT_EQ(q.ReadyCount(), 1u);
        EXPECT_EQ(q.ReadyBytes(), 5u);
        EXPECT_EQ(q.FirstReady(), 1);
    }
}

TEST(UploadQueue, OutOfRangeCellsReadEmptyAndWriteNothing)
{
    UploadQueue q;
    q.Append("/", "/a.txt", ItemState::Ready);
    for (long row : {-1L, 1L, 100L}) {
        EXPECT_EQ(q.GetCell(row, COL_PATH), "");
        EXPECT_FALSE(q.SetState(row, ItemState::Failed));
        EXPECT_FALSE(q.SetProgress(row, "Uploading.."));
        EXPECT_FALSE(q.SetPath(row, "/b.txt"));
        EXPECT_FALSE(q.SetDirPart(row, "b/"));
    }
    EXPECT_FALSE(q.Remove(1));
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.GetCell(0, COL_STATUS), "Ready");
}

TEST(UploadQueue, MovesAndRemovalsKeepEachRowsId)
{
    UploadQueue q;
    for (const char* p : {"/a", "/b", "/c"})
        q.Append("/", p, ItemState::Ready);
    const ItemId a = q.IdAt(0), b = q.IdAt(1), c = q.IdAt(2);
    EXPECT_TRUE(a != b && b != c && a != c);
    ASSERT_TRUE(q.Move(0, 2));
    EXPECT_EQ(q.GetCell(2, COL_PATH), "/a");
    EXPECT_EQ(q.FindById(a), 2);
    EXPECT_EQ(q.FindById(b), 0);
    EXPECT_FALSE(q.Move(0, 3));
    EXPECT_FALSE(q.Move(3, 0));
    q.Remove(0);
    EXPECT_EQ(q.FindById(b), -1);
    EXPECT_EQ(q.FindById(c), 0);
    // A new row never takes an old id.
    q.Append("/", "/b", ItemState::Ready);
    EXPECT_NE(q.IdAt(2), b);
    q.Clear();
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.Contains("/a"));
}

}  // namespace

namespace {

// What the queue keeps up to date, recounted the slow way.
void ExpectIndexesAgreeWithTheRows(const UploadQueue& q)
{
    size_t ready = 0, failed = 0;
    std::uint64_t readyBytes = 0;
    long firstReady = -1;
    for (size_t row = 0; row < q.size(); ++row) {
        const UploadItem& item = q.at(row);
        ASSERT_EQ(q.FindById(item.id), static_cast<long>(row));
        if (item.state == ItemState::Ready) {
            ++ready;
            readyBytes += item.size;
            if (firstReady < 0)
                firstReady = static_cast<long>(row);
        } else if (item.state == ItemState::Failed) {
            ++failed;
        }
    }
    ASSERT_EQ(q.ReadyCount(), ready);
    ASSERT_EQ(q.FailedCount(), failed);
    ASSERT_EQ(q.ReadyBytes(), readyBytes);
    ASSERT_EQ(q.FirstReady(), firstReady);
}

}  // namespace

TEST(UploadQueue, CountsIdsAndTheNextReadyRowFollowEveryChange)
{
    UploadQueue q;
    std::vector<ItemId> gone;
    unsigned seed = 12345;
    auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return n ? (seed >> 8) % n : 0;
    };
    const ItemState states[] = {ItemState::Ready, ItemState::Failed, ItemState::Error, ItemState::Uploading,
                                ItemState::Aborted};
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const size_t n = q.size();
        switch (next(7)) {
        case 0:
        case 1:
            // Added, and moved anywhere.
            ASSERT_TRUE(q.Append("/", wxString::Format("/f%d", step), states[next(5)], next(1000)));
            q.Move(n, next(static_cast<unsigned>(n) + 1));
            break;
        case 2:
            if (n) {
                const size_t row = next(3) == 0 ? 0 : next(static_cast<unsigned>(n));  // often the top row
                gone.push_back(q.IdAt(static_cast<long>(row)));
                q.Remove(row);
            }
            break;
        case 3:
            if (n)
                q.Move(next(static_cast<unsigned>(n)), next(static_cast<unsigned>(n)));
            break;
        default:
            if (n) {
                // A state, or the progress of a row being sent.
                const long row = static_cast<long>(next(static_cast<unsigned>(n)));
                const ItemState state = states[next(5)];
                if (state == ItemState::Uploading && next(2))
                    q.SetProgress(row, "Uploading.");
                else
                    q.SetState(row, state);
            }
            break;
        }
        ExpectIndexesAgreeWithTheRows(q);
        if (!gone.empty()) {
            ASSERT_EQ(q.FindById(gone.back()), -1);
        }
    }
    q.Clear();
    ExpectIndexesAgreeWithTheRows(q);
}

namespace {

// The queue as the plainest code would keep it: whole texts in a vector, every
// question answered by a search of all rows.
// Letter case folded the slow way, by the C library's own tables for all of Unicode,
// which a UTF-8 locale has. The process itself runs in the C locale, where those
// tables fold ASCII alone, as the toolkit's Lower() does there.
wchar_t FoldSlowly(wchar_t c)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8)
        ADD_FAILURE() << "no C.UTF-8 locale to fold letter case with";
    return utf8 ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), utf8)) : c;
}

// A row as the reference keeps it: its cells, and the Status text it shows.
struct ReferenceRow : UploadItem {
    wxString shown;
};

// What a reset or the run writes into a row: a state, or the progress of a row being
// sent (which makes it "Uploading").
struct StatusWrite {
    ItemState state;
    const char* progress;  // null: the state alone

    void Apply(UploadQueue& q, long row, ReferenceRow& ref) const
    {
        ref.state = state;
        if (progress) {
            ASSERT_TRUE(q.SetProgress(row, progress));
            ref.shown = progress;
        } else {
            ASSERT_TRUE(q.SetState(row, state));
            ref.shown = StateWord(state);
        }
    }
};

struct ReferenceQueue {
    std::vector<ReferenceRow> rows;
    ItemId nextId = 1;

    static bool SamePath(const wxString& a, const wxString& b)
    {
        if (a.length() != b.length())
            return false;
        for (size_t i = 0; i < a.length(); ++i)
            if (FoldSlowly(static_cast<wchar_t>(a[i].GetValue())) != FoldSlowly(static_cast<wchar_t>(b[i].GetValue())))
                return false;
        return true;
    }
    bool Contains(const wxString& path) const
    {
        for (const UploadItem& row : rows)
            if (SamePath(row.path, path))
                return true;
        return false;
    }
    bool Append(const wxString& dirPart, const wxString& path, ItemState state, std::uint64_t size,
                const WalkOriginRef& origin)
    {
        if (Contains(path))
            return false;
        rows.push_back(ReferenceRow{{nextId++, path, state, dirPart, size, origin}, StateWord(state)});
        return true;
    }
};

// Names made of every byte a file name may hold (all but "/" and NUL): control
// characters, backslashes, quotes, bytes that are no valid UTF-8, and letters of
// other cases and scripts.
std::string AwkwardName(unsigned (*next)(unsigned))
{
    static const char* const pieces[] = {
        "a", "B", "\xC3\xA9",     "\xC3\x89",         "\xFF", "\x80", "\x01", "\n", "\t", "\\", "\"", " ",
        "%", "*", "\xE2\x82\xAC", "\xF0\x9F\x93\xB7", "\xC3", "~",    ".",    "Z"};
    std::string name;
    const unsigned length = 1 + next(6);
    for (unsigned i = 0; i < length; ++i) {
        if (next(4) == 0)
            name += static_cast<char>(1 + next(255));  // any byte
        else
            name += pieces[next(sizeof pieces / sizeof *pieces)];
        if (name.back() == '/')
            name.back() = '_';
    }
    return name;
}

unsigned g_seed = 20261216;
unsigned NextRandom(unsigned n)
{
    g_seed = g_seed * 1103515245u + 12345u;
    return n ? (g_seed >> 8) % n : 0;
}

void ExpectSameRows(const UploadQueue& q, const ReferenceQueue& ref)
{
    ASSERT_EQ(q.size(), ref.rows.size());
    std::map<const WalkOrigin*, std::uint64_t> serials;  // one number an origin, none shared
    std::set<std::uint64_t> numbers;
    for (size_t row = 0; row < ref.rows.size(); ++row) {
        const ReferenceRow& want = ref.rows[row];
        const UploadItem got = q.at(row);
        ASSERT_EQ(got.id, want.id) << row;
        ASSERT_EQ(got.path, want.path) << row;
        ASSERT_EQ(got.state, want.state) << row;
        ASSERT_EQ(q.GetCell(static_cast<long>(row), COL_STATUS), want.shown) << row;
        ASSERT_EQ(got.dirPart, want.dirPart) << row;
        ASSERT_EQ(got.size, want.size) << row;
        ASSERT_EQ(got.origin, want.origin) << row;
        const std::uint64_t serial = q.OriginSerialAt(static_cast<long>(row));
        ASSERT_EQ(serial == 0, want.origin == nullptr) << row;
        if (want.origin) {
            const auto known = serials.emplace(want.origin.get(), serial);
            ASSERT_EQ(known.first->second, serial) << row;
            if (known.second) {
                ASSERT_TRUE(numbers.insert(serial).second) << row;
            }
        }
        ASSERT_EQ(q.GetCell(static_cast<long>(row), COL_PATH), want.path);
    }
    // The rows are the reference's: what the queue counts of them, recounted.
    ExpectIndexesAgreeWithTheRows(q);
}

}  // namespace

TEST(UploadQueue, RowsPutBackInAnyOrderOfTheirIdsAreFoundByThem)
{
    // Kept rows come back in the list's order, which a move made before the close may
    // have put out of the order of their ids.
    const std::vector<std::vector<ItemId>> orders = {{1, 2, 3, 4}, {4, 3, 2, 1}, {2, 4, 1, 3}, {1, 2, 9, 3}};
    for (const std::vector<ItemId>& order : orders) {
        UploadQueue q;
        for (const ItemId id : order)
            ASSERT_TRUE(q.Restore(id, "/", "/kept/" + std::to_string(id), false, ItemState::Ready, 1));
        EXPECT_FALSE(q.Restore(order.front(), "/", "/kept/again", false, ItemState::Ready, 1));
        ASSERT_TRUE(q.Append("/", "/new", ItemState::Ready));
        const ItemId added = q.IdAt(static_cast<long>(order.size()));
        EXPECT_GT(added, *std::max_element(order.begin(), order.end()));
        ASSERT_TRUE(q.Remove(1));
        std::vector<ItemId> left(order);
        left.erase(left.begin() + 1);
        left.push_back(added);
        for (size_t row = 0; row < left.size(); ++row)
            EXPECT_EQ(q.FindById(left[row]), static_cast<long>(row)) << "id " << left[row];
        EXPECT_EQ(q.FindById(order[1]), -1);
    }
}

TEST(UploadQueue, TheCompactStoreAgreesWithAPlainListOverRandomChanges)
{
    UploadQueue q;
    ReferenceQueue ref;
    const StatusWrite writes[] = {{ItemState::Ready, nullptr},
                                  {ItemState::Failed, nullptr},
                                  {ItemState::Error, nullptr},
                                  {ItemState::Uploading, nullptr},
                                  {ItemState::Aborted, nullptr},
                                  {ItemState::Uploaded, nullptr},
                                  {ItemState::Uploading, "Uploading..  42%"},
                                  {ItemState::Uploading, ""}};
    const wxString parts[] = {"/", "photos/", "photos/2009/", wxString::FromUTF8("f\xC3\xB6to/"), "a b/"};
    const std::string folders[] = {"/data/", "/DATA/", "rel/", "", "/x\xFF/", "/\xC3\xA9t\xC3\xA9/"};
    // Where a walk found rows: a few trees shared by many rows, and none.
    const WalkOriginRef origins[] = {std::make_shared<const WalkOrigin>(WalkOrigin{"/data/", "/srv/data"}),
                                     std::make_shared<const WalkOrigin>(WalkOrigin{"rel/", "/home/ann/rel"}),
                                     std::make_shared<const WalkOrigin>(WalkOrigin{"/x/y.jpg", "/z/y.jpg"}), nullptr};
    std::vector<wxString> seen;  // paths added once, asked about again in other letter case
    // A run's changes only (rows added at the end, removed, edited) keep the rows in the
    // order of their ids; a move anywhere puts them out of it, which an emptied queue
    // ends. The middle third allows every change.
    constexpr int kSteps = 6000;
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE(step);
        const bool anyChange = step >= kSteps / 3 && step < kSteps * 2 / 3;
        if (step == kSteps * 2 / 3) {
            q.Clear();
            ref.rows.clear();
        }
        const size_t n = ref.rows.size();
        unsigned what = NextRandom(12);
        if (!anyChange && (what == 4 || what == 5 || what == 11))
            what = 6;
        if (what <= 3) {
            // Added as bytes from a walk, or as text: the same rules for both.
            const std::string bytes = folders[NextRandom(6)] + AwkwardName(NextRandom);
            const wxString part = parts[NextRandom(5)];
            const std::uint64_t size = NextRandom(5000);
            const wxString text = FromNarrow(bytes);
            const WalkOriginRef& origin = origins[NextRandom(4)];
            bool added;
            if (what <= 1)
                added = q.AppendName(part, bytes, ItemState::Ready, size, origin);
            else
                added = q.Append(part, text, ItemState::Ready, size, origin);
            ASSERT_EQ(added, ref.Append(part, text, ItemState::Ready, size, origin)) << bytes;
            seen.push_back(text);
        } else if (what == 4) {
            // Added with any state, as an edited text may be, and moved anywhere.
            const size_t pos = NextRandom(static_cast<unsigned>(n) + 1);
            const wxString path = wxString::FromUTF8("/typed/\xE2\x82\xAC ") + wxString::Format("%d", step) +
                                  (NextRandom(2) ? wxString(wxUniChar(0xDC80)) : wxString("x"));
            const StatusWrite& write = writes[NextRandom(8)];
            const WalkOriginRef& origin = origins[NextRandom(4)];
            ASSERT_TRUE(q.Append("/", path, write.state, 7, origin));
            const ItemId id = q.IdAt(static_cast<long>(n));
            ASSERT_TRUE(q.Move(n, pos));
            ref.rows.insert(ref.rows.begin() + static_cast<std::ptrdiff_t>(pos),
                            ReferenceRow{{id, path, write.state, "/", 7, origin}, StateWord(write.state)});
            write.Apply(q, static_cast<long>(pos), ref.rows[pos]);
            ASSERT_GE(id, ref.nextId);
            ref.nextId = id + 1;
        } else if (what == 5 && n) {
            const size_t from = NextRandom(static_cast<unsigned>(n)), to = NextRandom(static_cast<unsigned>(n));
            ASSERT_TRUE(q.Move(from, to));
            const ReferenceRow row = ref.rows[from];
            ref.rows.erase(ref.rows.begin() + static_cast<std::ptrdiff_t>(from));
            ref.rows.insert(ref.rows.begin() + static_cast<std::ptrdiff_t>(to), row);
        } else if (what == 6 && n) {
            const size_t row = NextRandom(3) == 0 ? 0 : NextRandom(static_cast<unsigned>(n));  // often the top row
            const ItemId id = ref.rows[row].id;
            ASSERT_TRUE(q.Remove(row));
            ref.rows.erase(ref.rows.begin() + static_cast<std::ptrdiff_t>(row));
            ASSERT_EQ(q.FindById(id), -1);
        } else if (what == 7 && n) {
            // A reset, or any other state the scheduler writes.
            const long row = static_cast<long>(NextRandom(static_cast<unsigned>(n)));
            const StatusWrite& write = NextRandom(2) ? writes[0] : writes[NextRandom(8)];
            write.Apply(q, row, ref.rows[static_cast<size_t>(row)]);
        } else if (what == 8 && n) {
            // An edited path, also into another row's path in other letter case, or
            // left as it was. A changed path has no origin any more.
            const long row = static_cast<long>(NextRandom(static_cast<unsigned>(n)));
            const unsigned kind = NextRandom(3);
            const wxString path = kind == 0                    ? ref.rows[static_cast<size_t>(row)].path
                                  : kind == 1 && !seen.empty() ? seen[NextRandom(seen.size())].Upper()
                                                               : FromNarrow("/edit/" + AwkwardName(NextRandom));
            ASSERT_TRUE(q.SetPath(row, path));
            UploadItem& edited = ref.rows[static_cast<size_t>(row)];
            if (path != edited.path)
                edited.origin = nullptr;
            edited.path = path;
        } else if (what == 9 && n) {
            const long row = static_cast<long>(NextRandom(static_cast<unsigned>(n)));
            const wxString part = parts[NextRandom(5)];
            ASSERT_TRUE(q.SetDirPart(row, part));
            ref.rows[static_cast<size_t>(row)].dirPart = part;
        } else if (what == 10 && !seen.empty()) {
            const wxString asked =
                NextRandom(2) ? seen[NextRandom(seen.size())].Upper() : seen[NextRandom(seen.size())];
            ASSERT_EQ(q.Contains(asked), ref.Contains(asked)) << asked;
        } else if (what == 11 && NextRandom(40) == 0) {
            q.Clear();
            ref.rows.clear();
        }
        ExpectSameRows(q, ref);
    }
}
