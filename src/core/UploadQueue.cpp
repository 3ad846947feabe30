/*
 * Keeps the rows of the upload list in little memory: a row holds a folder number and a place in
 * one shared block of name bytes, and its path is joined from the two when asked for. A new path
 * is hashed, looked up among the listed ones, made into a row by MakeRow and put at the end by
 * Place. Ids outlive moves and removals; positions are found from them by searching the sorted ids
 * or, once those are out of order, through an index. Counts, hint and indexes must agree before
 * the listeners are told, so telling them comes last.
 */
#include "core/UploadQueue.h"

#include <algorithm>

#include "core/NarrowText.h"
#include "core/PathFold.h"

using pathfold::IsAscii;
using pathfold::SamePath;
using pathfold::TextOf;

namespace {

// Names longer than this (no file system makes one; an edited path might) are kept
// in the folder part, which has no such limit.
constexpr size_t kLongestName = (size_t(1) << 24) - 1;
// Bytes of removed names kept before the block of names is written afresh.
constexpr size_t kDeadNamesAllowed = size_t(1) << 20;

}  // namespace

UploadQueue::UploadQueue() = default;
UploadQueue::~UploadQueue() = default;

UploadQueue::Split UploadQueue::SplitText(const wxString& path)
{
    // Kept as the bytes of the file name it stands for, as the walk gives them. A text
    // that no bytes give back exactly (typed in, say) is kept as its UTF-8.
    Split split;
    // Plain ASCII needs no conversion: each character is its own byte, and the flag stays false.
    if (IsAscii(path)) {
        split.bytes.reserve(path.length());
        for (wxString::const_iterator it = path.begin(); it != path.end(); ++it)
            split.bytes += static_cast<char>(static_cast<wxUniChar::value_type>(*it));
        return split;
    }
    split.bytes = ToNarrow(path);
    // The bytes are taken only if they turn back into the very same text; an empty result counts
    // as a failed conversion and goes on to UTF-8.
    if (!split.bytes.empty() && FromNarrow(split.bytes) == path)
        return split;
    const wxScopedCharBuffer utf8 = path.utf8_str();
    split.bytes.assign(utf8.data(), utf8.length());
    split.utf8 = true;
    return split;
}

// Does more than fill in a row: it takes a folder, appends the name, enters the hash and counts an
// unknown size. The row is not in m_rows yet, so the caller has to put it there, and ReleaseRow is
// what undoes the rest.
UploadQueue::Row UploadQueue::MakeRow(ItemId id, const wxString& dirPart, const std::string& bytes, bool utf8,
                                      ItemState state, std::uint64_t size, std::uint32_t origin, std::uint32_t hash)
{
    // The folder part keeps its slash: "/a/b/c.jpg" is cut at 5 into "/a/b/" and "c.jpg". Without
    // a slash the cut is 0 and the whole path is the name.
    size_t cut = bytes.rfind('/');
    cut = cut == std::string::npos ? 0 : cut + 1;
    // The end of an overlong name stays in the name part and its beginning joins the folder: of
    // 16777216 bytes, the first one moves over. BytesOf only joins the two parts, so the path
    // reads the same wherever it was cut.
    if (bytes.size() - cut > kLongestName)
        cut = bytes.size() - kLongestName;
    Row row{};
    row.id = id;
    row.sizeKnown = size != kUnknownSize;
    // An unknown size is stored as 0 so that it adds nothing to the byte totals; sizeKnown tells
    // it from a file that really is empty.
    row.size = row.sizeKnown ? size : 0;
    m_unsized += row.sizeKnown ? 0 : 1;
    row.folder = m_folders.FolderFor(bytes.data(), cut, dirPart, origin);
    row.nameAt = m_names.size();
    row.nameLength = bytes.size() - cut;
    row.utf8 = utf8;
    row.state = state;
    m_names.insert(m_names.end(), bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
    // The index holds ids rather than positions, so moving or removing other rows leaves it valid.
    m_paths.Add(hash, id);
    return row;
}

// Gives back what MakeRow took. It leaves m_rows, the state counts and the index of ids to the
// caller.
void UploadQueue::ReleaseRow(const Row& row)
{
    m_unsized -= row.sizeKnown ? 0 : 1;
    // The hash is worked out from the folder's and the name's bytes, so this has to come before
    // the folder is released.
    m_paths.Erase(HashOf(row), row.id);
    // The name's bytes stay in the block as dead ones until CompactNames drops them.
    m_deadNames += row.nameLength;
    m_folders.ReleaseFolder(row.folder);
}

std::string UploadQueue::BytesOf(const Row& row) const
{
    std::string bytes = m_folders[row.folder].bytes;
    bytes.append(m_names.data() + row.nameAt, row.nameLength);
    return bytes;
}

wxString UploadQueue::PathText(const Row& row) const
{
    return TextOf(BytesOf(row), row.utf8);
}

// Must give the same value as PathHash gave for the whole path when the row was made, or
// ReleaseRow would not find the entry to erase.
std::uint32_t UploadQueue::HashOf(const Row& row) const
{
    return m_folders.NameHash(row.folder, m_names.data() + row.nameAt, row.nameLength, row.utf8);
}

// The hash only proposes rows; SamePath decides, and may accept a path in another letter case.
// Gives the row's position, or -1.
long UploadQueue::FindBytes(const std::string& bytes, bool utf8, std::uint32_t hash) const
{
    long found = -1;
    m_paths.Any(hash, [&](std::uint64_t id) {
        const long at = FindById(id);
        if (at < 0)
            return false;
        const Row& row = m_rows[static_cast<size_t>(at)];
        if (!SamePath(BytesOf(row), row.utf8, bytes, utf8))
            return false;
        found = at;
        return true;
    });
    return found;
}

// Adds nothing itself: Listing::Added means that the path is free to be added. With "/a/B.jpg"
// listed, "/a/b.jpg" gives OtherCase and "/a/B.jpg" gives Listed.
Listing UploadQueue::ListingOf(const std::string& bytes, bool utf8, std::uint32_t hash) const
{
    const long at = FindBytes(bytes, utf8, hash);
    if (at < 0)
        return Listing::Added;
    // Letter case is all a listed path may differ in; one that differs in nothing is
    // the same path given again.
    const Row& row = m_rows[static_cast<size_t>(at)];
    // Bytes can be compared directly only when both are of the same kind; otherwise the same text
    // may have different bytes, and the texts are compared.
    const bool same = row.utf8 == utf8 ? BytesOf(row) == bytes : PathText(row) == TextOf(bytes, utf8);
    return same ? Listing::Listed : Listing::OtherCase;
}

bool UploadQueue::Contains(const wxString& path) const
{
    const Split split = SplitText(path);
    return FindBytes(split.bytes, split.utf8, m_folders.PathHash(split.bytes, split.utf8)) >= 0;
}

wxString UploadQueue::ListedAs(const wxString& path) const
{
    const Split split = SplitText(path);
    const long at = FindBytes(split.bytes, split.utf8, m_folders.PathHash(split.bytes, split.utf8));
    return at < 0 ? wxString() : PathText(m_rows[static_cast<size_t>(at)]);
}

// The row found may differ from the path in letter case, so a caller that needs the exact file
// compares PathBytes too, as UploadList::AddFound does.
long UploadQueue::FindName(const std::string& path) const
{
    return FindBytes(path, false, m_folders.PathHash(path, false));
}

// Whoever changes a counted row's state or size takes it off with -1 before the change and adds it
// with +1 after, so that the same amount goes off as once went on.
void UploadQueue::Count(const Row& row, int sign)
{
    if (row.state == ItemState::Ready) {
        m_ready += sign;
        // Adding the negated unsigned size wraps round to a subtraction: 300 bytes less a row of
        // 100 leaves 200.
        m_readyBytes += sign > 0 ? row.size : -row.size;
    } else if (row.state == ItemState::Failed) {
        m_failed += sign;
    }
}

// The index stores m_base plus the position, for the rows from first up to but not including last.
// The delta allows for a shift that the caller is about to make. While the ids are in order there
// is no index to correct.
void UploadQueue::Renumber(size_t first, size_t last, long long delta)
{
    if (m_idsInOrder)
        return;
    for (size_t i = first; i < last; ++i)
        m_seqOf.Set(m_rows[i].id, m_base + static_cast<long long>(i) + delta);
}

bool UploadQueue::PathEmpty(const Row& row) const
{
    return row.nameLength == 0 && m_folders[row.folder].bytes.empty();
}

void UploadQueue::Place(Row row)
{
    // Rows come in at the end. One restored under an id below the last row's puts the
    // ids out of their order, and the index of them is made.
    const size_t pos = m_rows.size();
    // Settled before Count, so that a row with an empty path is never counted as "Ready".
    if (row.state == ItemState::Ready && PathEmpty(row))
        row.state = ItemState::Error;  // nothing to send
    Count(row, +1);
    // Indexes the rows already listed; the new one is inserted just below.
    if (m_idsInOrder && !m_rows.empty() && m_rows.back().id > row.id)
        IndexIds();
    if (!m_idsInOrder)
        m_seqOf.Insert(row.id, m_base + static_cast<long long>(pos));
    m_rows.push_back(row);

    // The hint equals the new position only when no earlier row can be "Ready". With three failed
    // rows and the hint at 3, a "Ready" row leaves it at 3 and another failed one moves it to 4.
    if (pos <= m_readyHint)
        m_readyHint = row.state == ItemState::Ready ? pos : m_readyHint + 1;
    m_listeners.Tell([&](UploadQueueListener& l) { l.RowAdded(*this, pos); });
}

Listing UploadQueue::Add(const wxString& dirPart, const wxString& path, ItemState state, std::uint64_t size,
                         const WalkOriginRef& origin)
{
    const Split split = SplitText(path);
    const std::uint32_t hash = m_folders.PathHash(split.bytes, split.utf8);
    const Listing listing = ListingOf(split.bytes, split.utf8, hash);
    if (listing != Listing::Added)
        return listing;
    // The id is taken only here, after the duplicate check, so a refused path uses up none.
    Place(MakeRow(m_nextId++, dirPart, split.bytes, split.utf8, state, size, m_folders.OriginFor(origin), hash));
    return Listing::Added;
}

// As Add, but for bytes that are a file name already: nothing is converted.
Listing UploadQueue::AddName(const wxString& dirPart, const std::string& path, ItemState state, std::uint64_t size,
                             const WalkOriginRef& origin)
{
    const std::uint32_t hash = m_folders.PathHash(path, false);
    const Listing listing = ListingOf(path, false, hash);
    if (listing != Listing::Added)
        return listing;
    Place(MakeRow(m_nextId++, dirPart, path, false, state, size, m_folders.OriginFor(origin), hash));
    return Listing::Added;
}

bool UploadQueue::Restore(ItemId id, const wxString& dirPart, const std::string& pathBytes, bool pathIsUtf8,
                          ItemState state, std::uint64_t size, const WalkOriginRef& origin, std::uint64_t originSerial)
{
    // Ids past every id given so far are new without a look: kept rows mostly come
    // back in the order of their ids.
    if (id == kNoItem || (id < m_nextId && FindById(id) >= 0))
        return false;
    const std::uint32_t hash = m_folders.PathHash(pathBytes, pathIsUtf8);
    // A path that differs from a listed one only in letter case is refused here as well.
    if (FindBytes(pathBytes, pathIsUtf8, hash) >= 0)
        return false;
    // Later additions must get ids above every restored one: restoring 7 when the next was 3 makes
    // the next 8.
    m_nextId = std::max(m_nextId, id + 1);
    Place(MakeRow(id, dirPart, pathBytes, pathIsUtf8, state, size, m_folders.OriginFor(origin, originSerial), hash));
    return true;
}

// Takes the row out and sets it down so that it ends at position `to`: A B C D moved from 0 to 2
// becomes B C A D.
bool UploadQueue::Move(size_t from, size_t to)
{
    if (from >= m_rows.size() || to >= m_rows.size())
        return false;
    if (from == to)
        return true;
    // Once a row is moved the ids no longer rise down the list, and FindById could not search
    // them, so the index takes over until the list is empty.
    if (m_idsInOrder)
        IndexIds();
    const size_t low = std::min(from, to);
    const size_t high = std::max(from, to);
    // Only the rows between the two places change position.
    const Row row = m_rows[from];
    // The ranges overlap, so the direction matters: shifting up goes from the front and shifting
    // down from the back, or rows would be overwritten before they were copied.
    if (from < to)
        std::move(m_rows.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                  m_rows.begin() + static_cast<std::ptrdiff_t>(to) + 1,
                  m_rows.begin() + static_cast<std::ptrdiff_t>(from));
    else
        std::move_backward(m_rows.begin() + static_cast<std::ptrdiff_t>(to),
                           m_rows.begin() + static_cast<std::ptrdiff_t>(from),
                           m_rows.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    m_rows[to] = row;
    Renumber(low, high + 1, 0);
    // Rows above the lower place did not change, but any from there on may now be "Ready".
    m_readyHint = std::min(m_readyHint, low);
    m_listeners.Tell([&](UploadQueueListener& l) { l.RowMoved(*this, from, to); });
    return true;
}

bool UploadQueue::Remove(size_t row)
{
    if (row >= m_rows.size())
        return false;
    // A copy, as the id is still needed for the listeners after the row is erased.
    const Row gone = m_rows[row];
    ReleaseRow(gone);
    Count(gone, -1);
    m_progress.erase(gone.id);
    if (!m_idsInOrder)
        m_seqOf.Erase(gone.id);
    const size_t before = row;
    const size_t after = m_rows.size() - row - 1;
    // Only the shorter side is renumbered. Removing row 2 of 10 with m_base at 0 gives rows 0 and
    // 1 the numbers 1 and 2 and raises m_base to 1; old row 3 keeps its 3, which now reads as
    // position 2. Taking the top row renumbers nothing.
    if (before < after) {
        Renumber(0, row, +1);
        ++m_base;
    } else {
        Renumber(row + 1, m_rows.size(), -1);
    }
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(row));
    // An empty list is in order again, so rows added later do without the index.
    if (m_rows.empty()) {
        m_seqOf.Clear();
        m_idsInOrder = true;
    }
    // Rows below the removed one moved up. If the row at the hint itself went, the hint already
    // stands on the next row to look at.
    if (row < m_readyHint)
        --m_readyHint;
    // Has to follow the erase: it copies the name of each row in m_rows and sets the dead count to
    // 0, so a removed row still there would be carried along uncounted.
    CompactNames();
    m_listeners.Tell([&](UploadQueueListener& l) { l.RowRemoved(*this, row, gone.id); });
    return true;
}

void UploadQueue::Clear()
{
    // Swapping with empty containers gives the memory back, which clear() need not do. m_nextId is
    // left alone, so an addition does not reuse the id of a cleared row.
    std::deque<Row>().swap(m_rows);
    std::vector<char>().swap(m_names);
    m_deadNames = 0;
    m_folders.Clear();
    m_progress.clear();
    m_seqOf.Clear();
    m_idsInOrder = true;
    m_paths.Clear();
    m_base = 0;
    m_ready = m_failed = 0;
    m_unsized = 0;
    m_readyBytes = 0;
    m_readyHint = 0;
    m_listeners.Tell([&](UploadQueueListener& l) { l.Cleared(*this); });
}

// Changes nameAt in the rows, so no copy of a Row taken earlier may be used to read a name
// afterwards. With 4 MiB of names, 1.5 MiB dead are left alone and 2 MiB are dropped.
void UploadQueue::CompactNames()
{
    // Written afresh once most of the block is dead: each byte is copied at most once
    // for every byte that died, so a removal stays constant work on average.
    if (m_deadNames < kDeadNamesAllowed || m_deadNames * 2 < m_names.size())
        return;
    std::vector<char> names;
    names.reserve(m_names.size() - m_deadNames);
    for (Row& row : m_rows) {
        const size_t at = names.size();
        names.insert(names.end(), m_names.begin() + static_cast<std::ptrdiff_t>(row.nameAt),
                     m_names.begin() + static_cast<std::ptrdiff_t>(row.nameAt + row.nameLength));
        row.nameAt = at;
    }
    m_names.swap(names);
    m_deadNames = 0;
}

UploadItem UploadQueue::at(size_t row) const
{
    // Unlike the lookups below, this throws std::out_of_range for a row past the end.
    const Row& r = m_rows.at(row);
    UploadItem item;
    item.id = r.id;
    item.path = PathText(r);
    item.state = r.state;
    item.dirPart = m_folders[r.folder].dirPart;
    item.size = r.size;
    item.origin = OriginAt(static_cast<long>(row));
    return item;
}

// The origin is kept with the folder, not the row; null means a row outside the list or a folder
// without an origin.
WalkOriginRef UploadQueue::OriginAt(long row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return nullptr;
    const std::uint32_t origin = m_folders[m_rows[static_cast<size_t>(row)].folder].origin;
    return origin == QueueFolders::kNoOrigin ? nullptr : m_folders.OriginRef(origin);
}

std::uint64_t UploadQueue::OriginSerialAt(long row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return 0;
    const std::uint32_t origin = m_folders[m_rows[static_cast<size_t>(row)].folder].origin;
    return origin == QueueFolders::kNoOrigin ? 0 : m_folders.OriginSerial(origin);
}

wxString UploadQueue::GetCell(long row, int column) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return wxString();
    const Row& r = m_rows[static_cast<size_t>(row)];
    switch (column) {
    case COL_PATH: return PathText(r);
    case COL_STATUS:
        // A row being sent shows its progress text in place of the state's word, if it has one.
        if (r.state == ItemState::Uploading && !m_progress.empty()) {
            const auto it = m_progress.find(r.id);
            if (it != m_progress.end())
                return it->second;
        }
        return StateWord(r.state);
    case COL_DIRPART: return m_folders[r.folder].dirPart;
    default: return wxString();
    }
}

ItemState UploadQueue::StateAt(long row) const
{
    return InQueue(row) ? m_rows[static_cast<size_t>(row)].state : ItemState::Error;
}

std::string UploadQueue::PathBytes(long row, bool* isUtf8) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return std::string();
    const Row& r = m_rows[static_cast<size_t>(row)];
    // Left untouched when the row is outside the list.
    if (isUtf8)
        *isUtf8 = r.utf8;
    return BytesOf(r);
}

// Also 0 for a size not known yet; SizeKnown tells the two apart.
std::uint64_t UploadQueue::SizeAt(long row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return 0;
    return m_rows[static_cast<size_t>(row)].size;
}

bool UploadQueue::SizeKnown(long row) const
{
    return row >= 0 && static_cast<size_t>(row) < m_rows.size() && m_rows[static_cast<size_t>(row)].sizeKnown;
}

void UploadQueue::SetSize(long row, std::uint64_t size)
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || size == kUnknownSize)
        return;
    Row& r = m_rows[static_cast<size_t>(row)];
    // Taken off with the old size and added with the new, so the bytes of "Ready" rows follow. No
    // listener is told.
    Count(r, -1);
    m_unsized -= r.sizeKnown ? 0 : 1;
    r.size = size;
    r.sizeKnown = true;
    Count(r, +1);
}

// The one way by which SetState and SetProgress change a row; a null progress means there is no
// text to keep.
void UploadQueue::ChangeState(size_t row, ItemState state, const wxString* progress)
{
    Row& r = m_rows[row];
    if (state == ItemState::Ready && PathEmpty(r))
        state = ItemState::Error;  // nothing to send
    const ItemState was = r.state;
    // The old text goes whatever the new state is, so a row that stops uploading leaves none
    // behind; SetProgress stores its new one below.
    const bool hadProgress = was == ItemState::Uploading && m_progress.erase(r.id) > 0;
    Count(r, -1);
    r.state = state;
    Count(r, +1);
    if (progress)
        m_progress[r.id] = *progress;
    // A row that stops being "Ready" needs no change here, as FirstReady steps over it.
    if (state == ItemState::Ready)
        m_readyHint = std::min(m_readyHint, row);
    // The progress of the row being sent is no change of its state.
    if (was != state)
        m_listeners.Tell([&](UploadQueueListener& l) { l.RowChanged(*this, row); });
    else if (progress || hadProgress)
        m_listeners.Tell([&](UploadQueueListener& l) { l.ProgressChanged(*this, row); });
}

bool UploadQueue::SetState(long row, ItemState state)
{
    if (!InQueue(row))
        return false;
    ChangeState(static_cast<size_t>(row), state, nullptr);
    return true;
}

bool UploadQueue::SetProgress(long row, const wxString& text)
{
    if (!InQueue(row))
        return false;
    ChangeState(static_cast<size_t>(row), ItemState::Uploading, &text);
    return true;
}

bool UploadQueue::SetPath(long row, const wxString& path)
{
    // The duplicate index follows an edited path. A path the user typed is the user's
    // own: where the walk found the old one no longer speaks for it.
    // The same text leaves the row as it is: its bytes are the name on disk, which a
    // text may not give back.
    if (!InQueue(row))
        return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    if (path == PathText(r))
        return true;
    // Copied before ReleaseRow, which may give up the folder it is read from.
    const wxString dirPart = m_folders[r.folder].dirPart;
    const Split split = SplitText(path);
    ReleaseRow(r);
    // The row keeps its id and its place, so neither the index of ids nor the progress text has to
    // change.
    Row made = MakeRow(r.id, dirPart, split.bytes, split.utf8, r.state, r.size, QueueFolders::kNoOrigin,
                       m_folders.PathHash(split.bytes, split.utf8));
    // ReleaseRow and MakeRow do not touch the state counts, so an emptied path is moved from
    // "Ready" to "Error" here.
    if (made.state == ItemState::Ready && PathEmpty(made)) {
        Count(r, -1);
        made.state = ItemState::Error;
        Count(made, +1);
    }
    // Before CompactNames, which finds the names to keep, and corrects their places, through
    // m_rows.
    r = made;
    CompactNames();
    m_listeners.Tell([&](UploadQueueListener& l) { l.RowChanged(*this, static_cast<size_t>(row)); });
    return true;
}

// The path's bytes stay the same, and with them its hash, so the duplicate index needs no change.
bool UploadQueue::SetDirPart(long row, const wxString& dirPart)
{
    if (!InQueue(row))
        return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    const std::string folderBytes = m_folders[r.folder].bytes;
    const std::uint32_t folder =
        m_folders.FolderFor(folderBytes.data(), folderBytes.size(), dirPart, m_folders[r.folder].origin);
    // Released only after the new folder is taken, so one that serves both is not given up in
    // between.
    m_folders.ReleaseFolder(r.folder);
    r.folder = folder;
    m_listeners.Tell([&](UploadQueueListener& l) { l.RowChanged(*this, static_cast<size_t>(row)); });
    return true;
}

void UploadQueue::TellSettled() const
{
    m_listeners.Tell([&](UploadQueueListener& l) { l.Settled(*this); });
}

long UploadQueue::FindById(ItemId id) const
{
    if (id == kNoItem)
        return -1;
    if (m_idsInOrder) {
        if (m_rows.empty() || id < m_rows.front().id)
            return -1;
        // Where the row stands when no row below the top one has gone: the walk's rows
        // have consecutive ids and a run takes them from the top, so this is where it is.
        const ItemId guess = std::min<ItemId>(id - m_rows.front().id, m_rows.size() - 1);
        // Ids rise without repeats, so a row can stand no lower than its id's distance from the
        // first. In 5, 6, 9, 10 the guess for 6 is row 1, a hit; for 9 it is row 3, which holds
        // 10, and the search above it finds row 2.
        if (m_rows[guess].id == id)
            return static_cast<long>(guess);
        // Else it stands above: rows between went.
        const auto end = m_rows.begin() + static_cast<std::ptrdiff_t>(guess);
        const auto found =
            std::lower_bound(m_rows.begin(), end, id, [](const Row& row, ItemId wanted) { return row.id < wanted; });
        return found != end && found->id == id ? static_cast<long>(found - m_rows.begin()) : -1;
    }
    long long seq = 0;
    if (!m_seqOf.Get(id, &seq))
        return -1;
    // Undoes the offset that Remove keeps in m_base: number 3 with m_base at 1 is row 2.
    return static_cast<long>(seq - m_base);
}

// Goes through all the rows, once for each time the ids fall out of order; from then on Place,
// Renumber and Remove keep the index up to date.
void UploadQueue::IndexIds()
{
    m_idsInOrder = false;
    m_seqOf.Clear();
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_seqOf.Insert(m_rows[i].id, m_base + static_cast<long long>(i));
}

ItemId UploadQueue::IdAt(long row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return kNoItem;
    return m_rows[static_cast<size_t>(row)].id;
}

// Moves the hint on although it is const, so even this call belongs on the queue's thread.
long UploadQueue::FirstReady() const
{
    // Rows above the hint are known not to be "Ready"; each row is passed over once
    // until a change above the hint moves it back up.
    while (m_readyHint < m_rows.size() && m_rows[m_readyHint].state != ItemState::Ready)
        ++m_readyHint;
    return m_readyHint < m_rows.size() ? static_cast<long>(m_readyHint) : -1;
}

// An estimate: the rows count by their number, the names by the room reserved for them, and the
// progress texts not at all.
size_t UploadQueue::MemoryUsed() const
{
    return m_rows.size() * sizeof(Row) + m_names.capacity() + m_folders.MemoryUsed() + m_seqOf.MemoryUsed() +
           m_paths.MemoryUsed();
}
