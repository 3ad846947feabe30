/*
 * Keeps one shared entry per distinct folder and per distinct origin, and hands out slot numbers
 * for them. The inline calls in the header try the last entry and come here on a miss, where a map
 * look-up either finds the slot or fills a new one. Rows count on folders and folders count on
 * origins, so releasing the last row of a folder can free both. Slot numbers are reused after a
 * release, so a number is good only while something counted still holds it.
 */
#include "core/QueueFolders.h"

#include <algorithm>

using pathfold::HashAscii;
using pathfold::IsAscii;
using pathfold::kHashStart;

namespace {

// The fixed-width length and origin in front keep the parts apart: "a/" with part "b/" and "a/b/"
// with an empty part would otherwise join to the same text.
std::string FolderKey(const std::string& bytes, const wxString& dirPart, std::uint32_t origin)
{
    const wxScopedCharBuffer part = dirPart.utf8_str();
    const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    std::string key(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(reinterpret_cast<const char*>(&origin), sizeof origin);
    key += bytes;
    key.append(part.data(), part.length());
    return key;
}

// A slot for a new entry: one given back earlier, else a new one at the end.
template <class T>
std::uint32_t TakeSlot(std::vector<T>& slots, std::vector<std::uint32_t>& free)
{
    if (!free.empty()) {
        const std::uint32_t index = free.back();
        free.pop_back();
        return index;
    }
    slots.emplace_back();
    return static_cast<std::uint32_t>(slots.size() - 1);
}

}  // namespace

std::uint32_t QueueFolders::FindOrigin(const WalkOriginRef& origin, std::uint64_t serial)
{
    const auto found = m_originOf.find(origin.get());
    // A known origin keeps the serial it has; the one passed in is ignored.
    if (found != m_originOf.end())
        return m_lastOrigin = found->second;
    const std::uint32_t index = TakeSlot(m_origins, m_freeOrigins);
    Origin& entry = m_origins[index];
    entry.ref = origin;
    entry.serial = serial != 0 ? serial : m_nextOriginSerial;
    entry.folders = 0;
    // Keeps new serials above those handed in: with 4 next, a given 9 makes 10 next, while a given
    // 2 leaves 4.
    m_nextOriginSerial = std::max(m_nextOriginSerial, entry.serial + 1);
    m_originOf.emplace(origin.get(), index);
    return m_lastOrigin = index;
}

std::uint32_t QueueFolders::FindFolder(const char* data, size_t length, const wxString& dirPart, std::uint32_t origin)
{
    const std::string bytes(data, length);
    const std::string key = FolderKey(bytes, dirPart, origin);
    const auto found = m_folderOf.find(key);
    if (found != m_folderOf.end())
        return m_lastFolder = found->second;
    const std::uint32_t index = TakeSlot(m_folders, m_freeFolders);
    // Taken after TakeSlot, which may move the vector's storage. A reused slot still has its old
    // hash, so the fields are set anew; rows is already 0 and FolderFor counts the first one.
    Folder& folder = m_folders[index];
    folder.bytes = bytes;
    folder.dirPart = dirPart;
    folder.origin = origin;
    folder.ascii = IsAscii(bytes.data(), bytes.size());
    folder.hash = folder.ascii ? HashAscii(kHashStart, bytes.data(), bytes.size()) : 0;
    if (origin != kNoOrigin)
        ++m_origins[origin].folders;
    m_folderOf.emplace(key, index);
    return m_lastFolder = index;
}

void QueueFolders::ReleaseFolder(std::uint32_t index)
{
    Folder& folder = m_folders[index];
    // The folder must have a row left, as the unsigned count would wrap below 0.
    if (--folder.rows != 0)
        return;
    // The key is rebuilt from the folder's own fields, so this has to come before they are
    // emptied.
    m_folderOf.erase(FolderKey(folder.bytes, folder.dirPart, folder.origin));
    std::string().swap(folder.bytes);
    folder.dirPart.clear();
    folder.dirPart.Shrink();
    if (folder.origin != kNoOrigin && --m_origins[folder.origin].folders == 0) {
        Origin& origin = m_origins[folder.origin];
        // The map is keyed by the raw pointer, which has to be read before the reference is let
        // go.
        m_originOf.erase(origin.ref.get());
        origin.ref.reset();
        m_freeOrigins.push_back(folder.origin);
    }
    folder.origin = kNoOrigin;
    folder.ascii = false;
    m_freeFolders.push_back(index);
}

void QueueFolders::Clear()
{
    // Swapping with an empty vector gives the storage back, which clear() would not. Folder and
    // origin numbers handed out before are void afterwards.
    std::vector<Folder>().swap(m_folders);
    std::vector<std::uint32_t>().swap(m_freeFolders);
    m_folderOf.clear();
    m_lastFolder = UINT32_MAX;
    std::vector<Origin>().swap(m_origins);
    std::vector<std::uint32_t>().swap(m_freeOrigins);
    m_originOf.clear();
    m_lastOrigin = kNoOrigin;
}

size_t QueueFolders::MemoryUsed() const
{
    size_t used = m_folders.capacity() * sizeof(Folder) + m_freeFolders.capacity() * sizeof(std::uint32_t);
    for (const Folder& f : m_folders)
        used += f.bytes.capacity() + f.dirPart.length() * sizeof(wchar_t);
    used += m_origins.capacity() * sizeof(Origin) + m_freeOrigins.capacity() * sizeof(std::uint32_t);
    // Slots on the free list have no reference to look into.
    for (const Origin& o : m_origins)
        if (o.ref)
            used += sizeof(WalkOrigin) + o.ref->listed.capacity() + o.ref->real.capacity();
    return used;
}
