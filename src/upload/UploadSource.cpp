#include "upload/UploadSource.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/File.h>

#include "upload/UploadRequest.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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

UploadSource::UploadSource(const std::string& path) : m_path(path)
{
    // A look first, so that a device or a FIFO is never opened at all; then open
    // without blocking (should the path have been swapped for a FIFO meanwhile) and
    // look again at what was opened.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        Poco::File::handleLastError(path);
    if (!S_ISREG(named.st_mode))
        throw UploadRefusal{{NotRegularFileResult(named.st_mode), JobFailure::File}};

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
        throw UploadRefusal{{NotRegularFileResult(m_opened.st_mode), JobFailure::File}};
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
