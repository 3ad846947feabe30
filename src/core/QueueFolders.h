#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

#include "core/PathFold.h"
#include "core/WalkOrigin.h"

// The folders of the upload queue's rows and where the walk found them. A row names
// its folder by a number, so what every file of a walked folder shares (the path up
// to its last "/", the directory part, the origin) is held once, not once per row.
// Folders and origins are counted by what names them and their slots go back to a
// free list when nothing does; an origin's serial is never given to another.
//
// The walk adds a folder's files one after the other and a tree's folders one after
// the other, so the last folder and the last origin are tried before any look-up; that
// try is inline, as it runs once per row.
class QueueFolders {
public:
    static constexpr std::uint32_t kNoOrigin = UINT32_MAX;

    // The part of a path up to its last "/", with the row's directory part and where
    // the walk found it; shared by every row that has all three.
    struct Folder {
        std::string bytes;
        wxString dirPart;
        std::uint32_t rows = 0;
        std::uint32_t origin = kNoOrigin;  // an origin's number
        std::uint32_t hash = 0;            // of `bytes`, as the start of a path's hash, when ascii
        bool ascii = false;
    };

    const Folder& operator[](std::uint32_t folder) const { return m_folders[folder]; }

    // The number of the origin, made when it is new: with `serial` when one is given
    // (a kept row's), else with the next one. kNoOrigin for none.
    std::uint32_t OriginFor(const WalkOriginRef& origin, std::uint64_t serial = 0)
    {
        if (!origin)
            return kNoOrigin;
        if (m_lastOrigin < m_origins.size() && m_origins[m_lastOrigin].ref == origin)
            return m_lastOrigin;
        return FindOrigin(origin, serial);
    }
    const WalkOriginRef& OriginRef(std::uint32_t origin) const { return m_origins[origin].ref; }
    std::uint64_t OriginSerial(std::uint32_t origin) const { return m_origins[origin].serial; }

    // The number of the folder with these parts, made when it is new, and counts one
    // more row in it. Each call is undone by one ReleaseFolder.
    std::uint32_t FolderFor(const char* data, size_t length, const wxString& dirPart, std::uint32_t origin)
    {
        if (m_lastFolder < m_folders.size()) {
            Folder& last = m_folders[m_lastFolder];
            if (last.rows && last.origin == origin && last.bytes.size() == length &&
                std::memcmp(last.bytes.data(), data, length) == 0 && last.dirPart == dirPart) {
                ++last.rows;
                return m_lastFolder;
            }
        }
        const std::uint32_t folder = FindFolder(data, length, dirPart, origin);
        ++m_folders[folder].rows;
        return folder;
    }
    // One row less in the folder; a folder without rows lets go of its origin.
    void ReleaseFolder(std::uint32_t folder);

    // The hash of a whole path (pathfold's). A folder's share of the hash is worked out
    // once, when the folder is first kept, and carried on over a plain ASCII name.
    std::uint32_t NameHash(std::uint32_t folder, const char* name, size_t length, bool utf8) const
    {
        const Folder& in = m_folders[folder];
        if (in.ascii && pathfold::IsAscii(name, length))
            return pathfold::HashAscii(in.hash, name, length);
        std::string path = in.bytes;
        path.append(name, length);
        return pathfold::HashBytes(path, utf8);
    }
    // The same for a path not yet in any folder: the walk lists a folder's files one
    // after the other, so a path below the last folder is hashed as a name in it.
    std::uint32_t PathHash(const std::string& bytes, bool utf8) const
    {
        if (m_lastFolder < m_folders.size()) {
            const Folder& last = m_folders[m_lastFolder];
            const size_t known = last.bytes.size();
            if (last.rows && bytes.size() >= known && std::memcmp(bytes.data(), last.bytes.data(), known) == 0)
                return NameHash(m_lastFolder, bytes.data() + known, bytes.size() - known, utf8);
        }
        return pathfold::HashBytes(bytes, utf8);
    }

    // Forgets every folder and origin. Serials go on from where they were: a number
    // stands for one origin while the queue lives.
    void Clear();

    // What the folders and origins hold, in bytes, for the figures.
    size_t MemoryUsed() const;

private:
    // One origin of the walk, for every folder that names it.
    struct Origin {
        WalkOriginRef ref;
        std::uint64_t serial = 0;
        std::uint32_t folders = 0;
    };

    std::uint32_t FindOrigin(const WalkOriginRef& origin, std::uint64_t serial);
    std::uint32_t FindFolder(const char* data, size_t length, const wxString& dirPart, std::uint32_t origin);

    std::vector<Folder> m_folders;
    std::vector<std::uint32_t> m_freeFolders;
    std::unordered_map<std::string, std::uint32_t> m_folderOf;  // key of bytes and part -> folder
    std::uint32_t m_lastFolder = UINT32_MAX;                    // the walk adds a folder's files in a row
    std::vector<Origin> m_origins;
    std::vector<std::uint32_t> m_freeOrigins;
    std::unordered_map<const WalkOrigin*, std::uint32_t> m_originOf;
    std::uint32_t m_lastOrigin = kNoOrigin;  // and a tree's folders one after the other
    std::uint64_t m_nextOriginSerial = 1;
};
