/*
 * Keeps the folders as records in one array, linked to parent, first child and next sibling by
 * number, with hash look-ups by name and by watch beside it. Numbers stay good when the array
 * grows, but a removed folder's number is handed out again, so one kept across a removal may come
 * to mean another folder. A new folder counts as scanned until SetWatch gives it a watch, and
 * Remove takes it back to scanned before freeing it, which keeps the counts true. Paths are built
 * by climbing the parents.
 */
#include "service/WatchTree.h"

#include <algorithm>
#include <functional>

std::string JoinPlace(const std::string& dir, const std::string& name)
{
    return (dir == "/" ? std::string() : dir) + "/" + name;
}

std::uint32_t WatchTree::NewFolder()
{
    std::uint32_t folder;
    if (!m_free.empty()) {
        folder = m_free.back();
        m_free.pop_back();
        // The number's last folder left its record behind as blank; growing the array is the
        // dearer way, taken only when no number is free.
        m_folders[folder] = WatchFolder();
    } else {
        folder = static_cast<std::uint32_t>(m_folders.size());
        m_folders.emplace_back();
    }
    m_folders[folder].used = true;
    ++m_scanned;  // until it has a watch
    ++m_changes;
    return folder;
}

std::size_t WatchTree::NameKey(std::uint32_t parent, const std::string& name)
{
    // Two different pairs may share a key, so whoever looks one up must still compare the folder
    // itself.
    return std::hash<std::string>()(name) ^ (static_cast<std::size_t>(parent) * 0x9E3779B97F4A7C15ull);
}

std::uint32_t WatchTree::AddRoot(std::uint32_t root, dev_t dev, ino_t ino, const std::string& real)
{
    const std::uint32_t folder = NewFolder();
    WatchFolder& f = m_folders[folder];
    f.root = root;
    f.dev = dev;
    f.ino = ino;
    // The parent stays kNoFolder, which ends each climb, and being placed ends the search for a
    // real place. No name is entered, so Child never finds a root.
    f.placed = true;
    m_real[folder] = real;
    return folder;
}

std::uint32_t WatchTree::Add(std::uint32_t parent, const std::string& name, dev_t dev, ino_t ino,
                             const std::string& real)
{
    const std::uint32_t folder = NewFolder();
    // References are taken only after NewFolder, which may move the whole array.
    WatchFolder& f = m_folders[folder];
    WatchFolder& p = m_folders[parent];
    f.name = name;
    f.parent = parent;
    f.root = p.root;
    f.dev = dev;
    f.ino = ino;
    // Put in front of its siblings: after adding "a" then "b", Children gives "b", "a".
    f.nextSibling = p.firstChild;
    p.firstChild = folder;
    if (!real.empty()) {
        f.placed = true;
        m_real[folder] = real;
    }
    m_byName.emplace(NameKey(parent, name), folder);
    return folder;
}

std::uint32_t WatchTree::Child(std::uint32_t parent, const std::string& name) const
{
    const auto range = m_byName.equal_range(NameKey(parent, name));
    for (auto at = range.first; at != range.second; ++at) {
        const WatchFolder& f = m_folders[at->second];
        if (f.parent == parent && f.name == name)
            return at->second;
    }
    return kNoFolder;
}

std::vector<std::uint32_t> WatchTree::Children(std::uint32_t folder) const
{
    std::vector<std::uint32_t> children;
    for (std::uint32_t c = m_folders[folder].firstChild; c != kNoFolder; c = m_folders[c].nextSibling)
        children.push_back(c);
    return children;
}

std::vector<std::uint32_t> WatchTree::ByWatch(int wd) const
{
    std::vector<std::uint32_t> folders;
    const auto range = m_byWatch.equal_range(wd);
    for (auto at = range.first; at != range.second; ++at)
        folders.push_back(at->second);
    return folders;
}

void WatchTree::SetWatch(std::uint32_t folder, int wd)
{
    WatchFolder& f = m_folders[folder];
    // Without this, setting the same watch again would still be harmless to the counts but would
    // redo the look-ups for nothing.
    if (f.wd == wd)
        return;
    if (f.wd >= 0) {
        const auto range = m_byWatch.equal_range(f.wd);
        for (auto at = range.first; at != range.second; ++at)
            if (at->second == folder) {
                m_byWatch.erase(at);
                break;
            }
        // The watch itself is forgotten with its last folder; Remove tells from this whether it is
        // still in use.
        if (--m_watches[f.wd] == 0)
            m_watches.erase(f.wd);
        --m_watchedFolders;
        ++m_scanned;
    }
    f.wd = wd;
    if (wd >= 0) {
        m_byWatch.emplace(wd, folder);
        ++m_watches[wd];
        ++m_watchedFolders;
        --m_scanned;
    }
}

void WatchTree::Unlink(std::uint32_t folder)
{
    WatchFolder& f = m_folders[folder];
    if (f.parent == kNoFolder)
        return;
    // `link` points at the number that leads to the folder, be it the parent's firstChild or a
    // sibling's nextSibling, so both are mended the same way.
    std::uint32_t* link = &m_folders[f.parent].firstChild;
    while (*link != kNoFolder && *link != folder)
        link = &m_folders[*link].nextSibling;
    if (*link == folder)
        *link = f.nextSibling;
    DropName(folder);
}

void WatchTree::DropName(std::uint32_t folder)
{
    const WatchFolder& f = m_folders[folder];
    const auto range = m_byName.equal_range(NameKey(f.parent, f.name));
    for (auto at = range.first; at != range.second; ++at)
        if (at->second == folder) {
            m_byName.erase(at);
            return;
        }
}

void WatchTree::Remove(std::uint32_t folder, std::vector<int>* unwatch, std::vector<std::uint32_t>* removed)
{
    ++m_changes;
    Unlink(folder);
    std::vector<std::uint32_t> stack{folder};
    while (!stack.empty()) {
        const std::uint32_t at = stack.back();
        stack.pop_back();
        // The children are noted before the record is blanked below, as their chain starts in it.
        for (std::uint32_t c = m_folders[at].firstChild; c != kNoFolder; c = m_folders[c].nextSibling)
            stack.push_back(c);
        const int wd = m_folders[at].wd;
        SetWatch(at, -1);
        // With two removed folders on watch 4, the first leaves its count at 1 and only the second
        // reports it, so it is reported once.
        if (wd >= 0 && !m_watches.count(wd) && unwatch)
            unwatch->push_back(wd);
        // The top folder's name went with Unlink. This needs the record's own name and parent, so
        // it comes before the blanking.
        if (at != folder)
            DropName(at);
        m_real.erase(at);
        m_folders[at] = WatchFolder();
        --m_scanned;
        m_free.push_back(at);
        if (removed)
            removed->push_back(at);
    }
}

std::string WatchTree::Below(std::uint32_t folder) const
{
    std::vector<const std::string*> names;
    for (std::uint32_t at = folder; m_folders[at].parent != kNoFolder; at = m_folders[at].parent)
        names.push_back(&m_folders[at].name);
    std::string below;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        below.append(**name).append("/");
    return below;
}

std::uint32_t WatchTree::PlacedAbove(std::uint32_t folder) const
{
    std::uint32_t at = folder;
    // Ends at the root at the latest, since AddRoot places it.
    while (!m_folders[at].placed)
        at = m_folders[at].parent;
    return at;
}

std::string WatchTree::RealOf(std::uint32_t folder) const
{
    std::vector<const std::string*> names;
    std::uint32_t at = folder;
    for (; !m_folders[at].placed; at = m_folders[at].parent)
        names.push_back(&m_folders[at].name);
    std::string real = m_real.at(at);
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        real = JoinPlace(real, **name);
    return real;
}

bool WatchTree::OnTheWay(std::uint32_t folder, dev_t dev, ino_t ino) const
{
    // Both numbers must match: an inode number is unique only within its device.
    for (std::uint32_t at = folder; at != kNoFolder; at = m_folders[at].parent)
        if (m_folders[at].dev == dev && m_folders[at].ino == ino)
            return true;
    return false;
}

std::vector<std::uint32_t> WatchTree::ScannedFolders() const
{
    std::vector<std::uint32_t> scanned;
    // Freed records also have no watch, hence the look at `used`.
    for (std::uint32_t at = 0; at < m_folders.size(); ++at)
        if (m_folders[at].used && m_folders[at].wd < 0)
            scanned.push_back(at);
    return scanned;
}
