#include "core/DirectoryWalk.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AdditionFilter.h"
#include "core/NarrowText.h"
#include "core/SentSieve.h"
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

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The link-free absolute form of `path`, provided it still names the entry `st`
// describes; empty otherwise (gone, or changed since it was looked at).
std::string RealPathOf(const std::string& path, const struct stat& st)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    struct stat now;
    if (!resolved || ::stat(resolved.get(), &now) != 0 || !SameEntry(now, st))
        return std::string();
    return resolved.get();
}

class Walker {
public:
    Walker(const FoundSink& found, bool lookAtFiles, std::set<DirKey> selfAndAbove, AdditionFilter* filter,
           SentSieve* sieve)
        : m_found(found), m_lookAtFiles(lookAtFiles), m_selfAndAbove(std::move(selfAndAbove)), m_filter(filter),
          m_sieve(sieve)
    {
    }

    // Lists the open directory `fd` (the walker takes it over), whose path is `path`,
    // which lies at `real` and was found through `origin`.
    void WalkDirectory(const wxString& dirPart, const std::string& path, int fd, const std::string& real,
                       const WalkOriginRef& origin)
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
        // Judged against what was sent once it is listed, while the walk goes on.
        SentSieve::Folder* const sent = m_sieve ? m_sieve->BeginFolder(dirfd(dir.get()), dirPart) : nullptr;
        while (const dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (!m_lookAtFiles &&
                ListedWithoutLooking(dir.get(), dirPart, prefix, name, entry->d_type, real, origin, sent))
                continue;
            // Follows links. An entry that vanished since the listing, a link that
            // leads nowhere or one we may not look at cannot be examined: skipped.
            if (fstatat(dirfd(dir.get()), name.c_str(), &st, 0) != 0)
                continue;
            bool link = entry->d_type == DT_LNK;
            struct stat own;
            if (entry->d_type == DT_UNKNOWN)
                link = fstatat(dirfd(dir.get()), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
            // What a followed link leads to is remembered as the link's own origin;
            // a folder lies below its parent's place.
            std::string entryReal;
            if (link && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                entryReal = RealPathOf(JoinRealPath(real, name), st);
                if (entryReal.empty())
                    continue;
            } else if (S_ISDIR(st.st_mode)) {
                entryReal = JoinRealPath(real, name);
            }
            if (S_ISREG(st.st_mode)) {
                const WalkOriginRef fileOrigin =
                    link ? std::make_shared<const WalkOrigin>(WalkOrigin{prefix + name, entryReal}) : origin;
                m_path.assign(prefix).append(name);
                FoundFile(dirPart, name, &st, fileOrigin, sent);
            } else if (S_ISDIR(st.st_mode)) {
                if (Excluded(name))
                    continue;
                // Not into a folder being walked further up (a link loop), nor to the
                // added directory or above it. A folder walked before and left again
                // is walked anew: a link beside it lists its files under its own path.
                const DirKey sub = KeyOf(st);
                if (m_active.count(sub) || m_selfAndAbove.count(sub))
                    continue;
                // The folder opened must be the one looked at: a folder that became a
                // link, or a link pointed elsewhere meanwhile, is skipped.
                const int subFd = openat(dirfd(dir.get()), name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
                struct stat opened;
                if (subFd >= 0 && (fstat(subFd, &opened) != 0 || !SameEntry(opened, st))) {
                    close(subFd);
                    continue;
                }
                if (subFd >= 0)
                    WalkDirectory(SubdirPart(dirPart, FromNarrow(name)), prefix + name, subFd, entryReal,
                                  link ? std::make_shared<const WalkOrigin>(WalkOrigin{prefix + name + "/", entryReal})
                                       : origin);
            }
            // Pipes, sockets and devices cannot be uploaded: left out.
        }
        if (sent)
            m_sieve->EndFolder(sent);
        m_active.erase(key);
    }

private:
    // A regular file, a folder or a pipe, socket or device, as the listing's entry
    // type tells, is dealt with here without looking at it; false for a link or an
    // entry of unknown type, which the caller looks at.
    // A file or folder known this way is no link: it lies in the folder's own place and
    // shares the folder's origin.
    bool ListedWithoutLooking(DIR* dir, const wxString& dirPart, const std::string& prefix, const std::string& name,
                              unsigned char type, const std::string& real, const WalkOriginRef& origin,
                              SentSieve::Folder* sent)
    {
        switch (type) {
        case DT_REG:
            // One buffer for every entry's path: no allocation per file.
            m_path.assign(prefix).append(name);
            FoundFile(dirPart, name, nullptr, origin, sent);
            return true;
        case DT_DIR: {
            // A folder the patterns leave out is not even opened.
            if (Excluded(name))
                return true;
            // A folder that became a link since the listing is not followed.
            const int subFd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            struct stat st;
            if (subFd < 0)
                return true;
            if (fstat(subFd, &st) != 0 || m_active.count(KeyOf(st)) || m_selfAndAbove.count(KeyOf(st))) {
                close(subFd);
                return true;
            }
            WalkDirectory(SubdirPart(dirPart, FromNarrow(name)), prefix + name, subFd, JoinRealPath(real, name),
                          origin);
            return true;
        }
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK: return true;
        default: return false;
        }
    }

    bool Excluded(const std::string& name) const { return m_filter && m_filter->Excludes(name); }

    // A regular file found as `name`, its path in m_path; `st` when it was looked at
    // already. Listed unless the patterns leave it out, or, once its folder is judged
    // (`sent`), it was sent unchanged.
    void FoundFile(const wxString& dirPart, const std::string& name, const struct stat* st, const WalkOriginRef& origin,
                   SentSieve::Folder* sent)
    {
        if (Excluded(name)) {
            m_filter->CountExcluded();
            return;
        }
        if (sent)
            m_sieve->File(sent, name, m_path, st, origin);
        else
            m_found(dirPart, m_path, st ? static_cast<std::uint64_t>(st->st_size) : kUnknownSize, origin);
    }

    const FoundSink& m_found;
    const bool m_lookAtFiles;
    const std::set<DirKey> m_selfAndAbove;
    AdditionFilter* const m_filter;
    SentSieve* const m_sieve;
    std::set<DirKey> m_active;  // from the added directory down to the one being listed
    std::string m_path;
};

}  // namespace

ExaminedPath ExaminePath(const wxString& path)
{
    ExaminedPath examined;
    examined.path = path;
    examined.narrow = ToNarrow(path);
    examined.found = !examined.narrow.empty() && ::stat(examined.narrow.c_str(), &examined.info) == 0;
    return examined;
}

namespace {

void Walk(const wxString& dirPart, const ExaminedPath& examined, const WalkSink& sink, const FoundSink& found,
          bool lookAtFiles, AdditionFilter* filter)
{
    const wxString& path = examined.path;
    if (path.empty())
        return;
    const std::string& narrow = examined.narrow;
    struct stat st = examined.info;
    // Missing or cannot be examined: listed as an error, never uploaded.
    if (!examined.found) {
        sink(dirPart, path, ItemState::Error, 0, nullptr);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // A file named by itself is never held against the patterns; it may have been
        // sent unchanged, though.
        if (filter) {
            const std::unique_ptr<SentFolder> sent = filter->SentInto(dirPart);
            const std::string name = narrow.substr(narrow.rfind('/') + 1);
            if (sent && sent->Knows(name) && filter->SkipsSent(*sent, name, narrow, st))
                return;
        }
        const std::string real = RealPathOf(narrow, st);
        if (real.empty())
            sink(dirPart, path, ItemState::Error, 0, nullptr);
        else
            sink(dirPart, path, ItemState::Ready, static_cast<std::uint64_t>(st.st_size),
                 std::make_shared<const WalkOrigin>(WalkOrigin{narrow, real}));
        return;
    }
    // A pipe, a socket or a device cannot be uploaded: an error row says so at once.
    if (!S_ISDIR(st.st_mode)) {
        sink(dirPart, path, ItemState::Error, 0, nullptr);
        return;
    }
    // A directory that cannot be listed, or whose entries cannot be looked at, would
    // add nothing at all: it stands as one error row instead, so the user sees it.
    const int fd = ::open(narrow.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string real;
    if (fd < 0 || ::fstatat(fd, ".", &st, 0) != 0 || (real = RealPathOf(narrow, st)).empty()) {
        if (fd >= 0)
            ::close(fd);
        sink(dirPart, path, ItemState::Error, 0, nullptr);
        return;
    }
    const auto origin = std::make_shared<const WalkOrigin>(WalkOrigin{EntryPrefix(narrow), real});
    // With files sent before to skip, each folder is judged as the walk goes on.
    std::unique_ptr<SentSieve> sieve;
    if (filter && filter->Sent())
        sieve = std::make_unique<SentSieve>(*filter, found);
    Walker(found, lookAtFiles, SelfAndAbove(fd), filter, sieve.get()).WalkDirectory(dirPart, narrow, fd, real, origin);
    if (sieve)
        sieve->Finish();
}

}  // namespace

void WalkPath(const wxString& dirPart, const wxString& path, const WalkSink& sink)
{
    if (path.empty())
        return;
    WalkPath(dirPart, ExaminePath(path), sink);
}

void WalkPath(const wxString& dirPart, const ExaminedPath& examined, const WalkSink& sink)
{
    Walk(
        dirPart, examined, sink,
        [&sink](const wxString& part, const std::string& file, std::uint64_t size, const WalkOriginRef& origin) {
            sink(part, FromNarrow(file), ItemState::Ready, size, origin);
        },
        true, nullptr);
}

void WalkPathBytes(const wxString& dirPart, const ExaminedPath& examined, const WalkSink& sink, const FoundSink& found,
                   AdditionFilter* filter)
{
    Walk(dirPart, examined, sink, found, false, filter);
}
