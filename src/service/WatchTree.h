#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

// The folders a folder watcher knows, below the watched folders it was given: a
// compact record each (its name, its parent, its watch, its identity), numbered, with
// look-ups by watch and by parent and name. Files are not held here at all. Paths are
// put together from the names when they are asked for, which is rare next to what
// the folders cost held whole: a tree of 10,000 folders takes about a megabyte.
constexpr std::uint32_t kNoFolder = 0xFFFFFFFFu;
constexpr std::int64_t kNeverScanned = INT64_MIN;

struct WatchFolder {
    std::string name;  // its name in its parent; empty for a watched folder itself
    std::uint32_t parent = kNoFolder;
    std::uint32_t root = 0;  // which of the watched folders it lies in
    std::uint32_t firstChild = kNoFolder;
    std::uint32_t nextSibling = kNoFolder;
    int wd = -1;  // its watch; -1 while it is scanned instead
    dev_t dev = 0;
    ino_t ino = 0;
    // A folder scanned instead of watched: the clock (as file times count it) when its
    // last listing began; files changed from then on are looked at in the next one.
    std::int64_t scannedNs = kNeverScanned;
    bool placed = false;  // its real place is held (a watched folder, or one reached through a link)
    bool used = false;
};

class WatchTree {
public:
    // A watched folder, at `real` (absolute, free of links).
    std::uint32_t AddRoot(std::uint32_t root, dev_t dev, ino_t ino, const std::string& real);
    // A folder in `parent`; `real` is its place when a link led to it, else empty (it
    // lies in its parent's place).
    std::uint32_t Add(std::uint32_t parent, const std::string& name, dev_t dev, ino_t ino,
                      const std::string& real = std::string());

    const WatchFolder& operator[](std::uint32_t folder) const { return m_folders[folder]; }
    bool Live(std::uint32_t folder) const { return folder < m_folders.size() && m_folders[folder].used; }

    std::uint32_t Child(std::uint32_t parent, const std::string& name) const;
    // The children of a folder, as they are now.
    std::vector<std::uint32_t> Children(std::uint32_t folder) const;
    // The folders watched by `wd` (more than one where links lead to the same folder).
    std::vector<std::uint32_t> ByWatch(int wd) const;

    // Gives the folder its watch (or -1: scanned instead).
    void SetWatch(std::uint32_t folder, int wd);
    void SetScanned(std::uint32_t folder, std::int64_t ns) { m_folders[folder].scannedNs = ns; }

    // Removes the folder and everything below it. `unwatch` receives each watch that
    // no folder uses any more; `removed` each folder's number.
    void Remove(std::uint32_t folder, std::vector<int>* unwatch, std::vector<std::uint32_t>* removed);

    // The path below its watched folder, ending in "/" ("2009/summer/"); empty for the
    // watched folder itself.
    std::string Below(std::uint32_t folder) const;
    // The folder whose place its files are found through: the nearest one, from the
    // folder up, that is a watched folder or was reached through a link.
    std::uint32_t PlacedAbove(std::uint32_t folder) const;
    // Where the folder lies, free of links: "/home/ann/photos/2009".
    std::string RealOf(std::uint32_t folder) const;
    // Whether the folder (dev, ino) is `folder` or one of the folders above it up to
    // its watched folder: a link to it would list the same files again and again.
    bool OnTheWay(std::uint32_t folder, dev_t dev, ino_t ino) const;

    // Folders with a watch, distinct watches, and folders scanned instead.
    std::size_t Watched() const { return m_watchedFolders; }
    std::size_t Watches() const { return m_watches.size(); }
    std::size_t Scanned() const { return m_scanned; }
    std::size_t size() const { return m_folders.size() - m_free.size(); }
    // Moves on with every folder added or removed: what was worked out from the tree
    // holds while it stays the same.
    std::uint64_t Changes() const { return m_changes; }
    // Every folder scanned instead of watched.
    std::vector<std::uint32_t> ScannedFolders() const;

private:
    std::uint32_t NewFolder();
    static std::size_t NameKey(std::uint32_t parent, const std::string& name);
    void Unlink(std::uint32_t folder);
    void DropName(std::uint32_t folder);

    std::vector<WatchFolder> m_folders;
    std::vector<std::uint32_t> m_free;
    std::unordered_multimap<std::size_t, std::uint32_t> m_byName;  // by NameKey
    std::unordered_multimap<int, std::uint32_t> m_byWatch;
    std::unordered_map<int, std::uint32_t> m_watches;       // each watch, and how many folders use it
    std::unordered_map<std::uint32_t, std::string> m_real;  // the places of the placed folders
    std::size_t m_watchedFolders = 0;
    std::size_t m_scanned = 0;
    std::uint64_t m_changes = 0;
};

// `dir` + "/" + `name`, with a single "/" below the root.
std::string JoinPlace(const std::string& dir, const std::string& name);
