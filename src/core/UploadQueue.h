#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include <wx/string.h>

#include "core/WalkOrigin.h"

// The state words of an upload item, compared exactly.
namespace state {
extern const wxString Ready;
extern const wxString Error;
extern const wxString Uploading;
extern const wxString Uploaded;
extern const wxString Failed;
extern const wxString Aborted;
}  // namespace state

// Columns of a row, by position.
enum QueueColumn { COL_PATH = 0, COL_STATUS = 1, COL_DIRPART = 2 };

using ItemId = std::uint64_t;
constexpr ItemId kNoItem = 0;

struct UploadItem {
    ItemId id = kNoItem;  // ours, stable while the row exists; never reused
    wxString path;
    wxString status;
    wxString dirPart;        // always ends in "/"
    std::uint64_t size = 0;  // bytes, as found when the row was listed (0 when unknown)
    WalkOriginRef origin;    // where the walk found it, shared by the rows of one tree; null: nowhere
};

// The upload queue as data, without a display: rows in queue order, top first,
// addressed by position, with a case-insensitive index of the paths for the
// duplicate check. The list control is a view of it.
//
// A run touches the queue once per file, so that work must not grow with the queue:
// the counts of "Ready" and "Failed" rows are kept as rows change, a row is found by
// its id through an index, the next "Ready" row is searched from where the last one
// was found, and removing the top row moves no other row.
class UploadQueue {
public:
    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    const UploadItem& at(size_t row) const { return m_rows.at(row); }

    // Adds a row at the end unless a row with the same path (whole text, letter case
    // ignored) exists. Returns true when a row was added.
    bool Append(const wxString& dirPart, const wxString& path, const wxString& status, std::uint64_t size = 0,
                WalkOriginRef origin = nullptr);

    // Inserts a row at `pos` (0..size, clamped) with a new id.
    ItemId Insert(size_t pos, const wxString& path, const wxString& status, const wxString& dirPart,
                  std::uint64_t size = 0, WalkOriginRef origin = nullptr);

    // Moves the row at `from` so that it stands at `to` afterwards, keeping its id and
    // cells; false (and nothing moves) when either position is outside the queue.
    bool Move(size_t from, size_t to);

    // Removes the row at `row`; a position at or past the end removes nothing.
    bool Remove(size_t row);
    void Clear();

    // Cell access by position; out of range reads the empty text and writes nothing.
    wxString GetCell(long row, int column) const;
    bool SetCell(long row, int column, const wxString& text);

    // True when some row's path equals `path`, letter case ignored.
    bool Contains(const wxString& path) const;

    // Position of the row with that id, or -1 when it is gone.
    long FindById(ItemId id) const;
    ItemId IdAt(long row) const;

    // The topmost row whose state is exactly "Ready", or -1.
    long FirstReady() const;

    // Rows whose state is exactly "Ready" or "Failed", and the bytes of the "Ready" ones.
    size_t ReadyCount() const { return m_ready; }
    size_t FailedCount() const { return m_failed; }
    std::uint64_t ReadyBytes() const { return m_readyBytes; }

private:
    struct Row : UploadItem {
        long long seq = 0;  // position + m_base, kept so by renumbering the shorter side
    };

    static std::wstring Key(const wxString& path);
    void IndexAdd(const wxString& path);
    void IndexRemove(const wxString& path);
    void Count(const Row& row, int sign);
    void Renumber(size_t first, size_t last, long long delta);

    std::deque<Row> m_rows;
    std::unordered_map<std::wstring, int> m_index;  // lowered path -> rows with it
    std::unordered_map<ItemId, long long> m_seqOf;  // id -> seq
    long long m_base = 0;
    ItemId m_nextId = 1;
    size_t m_ready = 0;
    size_t m_failed = 0;
    std::uint64_t m_readyBytes = 0;
    mutable size_t m_readyHint = 0;  // no row above it is "Ready"
};
