#include "core/UploadQueue.h"

namespace state {
const wxString Ready = "Ready";
const wxString Error = "Error";
const wxString Uploading = "Uploading";
const wxString Uploaded = "Uploaded";
const wxString Failed = "Failed";
const wxString Aborted = "Aborted";
} // namespace state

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

bool UploadQueue::Contains(const wxString& path) const
{
    return m_index.count(Key(path)) != 0;
}

bool UploadQueue::Append(const wxString& dirPart, const wxString& path, const wxString& status)
{
    if (Contains(path))
        return false;
    Insert(m_rows.size(), path, status, dirPart);
    return true;
}

ItemId UploadQueue::Insert(size_t pos, const wxString& path, const wxString& status, const wxString& dirPart)
{
    if (pos > m_rows.size())
        pos = m_rows.size();
    UploadItem item;
    item.id = m_nextId++;
    item.path = path;
    item.status = status;
    item.dirPart = dirPart;
    IndexAdd(path);
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(pos), std::move(item));
    return m_rows[pos].id;
}

bool UploadQueue::Move(size_t from, size_t to)
{
    if (from >= m_rows.size() || to >= m_rows.size())
        return false;
    UploadItem item = std::move(m_rows[from]);
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(from));
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
    return true;
}

bool UploadQueue::Remove(size_t row)
{
    if (row >= m_rows.size())
        return false;
    IndexRemove(m_rows[row].path);
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(row));
    return true;
}

void UploadQueue::Clear()
{
    m_rows.clear();
    m_index.clear();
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
    UploadItem& item = m_rows[static_cast<size_t>(row)];
    switch (column) {
    case COL_PATH:
        // The duplicate index follows an edited path.
        IndexRemove(item.path);
        item.path = text;
        IndexAdd(item.path);
        return true;
    case COL_STATUS: item.status = text; return true;
    case COL_DIRPART: item.dirPart = text; return true;
    default: return false;
    }
}

long UploadQueue::FindById(ItemId id) const
{
    if (id == kNoItem)
        return -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return static_cast<long>(i);
    return -1;
}

ItemId UploadQueue::IdAt(long row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size())
        return kNoItem;
    return m_rows[static_cast<size_t>(row)].id;
}
