#include "service/RotatingLogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Message.h>

RotatingLogFile::RotatingLogFile(std::string path, std::uint64_t rotateAt, int keep)
    : m_path(std::move(path)), m_rotateAt(rotateAt), m_keep(keep)
{
}

RotatingLogFile::~RotatingLogFile()
{
    close();
}

void RotatingLogFile::open()
{
    if (m_fd >= 0)
        return;
    // O_NOFOLLOW: a link planted in place of the log is not written through.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw Poco::FileException(m_path + ": " + std::strerror(errno));
    // The mode given to open() passes through the umask; this does not.
    ::fchmod(fd, 0600);
    m_fd = fd;
}

void RotatingLogFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RotatingLogFile::log(const Poco::Message& msg)
{
    open();
    struct stat before {};
    if (::fstat(m_fd, &before) != 0)
        throw Poco::WriteFileException(std::strerror(errno));
    std::string text = msg.getText();
    text += '\n';
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Half a batch is taken back, so that the file holds whole lines only (when
            // even that fails, there is nothing more to do).
            const int takenBack = ::ftruncate(m_fd, before.st_size);
            (void)takenBack;
            throw Poco::WriteFileException(std::strerror(error));
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // Only a write that worked can make the file too large.
    if (static_cast<std::uint64_t>(before.st_size) + text.size() >= m_rotateAt)
        Rotate();
}

void RotatingLogFile::Rotate()
{
    close();
    // The oldest is overwritten by the one after it. A rename that fails (but for a
    // file that is not there) ends the turn: the next one would put its file over one
    // that did not move, and that one's lines would be gone. The file then grows on
    // until a later turn works.
    for (int i = m_keep - 1; i > 0; --i)
        if (std::rename((m_path + "." + std::to_string(i - 1)).c_str(), (m_path + "." + std::to_string(i)).c_str()) != 0 &&
            errno != ENOENT)
            return;
    // Should the file stay where it is, the next line is simply added to it.
    std::rename(m_path.c_str(), (m_path + ".0").c_str());
}
