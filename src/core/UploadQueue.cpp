#include "core/UploadQueue.h"

#include <algorithm>

namespace state {
const wxString Ready = "Ready";
const wxString Error = "Error";
const wxString Uploading = "Uploading";
const wxString Uploaded = "Uploaded";
const wxString Failed = "Failed";
const wxString Aborted = "Aborted";
}  // namespace state

std::wstring UploadQueue::Key(const wxString& path)
{
    return path.Lower().ToStdWstring();
}

void UploadQueue::IndexAdd(const wxString& path)
{
    ++m_index[Key(path)];
}

void UploadQueue::IndexRemove(const wxString& path)
{
    auto it = m_index.find(Key(path));
    if (it != m_index.end() && --it->second <= 0)
        m_index.erase(it);
}

void UploadQueue::Count(const Row& row, int sign)
{
    if (row.status == state::Ready) {
        m_ready += sign;
        m_readyBytes += sign > 0 ? row.size : -row.size;
    } else if (row.status == state::Failed) {
        m_failed += sign;
    }
}

void UploadQueue::Renumber(size_t first, size_t last, long long delta)
{
    for (size_t i = first; i < last; ++i) {
        m_rows[i].seq += delta;
        m_seqOf[m_rows[i].id] = m_rows[i].seq;
    }
}

bool UploadQueue::Contains(const wxString& path) const
{
    return m_index.count(Key(path)) != 0;
}

bool UploadQueue::Append(const wxString& dirPart, const wxString& path, const wxString& status, std::uint64_t size,
                         WalkOriginRef origin)
{
    if (Contains(path))
        return false;
    Insert(m_rows.size(), path, status, dirPart, size, std::move(origin));
    return true;
}

ItemId UploadQueue::Insert(size_t pos, const wxString& path, const wxString& status, const wxString& dirPart,
                           std::uint64_t size, WalkOriginRef origin)
{
    pos = std::min(pos, m_rows.size());
    Row row;
    row.id = m_nextId++;
    row.path = path;
    row.status = status;
    row.dirPart = dirPart;
    row.size = size;
    row.origin = std::move(origin);
    IndexAdd(path);
    Count(row, +1);

    // The rows on the shorter side of `pos` are renumbered; the others keep their seq.
    const size_t before = pos;
    const size_t after = m_rows.size() - pos;
    if (before < after) {
        --m_base;
        Renumber(0, pos, -1);
    } else {
        Renumber(pos, m_rows.size(), +1);
    }
    row.seq = m_base + static_cast<long long>(pos);
    m_seqOf[row.id] = row.seq;
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(pos), std::move(row));

    if (pos <= m_readyHint)
        m_readyHint = status == state::Ready ? pos : m_readyHint + 1;
    return m_rows[pos].id;
}

bool UploadQueue::Move(size_t from, size_t to)
{
    if (from >= m_rows.size() || to >= m_rows.size())
        return false;
    if (from == to)
        return true;
    const size_t low = std::min(from, to);
    const size_t high = std::max(from, to);
    // Only the rows between the two places change position.
    Row row = std::move(m_rows[from]);
    if (from < to)
        std::move(m_rows.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                  m_rows.begin() + static_cast<std::ptrdiff_t>(to) + 1,
                  m_rows.begin() + static_cast<std::ptrdiff_t>(from));
    else
        std::move_backward(m_rows.begin() + static_cast<std::ptrdiff_t>(to),
                           m_rows.begin() + static_cast<std::ptrdiff_t>(from),
                           m_rows.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    m_rows[to] = std::move(row);
    for (size_t i = low; i <= high; ++i) {
        m_rows[i].seq = m_base + static_cast<long long>(i);
        m_seqOf[m_rows[i].id] = m_rows[i].seq;
    }
    m_readyHint = std::min(m_readyHint, low);
    return true;
}

bool UploadQueue::Remove(size_t row)
{
    if (row >= m_rows.size())
        return false;
    IndexRemove(m_rows[row].path);
    Count(m_rows[row], -1);
    m_seqOf.erase(m_rows[row].id);
    const size_t before = row;
    const size_t after = m_rows.size() - row - 1;
    if (before < after) {
        ++m_base;
        Renumber(0, row, +1);
    } else {
        Renumber(row + 1, m_rows.size(), -1);
    }
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(row));
    if (row < m_readyHint)
        --m_readyHint;
    return true;
}

void UploadQueue::Clear()
{
    m_rows.clear();
    m_index.clear();
    m_seqOf.clear();
    m_ready = m_failed = 0;
    m_readyBytes = 0;
    m_readyHint = 0;
}

wxString UploadQueue::GetCell(long row, int column) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return wxString();
    const UploadItem& item = m_rows[static_cast<size_t>(row)];
    switch (column) {
    case COL_PATH: return item.path;
    case COL_STATUS: return item.status;
    case COL_DIRPART: return item.dirPart;
    default: return wxString();
    }
}

bool UploadQueue::SetCell(long row, int column, const wxString& text)
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return false;
    Row& item = m_rows[static_cast<size_t>(row)];
    switch (column) {
    case COL_PATH:
        // The duplicate index follows an edited path. A path the user typed is the
        // user's own: where the walk found the old one no longer speaks for it.
        if (text != item.path)
            item.origin = nullptr;
        IndexRemove(item.path);
        item.path = text;
        IndexAdd(item.path);
        return true;
    case COL_STATUS:
        Count(item, -1);
        item.status = text;
        Count(item, +1);
        if (text == state::Ready)
            m_readyHint = std::min(m_readyHint, static_cast<size_t>(row));
        return true;
    case COL_DIRPART: item.dirPart = text; return true;
    default: return false;
    }
}

long UploadQueue::FindById(ItemId id) const
{
    const auto it = m_seqOf.find(id);
    if (id == kNoItem || it == m_seqOf.end())
        return -1;
    return static_cast<long>(it->second - m_base);
}

ItemId UploadQueue::IdAt(long row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return kNoItem;
    return m_rows[static_cast<size_t>(row)].id;
}

long UploadQueue::FirstReady() const
{
    // Rows above the hint are known not to be "Ready"; each row is passed over once
    // until a change above the hint moves it back up.
    while (m_readyHint < m_rows.size() && m_rows[m_readyHint].status != state::Ready)
        ++m_readyHint;
    return m_readyHint < m_rows.size() ? static_cast<long>(m_readyHint) : -1;
}
