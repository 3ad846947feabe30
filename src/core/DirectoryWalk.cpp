#include "core/DirectoryWalk.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/NarrowText.h"
#include "core/UploadQueue.h"

namespace {

// A directory by device and inode: the same folder however a link reaches it.
using DirKey = std::pair<dev_t, ino_t>;

DirKey KeyOf(const struct stat& st)
{
    return DirKey(st.st_dev, st.st_ino);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// photos/ and 2009 give photos/2009/. Below the share's root ("/", a directory added
// with a trailing separator) a subdirectory is 2009/, like every other part.
wxString SubdirPart(const wxString& dirPart, const wxString& name)
{
    return (dirPart == "/" ? wxString() : dirPart) + name + "/";
}

// An entry's path is the directory's path as given, one separator and the name:
// "photos/" and "photos" both give photos/a.jpg, and "/" gives /etc.
std::string EntryPrefix(std::string dir)
{
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return dir + "/";
}

// The added directory and every folder above it up to the root, as the file system
// links them (".."). A link to any of these would walk the added tree again and
// everything beside it. A folder above that cannot be looked into ends the chain.
std::set<DirKey> SelfAndAbove(int dirFd)
{
    std::set<DirKey> keys;
    struct stat st;
    if (fstat(dirFd, &st) != 0)
        return keys;
    keys.insert(KeyOf(st));
    int fd = dup(dirFd);
    while (fd >= 0) {
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        // The root is its own parent.
        if (fd < 0 || fstat(fd, &st) != 0 || !keys.insert(KeyOf(st)).second)
            break;
    }
    if (fd >= 0)
        close(fd);
    return keys;
}

class Walker {
public:
    Walker(const FoundSink& found, bool lookAtFiles, std::set<DirKey> selfAndAbove)
        : m_found(found), m_lookAtFiles(lookAtFiles), m_selfAndAbove(std::move(selfAndAbove))
    {
    }

    // Lists the open directory `fd` (the walker takes it over), whose path is `path`.
    void WalkDirectory(const wxString& dirPart, const std::string& path, int fd)
    {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            close(fd);
            return;
        }
        const DirKey key = KeyOf(st);
        DirStream dir(fdopendir(fd));
        if (!dir) {
            close(fd);
            return;
        }
        m_active.insert(key);
        const std::string prefix = EntryPrefix(path);
        while (const dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (!m_lookAtFiles && ListedWithoutLooking(dir.get(), dirPart, prefix, name, entry->d_type))
                continue;
            // Follows links. An entry that vanished since the listing, a link that
            // leads nowhere or one we may not look at cannot be examined: skipped.
            if (fstatat(dirfd(dir.get()), name.c_str(), &st, 0) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                m_found(dirPart, prefix + name, static_cast<std::uint64_t>(st.st_size));
            } else if (S_ISDIR(st.st_mode)) {
                // Not into a folder being walked further up (a link loop), nor to the
                // added directory or above it. A folder walked before and left again
                // is walked anew: a link beside it lists its files under its own path.
                const DirKey sub = KeyOf(st);
                if (m_active.count(sub) || m_selfAndAbove.count(sub))
                    continue;
                const int subFd = openat(dirfd(dir.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (subFd >= 0)
                    WalkDirectory(SubdirPart(dirPart, FromNarrow(name)), prefix + name, subFd);
            }
            // Pipes, sockets and devices cannot be uploaded: left out.
        }
        m_active.erase(key);
    }

private:
    // A regular file, a folder or a pipe, socket or device, as the listing's entry
    // type tells, is dealt with here without looking at it; false for a link or an
    // entry of unknown type, which the caller looks at.
    bool ListedWithoutLooking(DIR* dir, const wxString& dirPart, const std::string& prefix, const std::string& name,
                              unsigned char type)
    {
        switch (type) {
        case DT_REG:
            // One buffer for every entry's path: no allocation per file.
            m_path.assign(prefix).append(name);
            m_found(dirPart, m_path, kUnknownSize);
            return true;
        case DT_DIR: {
            const int subFd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st;
            if (subFd < 0)
                return true;
            if (fstat(subFd, &st) != 0 || m_active.count(KeyOf(st)) || m_selfAndAbove.count(KeyOf(st))) {
                close(subFd);
                return true;
            }
            WalkDirectory(SubdirPart(dirPart, FromNarrow(name)), prefix + name, subFd);
            return true;
        }
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK: return true;
        default: return false;
        }
    }

    const FoundSink& m_found;
    const bool m_lookAtFiles;
    const std::set<DirKey> m_selfAndAbove;
    std::set<DirKey> m_active;  // from the added directory down to the one being listed
    std::string m_path;
};

}  // namespace

namespace {

void Walk(const wxString& dirPart, const wxString& path, const WalkSink& sink, const FoundSink& found,
          bool lookAtFiles)
{
    if (path.empty())
        return;
    const std::string narrow = ToNarrow(path);
    struct stat st;
    // Missing or cannot be examined: listed as an error, never uploaded.
    if (::stat(narrow.c_str(), &st) != 0) {
        sink(dirPart, path, state::Error, 0);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        sink(dirPart, path, state::Ready, static_cast<std::uint64_t>(st.st_size));
        return;
    }
    // A pipe, a socket or a device cannot be uploaded: an error row says so at once.
    if (!S_ISDIR(st.st_mode)) {
        sink(dirPart, path, state::Error, 0);
        return;
    }
    // A directory that cannot be listed, or whose entries cannot be looked at, would
    // add nothing at all: it stands as one error row instead, so the user sees it.
    const int fd = ::open(narrow.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fstatat(fd, ".", &st, 0) != 0) {
        if (fd >= 0)
            ::close(fd);
        sink(dirPart, path, state::Error, 0);
        return;
    }
    Walker(found, lookAtFiles, SelfAndAbove(fd)).WalkDirectory(dirPart, narrow, fd);
}

}  // namespace

void WalkPath(const wxString& dirPart, const wxString& path, const WalkSink& sink)
{
    Walk(
        dirPart, path, sink,
        [&sink](const wxString& part, const std::string& file, std::uint64_t size) {
            sink(part, FromNarrow(file), state::Ready, size);
        },
        true);
}

void WalkPathBytes(const wxString& dirPart, const wxString& path, const WalkSink& sink, const FoundSink& found)
{
    Walk(dirPart, path, sink, found, false);
}
