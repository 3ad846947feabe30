#include "service/TakeCheck.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

std::int64_t NsOf(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

namespace {

std::int64_t ChangedNs(const struct stat& st)
{
    return std::max(NsOf(st.st_mtim), NsOf(st.st_ctim));
}

EntryLook::Kind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryLook::Kind::File;
    if (S_ISDIR(mode))
        return EntryLook::Kind::Folder;
    return EntryLook::Kind::Other;
}

bool SameEntry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

EntryLook LookAtEntry(int dirFd, const char* name)
{
    EntryLook look;
    struct stat own;
    if (::fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
        return look;
    if (!S_ISLNK(own.st_mode)) {
        look.kind = KindOf(own.st_mode);
        look.st = own;
        look.changedNs = ChangedNs(own);
        return look;
    }
    look.link = true;
    if (::fstatat(dirFd, name, &look.st, 0) != 0)
        return EntryLook{};
    look.kind = KindOf(look.st.st_mode);
    // A link made or pointed elsewhere counts as a change as much as a write does.
    look.changedNs = std::max(ChangedNs(own), ChangedNs(look.st));
    return look;
}

OpenedFile OpenLookedAt(int dirFd, const char* name, const EntryLook& look)
{
    OpenedFile opened;
    const int place = ::openat(dirFd, name, O_PATH | O_CLOEXEC | (look.link ? 0 : O_NOFOLLOW));
    if (place < 0) {
        opened.swapped = true;
        return opened;
    }
    if (::fstat(place, &opened.st) != 0 || !S_ISREG(opened.st.st_mode) || !SameEntry(opened.st, look.st)) {
        ::close(place);
        opened.swapped = true;
        return opened;
    }
    // The place is the regular file looked at: reopening it by its descriptor opens that
    // very file, whatever the name leads to by now.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", place);
    opened.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(place);
    return opened;
}

bool TakeReadLease(int readFd, int* error)
{
    // The lease's break is signalled to its holder, by default with SIGIO, which ends a
    // program that has no handler for it. SIGURG is ignored unless a handler is set.
    if (::fcntl(readFd, F_SETSIG, SIGURG) != 0 || ::fcntl(readFd, F_SETLEASE, F_RDLCK) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

void DropLease(int readFd)
{
    ::fcntl(readFd, F_SETLEASE, F_UNLCK);
}

Writers CheckForWriters(int readFd)
{
    int error = 0;
    if (TakeReadLease(readFd, &error)) {
        DropLease(readFd);
        return Writers::None;
    }
    // EAGAIN: open for writing somewhere. EACCES: another's file; EINVAL: a file system
    // without leases, or leases turned off (fs.leases-enable).
    return error == EAGAIN ? Writers::Writing : Writers::Unknown;
}

std::string PlaceOf(const std::string& path, const struct stat& st)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    struct stat now;
    if (!resolved || ::stat(resolved.get(), &now) != 0 || !SameEntry(now, st))
        return std::string();
    return resolved.get();
}
