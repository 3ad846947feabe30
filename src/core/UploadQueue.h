#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

// The state words of an upload item, compared exactly.
namespace state {
extern const wxString Ready;
extern const wxString Error;
extern const wxString Uploading;
extern const wxString Uploaded;
extern const wxString Failed;
extern const wxString Aborted;
} // namespace state

// Columns of a row, by position.
enum QueueColumn { COL_PATH = 0, COL_STATUS = 1, COL_DIRPART = 2 };

using ItemId = std::uint64_t;
constexpr ItemId kNoItem = 0;

struct UploadItem {
    ItemId id = kNoItem;  // ours, stable while the row exists; never reused
    wxString path;
    wxString status;
    wxString dirPart;     // always ends in "/"
};

// The upload queue as data, without a display: rows in queue order, top first,
// addressed by position, with a case-insensitive index of the paths for the
// duplicate check. The list control is a view of it.
class UploadQueue {
public:
    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    const UploadItem& at(size_t row) const { return m_rows.at(row); }

    // Adds a row at the end unless a row with the same path (whole text, letter case
    // ignored) exists. Returns true when a row was added.
    bool Append(const wxString& dirPart, const wxString& path, const wxString& status);

    // Inserts a row at `pos` (0..size, clamped) with a new id.
    ItemId Insert(size_t pos, const wxString& path, const wxString& status, const wxString& dirPart);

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

private:
    static std::wstring Key(const wxString& path);
    void IndexAdd(const wxString& path);
    void IndexRemove(const wxString& path);

    std::vector<UploadItem> m_rows;
    std::unordered_map<std::wstring, int> m_index;  // lowered path -> rows with it
    ItemId m_nextId = 1;
};
