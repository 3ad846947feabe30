#include "StorageRoot.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>

#include "RequestErrors.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string TemporaryName()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = ".brm-upload-";
    for (int i = 0; i < 12; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return name + ".part";
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

StorageRoot::StorageRoot(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (!m_fd.valid())
        throw std::runtime_error("cannot open the root folder " + path + ": " + std::strerror(errno));
}

UniqueFd StorageRoot::OpenFolder(const std::vector<std::string>& components, bool create) const
{
    UniqueFd folder(::dup(m_fd.get()));
    if (!folder.valid())
        throw Poco::SystemException("dup", std::strerror(errno));
    for (const auto& name : components) {
        int fd = ::openat(folder.get(), name.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT) {
            if (!create)
                return UniqueFd();
            if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
                throw Poco::CreateFileException(name, std::strerror(errno));
            fd = ::openat(folder.get(), name.c_str(), kFolderFlags);
        }
        if (fd < 0) {
            // O_NOFOLLOW on a link gives ELOOP; a file in the way gives ENOTDIR.
            if (errno == ELOOP || errno == ENOTDIR)
                throw BadRequest("dirname leads through a link or a file");
            throw Poco::OpenFileException(name, std::strerror(errno));
        }
        folder = UniqueFd(fd);
    }
    return folder;
}

void CheckTargetName(int folder, const std::string& name)
{
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISLNK(status.st_mode))
        throw BadRequest("the file name is taken by a link");
    if (S_ISDIR(status.st_mode))
        throw BadRequest("the file name is taken by a folder");
}

StagedFile::StagedFile(UniqueFd folder) : m_folder(std::move(folder))
{
    for (int attempt = 0; attempt < 100 && !m_file.valid(); ++attempt) {
        m_name = TemporaryName();
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        m_file = UniqueFd(::openat(m_folder.get(), m_name.c_str(), flags, 0644));
        if (!m_file.valid() && errno != EEXIST)
            throw Poco::CreateFileException(m_name, std::strerror(errno));
    }
    if (!m_file.valid())
        throw Poco::CreateFileException("no free temporary name");
    ::fchmod(m_file.get(), 0644);  // a stored upload is an ordinary file, whatever the umask
}

StagedFile::~StagedFile()
{
    m_file = UniqueFd();
    if (!m_committed)
        ::unlinkat(m_folder.get(), m_name.c_str(), 0);
}

void StagedFile::write(const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(m_file.get(), p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw Poco::WriteFileException(m_name, std::strerror(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void StagedFile::commit(const std::string& name)
{
    if (::close(m_file.release()) != 0)
        throw Poco::WriteFileException(m_name, std::strerror(errno));
    CheckTargetName(m_folder.get(), name);
    if (::renameat(m_folder.get(), m_name.c_str(), m_folder.get(), name.c_str()) != 0)
        throw Poco::WriteFileException(name, std::strerror(errno));
    m_committed = true;
}
