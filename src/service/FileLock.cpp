#include "service/FileLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::unique_ptr<FileLock> FileLock::Take(const std::string& path, Outcome* outcome, std::string* why)
{
    const auto fail = [&](Outcome result) -> std::unique_ptr<FileLock> {
        if (outcome)
            *outcome = result;
        if (why && result == Outcome::Failed)
            *why = std::strerror(errno);
        return nullptr;
    };
    // Never truncated on open: the text is the holder's, and this may not be the holder.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(Outcome::Failed);
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return fail(error == EWOULDBLOCK ? Outcome::Taken : Outcome::Failed);
    }
    // What an earlier holder wrote is no longer true: a lock whose text cannot be
    // cleared would tell others something false, and is not taken.
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return fail(Outcome::Failed);
    }
    if (outcome)
        *outcome = Outcome::Held;
    return std::unique_ptr<FileLock>(new FileLock(fd, path));
}

FileLock::~FileLock()
{
    ::close(m_fd);
}

bool FileLock::Write(const std::string& text)
{
    // Written before the old text is cut, so that a reader never finds it empty once
    // there was something to find.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(m_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return ::ftruncate(m_fd, static_cast<off_t>(text.size())) == 0;
}

std::string FileLock::Note(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::string();
    std::string text(4096, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}
