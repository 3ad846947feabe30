#include "upload/UploadSource.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/File.h>

#include "upload/UploadRequest.h"

namespace {

// To the nanosecond: a rewrite of the same size within the second the file was opened
// in differs from the opened file in nothing else.
bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The change time moves with every write as the modification time does, and also
// when a program sets the modification time back afterwards (a copy that keeps the
// times), which nobody but the system can do to the change time.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
}

// Whether the open file `opened` is the entry that lies at `foundAt` now, reached
// from the root one component at a time without following any link (O_NOFOLLOW on
// every step, O_PATH so that a folder we may only pass through still opens and the
// last entry is never opened for reading). `foundAt` has no links in it, so a link on
// the way means that a folder was swapped for one, and a link at the end that the
// file was; a link the walk followed and that now points elsewhere gives another
// file than the one opened. The identity (device, inode) of what was opened is
// compared, not a path text: what was opened cannot change under us, while a path
// looked up again can, and the kernel's name for an open file (/proc/self/fd) needs
// /proc and differs from ours under bind mounts. A file saved again in place, or
// renamed over the old one, lies at the same place and passes.
bool LiesAt(const std::string& foundAt, const struct stat& opened)
{
    if (foundAt.size() < 2 || foundAt[0] != '/')
        return false;
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string::size_type begin = 1;
    while (dir >= 0) {
        const std::string::size_type slash = foundAt.find('/', begin);
        const std::string name = foundAt.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        const bool last = slash == std::string::npos;
        const int next =
            name.empty() ? -1 : ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY));
        ::close(dir);
        if (last) {
            struct stat there {};
            const bool same = next >= 0 && ::fstat(next, &there) == 0 && there.st_dev == opened.st_dev &&
                              there.st_ino == opened.st_ino;
            if (next >= 0)
                ::close(next);
            return same;
        }
        dir = next;
        begin = slash + 1;
    }
    return false;
}

}  // namespace

std::string NotRegularFileResult(mode_t mode)
{
    const char* what = "not a file";
    if (S_ISDIR(mode))
        what = "a directory";
    else if (S_ISFIFO(mode))
        what = "a named pipe";
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        what = "a device";
    else if (S_ISSOCK(mode))
        what = "a socket";
    return std::string("Error: Not a regular file: ") + what;
}

UploadSource::UploadSource(const std::string& path, const std::string& foundAt) : m_path(path)
{
    // A look first, so that a device or a FIFO is never opened at all; then open
    // without blocking (should the path have been swapped for a FIFO meanwhile) and
    // look again at what was opened.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        Poco::File::handleLastError(path);
    if (!S_ISREG(named.st_mode))
        throw UploadRefusal{{NotRegularFileResult(named.st_mode), JobCause::NotRegularFile}};

    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        Poco::File::handleLastError(path);
    if (::fstat(m_fd, &m_opened) != 0) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error;
        Poco::File::handleLastError(path);
    }
    if (!S_ISREG(m_opened.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        throw UploadRefusal{{NotRegularFileResult(m_opened.st_mode), JobCause::NotRegularFile}};
    }
    // What was opened, not the path looked up again, is checked against the place
    // where the file was listed.
    if (!foundAt.empty() && !LiesAt(foundAt, m_opened)) {
        ::close(m_fd);
        m_fd = -1;
        throw UploadRefusal{{kFileMovedResult, JobCause::FileMoved}};
    }
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

UploadSource::~UploadSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string FileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool UploadSource::Unchanged() const
{
    char extra = 0;
    ssize_t n;
    do {
        n = ::pread(m_fd, &extra, 1, m_opened.st_size);
    } while (n < 0 && errno == EINTR);
    if (n != 0)
        return false;  // grown (or no longer readable)

    struct stat now {};
    if (::fstat(m_fd, &now) != 0 || !SameFile(now, m_opened))
        return false;
    struct stat named {};
    return ::stat(m_path.c_str(), &named) == 0 && SameFile(named, m_opened);
}

void UploadSource::Rewind()
{
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        Poco::File::handleLastError(m_path);
}
