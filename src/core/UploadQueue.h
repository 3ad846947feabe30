#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

#include "core/ItemState.h"
#include "core/Listeners.h"
#include "core/QueueFolders.h"
#include "core/QueueIndexes.h"
#include "core/WalkOrigin.h"

// A size not looked up yet.
constexpr std::uint64_t kUnknownSize = UINT64_MAX;

// Columns of a row, by position.
enum QueueColumn { COL_PATH = 0, COL_STATUS = 1, COL_DIRPART = 2 };

using ItemId = std::uint64_t;
constexpr ItemId kNoItem = 0;

// What an attempt to add a path did.
enum class Listing : std::uint8_t {
    Added,
    Listed,     // the same path is listed already
    OtherCase,  // a listed path differs from it only in letter case
};

// One row, as a copy of its cells.
struct UploadItem {
    ItemId id = kNoItem;  // ours, stable while the row exists; never reused
    wxString path;
    ItemState state = ItemState::Ready;
    wxString dirPart;        // always ends in "/"
    std::uint64_t size = 0;  // bytes, as found when the row was listed (0 when unknown)
    WalkOriginRef origin;    // where the walk found it, shared by the rows of one tree; null: nowhere
};

class UploadQueue;

// Follows the queue: told of every change, on the queue's thread, right after it was
// made. Each does nothing unless the listener overrides it.
class UploadQueueListener {
public:
    virtual ~UploadQueueListener() = default;
    virtual void RowAdded(const UploadQueue& queue, size_t row) {}  // inserted at `row`
    virtual void RowMoved(const UploadQueue& queue, size_t from, size_t to) {}
    virtual void RowChanged(const UploadQueue& queue, size_t row) {}  // path, directory part or state
    // The progress text of a row being sent ("Uploading..  42%") changed; its state did not.
    virtual void ProgressChanged(const UploadQueue& queue, size_t row) {}
    virtual void RowRemoved(const UploadQueue& queue, size_t row, ItemId id) {}  // stood at `row`
    virtual void Cleared(const UploadQueue& queue) {}
    // A change from outside the run is complete (paths added, a row reset or removed
    // by the user, a list restored): what follows the changes one by one may draw now.
    // The run's own changes are not followed by this: the run says when its counts
    // are due.
    virtual void Settled(const UploadQueue& queue) {}
};

// The upload queue as data, without a display: rows in queue order, top first,
// addressed by position, with a case-insensitive index of the paths for the
// duplicate check. An UploadList owns it; the list control, the status counts and the
// kept list follow it as its listeners.
//
// A row without a path is never "Ready", however it comes (added, kept between runs,
// edited, reset): nothing could be sent for it, so it stands as "Error".
//
// A run touches the queue once per file, so that work must not grow with the queue:
// the counts of "Ready" and "Failed" rows are kept as rows change, a row is found by
// its id at the place its id gives (or through an index, once rows were put out of
// the order of their ids), the next "Ready" row is searched from where the last one
// was found, and removing the top row moves no other row.
//
// A million rows must fit in a few hundred bytes each, indexes included, so a row is
// 32 bytes: the path's folder part is held once per folder (with the directory part,
// which is the same for every file of a walked folder), the name as its bytes in one
// block, the state as a number. The texts of a row are made when they are asked for,
// which the list does only for the rows it draws. Where the walk found a row (its
// WalkOrigin) is held once per tree and named by the folder, so it costs a row nothing.
// The folders and origins are QueueFolders' to keep; the queue holds the rows, the
// names and the indexes.
class UploadQueue {
public:
    UploadQueue();
    ~UploadQueue();
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    // A copy of the row's cells; the row must exist.
    UploadItem at(size_t row) const;

    // Adds a row at the end unless a row with the same path (whole text, letter case
    // ignored) exists, and says which it was.
    Listing Add(const wxString& dirPart, const wxString& path, ItemState state, std::uint64_t size = 0,
                const WalkOriginRef& origin = nullptr);
    // The same for a path given as the bytes of a file name (the directory walk's),
    // which are kept as they are: no text is made for the row until it is shown.
    Listing AddName(const wxString& dirPart, const std::string& path, ItemState state, std::uint64_t size = 0,
                    const WalkOriginRef& origin = nullptr);
    // Add and AddName for a caller that needs only to know whether a row was added.
    bool Append(const wxString& dirPart, const wxString& path, ItemState state, std::uint64_t size = 0,
                const WalkOriginRef& origin = nullptr)
    {
        return Add(dirPart, path, state, size, origin) == Listing::Added;
    }
    bool AppendName(const wxString& dirPart, const std::string& path, ItemState state, std::uint64_t size = 0,
                    const WalkOriginRef& origin = nullptr)
    {
        return AddName(dirPart, path, state, size, origin) == Listing::Added;
    }
    // Puts back a row that was kept between runs, under the id it had. Ids given here
    // must be new to the queue; later rows get higher ones. False for a path listed
    // already or an id that is taken. `originSerial` is the number the origin had
    // (OriginSerialAt), kept with it; rows restored with one origin share it.
    bool Restore(ItemId id, const wxString& dirPart, const std::string& pathBytes, bool pathIsUtf8, ItemState state,
                 std::uint64_t size, const WalkOriginRef& origin = nullptr, std::uint64_t originSerial = 0);

    // Moves the row at `from` so that it stands at `to` afterwards, keeping its id and
    // cells; false (and nothing moves) when either position is outside the queue.
    bool Move(size_t from, size_t to);

    // Removes the row at `row`; a position at or past the end removes nothing.
    bool Remove(size_t row);
    void Clear();

    // A cell's text by position, as the list shows it; the empty text out of range.
    // The Status cell holds the state's word, or the progress of a row being sent.
    wxString GetCell(long row, int column) const;

    // Changes by position; out of range they change nothing and say false.
    // The duplicate index follows an edited path, and an edited path loses its origin.
    bool SetPath(long row, const wxString& path);
    bool SetDirPart(long row, const wxString& dirPart);
    // A state; the progress text the row had goes with it.
    bool SetState(long row, ItemState state);
    // The progress of a row being sent ("Uploading..  42%"), shown in its Status cell
    // until its state changes: the row is "Uploading" from now on, if it was not.
    bool SetProgress(long row, const wxString& text);

    // Where the walk found the row (null: nowhere, or outside the queue), and a number
    // for that origin, the same for every row that shares it and never given to another
    // while the queue lives (0 for none).
    WalkOriginRef OriginAt(long row) const;
    std::uint64_t OriginSerialAt(long row) const;

    // The row's state; Error for a row outside the queue.
    ItemState StateAt(long row) const;
    // The row's path as it is kept: its bytes, and whether they are the UTF-8 of its
    // text (a text that no file name's bytes give) rather than a file name's bytes.
    std::string PathBytes(long row, bool* isUtf8 = nullptr) const;
    // A row's size in bytes: 0 while it is not known. Rows listed from a walk come
    // without (kUnknownSize given as the size); SetSize gives it, once.
    std::uint64_t SizeAt(long row) const;
    bool SizeKnown(long row) const;
    void SetSize(long row, std::uint64_t size);
    size_t UnsizedCount() const { return m_unsized; }

    // True when some row's path equals `path`, letter case ignored.
    bool Contains(const wxString& path) const;
    // The path of that row as it is listed; the empty text when there is none.
    wxString ListedAs(const wxString& path) const;
    // Position of the row listed under the bytes of a file name (AddName's), letter case
    // ignored as the duplicate check ignores it, or -1.
    long FindName(const std::string& path) const;

    // Position of the row with that id, or -1 when it is gone.
    long FindById(ItemId id) const;
    ItemId IdAt(long row) const;

    // The topmost row in the state "Ready", or -1.
    long FirstReady() const;

    // Rows in the state "Ready" or "Failed", and the bytes of the "Ready" ones.
    size_t ReadyCount() const { return m_ready; }
    size_t FailedCount() const { return m_failed; }
    std::uint64_t ReadyBytes() const { return m_readyBytes; }

    // Any number follow the queue, each as long as it holds its subscription.
    using Subscription = Listeners<UploadQueueListener>::Subscription;
    Subscription Subscribe(UploadQueueListener& listener) const { return m_listeners.Subscribe(listener); }
    // Tells the listeners that a change from outside the run is complete (Settled).
    void TellSettled() const;

    // What the rows and their indexes hold, in bytes, for the figures.
    size_t MemoryUsed() const;

private:
    struct Row {
        ItemId id;
        std::uint64_t size;
        std::uint64_t nameAt : 38;  // in m_names
        std::uint64_t nameLength : 24;
        std::uint64_t utf8 : 1;       // the path's bytes are UTF-8 text, not a file name's bytes
        std::uint64_t sizeKnown : 1;  // else `size` is 0 until SetSize
        std::uint32_t folder;         // in m_folders
        ItemState state;
    };
    // A path split for keeping.
    struct Split {
        std::string bytes;
        bool utf8 = false;
    };

    static Split SplitText(const wxString& path);
    Row MakeRow(ItemId id, const wxString& dirPart, const std::string& bytes, bool utf8, ItemState state,
                std::uint64_t size, std::uint32_t origin, std::uint32_t hash);
    void ReleaseRow(const Row& row);
    bool PathEmpty(const Row& row) const;
    void Place(Row row);  // at the end
    bool InQueue(long row) const { return row >= 0 && static_cast<size_t>(row) < m_rows.size(); }
    // The row whose path equals these bytes, letter case ignored, or -1.
    long FindBytes(const std::string& bytes, bool utf8, std::uint32_t hash) const;
    Listing ListingOf(const std::string& bytes, bool utf8, std::uint32_t hash) const;
    std::uint32_t HashOf(const Row& row) const;
    void IndexIds();
    std::string BytesOf(const Row& row) const;
    wxString PathText(const Row& row) const;
    void ChangeState(size_t row, ItemState state, const wxString* progress);
    void Count(const Row& row, int sign);
    void Renumber(size_t first, size_t last, long long delta);
    void CompactNames();

    std::deque<Row> m_rows;
    std::vector<char> m_names;  // the names of the rows, back to back
    size_t m_deadNames = 0;     // bytes in m_names of names no row has any more
    // The folder parts, directory parts and origins the rows name by number.
    QueueFolders m_folders;
    std::unordered_map<ItemId, wxString> m_progress;  // of the rows being sent that have one
    // While the rows stand in the order of their ids (rows are added at the end with
    // ever higher ids and leave from anywhere), a row is found by a binary search and
    // no index is kept. The index is made when a row is first put out of that order,
    // and given up when the queue is empty.
    bool m_idsInOrder = true;
    IdPositions m_seqOf;  // id -> seq (position + m_base), when the ids are out of order
    PathHashes m_paths;   // hash of the folded path -> ids
    long long m_base = 0;
    ItemId m_nextId = 1;
    size_t m_ready = 0;
    size_t m_failed = 0;
    size_t m_unsized = 0;
    std::uint64_t m_readyBytes = 0;
    mutable size_t m_readyHint = 0;  // no row above it is "Ready"
    mutable Listeners<UploadQueueListener> m_listeners;
};
