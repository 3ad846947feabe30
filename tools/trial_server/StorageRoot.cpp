/*
 * Stores uploads below one root folder, working from open folder descriptors instead of full
 * paths. StorageRoot keeps a private, locked temporary folder for this server and opens target
 * folders step by step; StagedFile writes an upload into the temporary folder and moves it to its
 * target by a rename in commit(). Without a commit the staged file is deleted. The lock tells a
 * later server whether a temporary folder is still in use: the system drops it when its holder's
 * descriptors are gone, even after a crash.
 */
#include "StorageRoot.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>

#include "Accounts.h"
#include "RequestErrors.h"

namespace {

// O_NOFOLLOW refuses a link only in the last component of a path, so names opened with these flags
// must be single components.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string RandomLetters(int count)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string letters;
    // The minus one leaves out the terminating zero of kLetters.
    for (int i = 0; i < count; ++i)
        letters += kLetters[random() % (sizeof kLetters - 1)];
    return letters;
}

std::string TemporaryName()
{
    return ".brm-upload-" + RandomLetters(12) + ".part";
}

std::vector<std::string> Entries(int folder)
{
    std::vector<std::string> names;
    // closedir() closes the descriptor it was given, so it gets a duplicate and the caller's stays
    // open. Both share one read position, hence the rewind before reading.
    const int fd = ::dup(folder);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        // A folder that cannot be read looks the same as an empty one to the callers.
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes the folders of servers that are no longer running, with what they hold.
// A folder whose lock another server holds is that server's and stays.
void RemoveAbandoned(int parent)
{
    // The names are collected before anything is deleted, so the deletions do not disturb a
    // running readdir().
    for (const auto& name : Entries(parent)) {
        UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) {
            ::unlinkat(parent, name.c_str(), 0);  // not a folder of ours: a stray file or link
            continue;
        }
        // Does not wait: failing to get the lock is the sign of a living owner. Once obtained, it
        // is held until folder closes at the end of the round, after the removal.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        for (const auto& leftover : Entries(folder.get()))
            ::unlinkat(folder.get(), leftover.c_str(), 0);
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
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

// Gives up ownership: the caller has to close the result, and the destructor no longer will.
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
    const std::string parent = path + "/" + kTemporaryFolderName;
    // EEXIST is the normal case after the first start. Whether the existing entry is really a
    // folder shows when it is opened below.
    if (::mkdirat(m_fd.get(), kTemporaryFolderName, 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + parent + ": " + std::strerror(errno));
    m_temporaryParent = UniqueFd(::openat(m_fd.get(), kTemporaryFolderName, kFolderFlags));
    if (!m_temporaryParent.valid())
        throw std::runtime_error("cannot open " + parent +
                                 " (it must be a folder, not a link): " + std::strerror(errno));
    // Servers starting at once take turns here, so none sees another's new folder
    // before it is locked.
    ::flock(m_temporaryParent.get(), LOCK_EX);
    // Has to run under the lock on the parent: between mkdirat() and flock() below, a new folder
    // of another server would look abandoned.
    RemoveAbandoned(m_temporaryParent.get());
    for (int attempt = 0; attempt < 100 && !m_temporary.valid(); ++attempt) {
        m_temporaryName = std::to_string(::getpid()) + "-" + RandomLetters(8);
        if (::mkdirat(m_temporaryParent.get(), m_temporaryName.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            throw std::runtime_error("cannot create a folder in " + parent + ": " + std::strerror(errno));
        }
        m_temporary = UniqueFd(::openat(m_temporaryParent.get(), m_temporaryName.c_str(), kFolderFlags));
    }
    // The lock lasts as long as m_temporary stays open, so nothing else needs to hold it. If this
    // throws, the members already built close their descriptors, which releases the parent's lock
    // as well.
    if (!m_temporary.valid() || ::flock(m_temporary.get(), LOCK_EX | LOCK_NB) != 0)
        throw std::runtime_error("cannot make a locked folder in " + parent);
    ::flock(m_temporaryParent.get(), LOCK_UN);
}

StorageRoot::~StorageRoot()
{
    if (!m_temporary.valid())
        return;
    // The folder must be empty before AT_REMOVEDIR can remove it. Its own lock is still held
    // meanwhile, as the members are destroyed after this body.
    for (const auto& leftover : Entries(m_temporary.get()))
        ::unlinkat(m_temporary.get(), leftover.c_str(), 0);
    ::unlinkat(m_temporaryParent.get(), m_temporaryName.c_str(), AT_REMOVEDIR);
}

// Walks down one component at a time: for {"a", "b"} it opens a from the root, then b from a, so a
// link at either step is refused. No components give the root itself. A missing folder gives an
// invalid UniqueFd when create is false, which the caller must check.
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
            // EEXIST means that someone else made the folder since the openat() above; opening it
            // again then works for both.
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

// Returns quietly for a free name and for an ordinary file, which commit() will replace. The link
// itself is looked at, not what it points to.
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

StagedFile::StagedFile(int temporaryFolder, UniqueFd folder) : m_temporary(temporaryFolder), m_folder(std::move(folder))
{
    struct stat temporary {};
    struct stat target {};
    if (::fstat(m_temporary, &temporary) != 0 || ::fstat(m_folder.get(), &target) != 0)
        throw Poco::FileException("cannot look at the target folder", std::strerror(errno));
    // renameat() cannot move a file between file systems. Checking here refuses the upload before
    // its bytes are written, not at commit().
    if (temporary.st_dev != target.st_dev)
        throw Poco::CreateFileException("the target folder is on another file system than the root");
    for (int attempt = 0; attempt < 100 && !m_file.valid(); ++attempt) {
        m_name = TemporaryName();
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        // O_EXCL makes a taken name fail with EEXIST instead of opening the existing file; only
        // that error leads to another attempt.
        m_file = UniqueFd(::openat(m_temporary, m_name.c_str(), flags, 0644));
        if (!m_file.valid() && errno != EEXIST)
            throw Poco::CreateFileException(m_name, std::strerror(errno));
    }
    if (!m_file.valid())
        throw Poco::CreateFileException("no free temporary name");
    ::fchmod(m_file.get(), 0644);  // a stored upload is an ordinary file, whatever the umask
}

// After commit() the descriptor is already released and the temporary name is gone, so nothing is
// left to do.
StagedFile::~StagedFile()
{
    m_file = UniqueFd();
    if (!m_committed)
        ::unlinkat(m_temporary, m_name.c_str(), 0);
}

// write() may take only part of the data, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated.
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

// Must be the last call, as the file is closed here. The close comes first because it can still
// report a failed write, and the descriptor is released beforehand so that the destructor does not
// close the same number again. On any exception m_committed stays false and the destructor removes
// the temporary file.
void StagedFile::commit(const std::string& name)
{
    if (::close(m_file.release()) != 0)
        throw Poco::WriteFileException(m_name, std::strerror(errno));
    CheckTargetName(m_folder.get(), name);
    // Replaces an existing file in one step: whoever opens the name gets the old content or the
    // complete new one.
    if (::renameat(m_temporary, m_name.c_str(), m_folder.get(), name.c_str()) != 0)
        throw Poco::WriteFileException(name, std::strerror(errno));
    m_committed = true;
}
