#pragma once

#include <string>
#include <vector>

// An open file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

// The folder that receives uploads, held open. Every path below it is walked one
// component at a time with O_NOFOLLOW, relative to the folder above: no symbolic
// link is ever followed, whether it points inside the root or out of it, so
// nothing can be written outside the root.
//
// Unfinished uploads live in a private folder of this server's own below
// ROOT/.brm-trial-tmp, never among the shares' files. Each running server holds a
// lock on its folder; at start, every folder there whose lock is free was left by
// a server that ended without cleaning up (killed mid-upload, say) and is removed
// with what it holds. Servers sharing a root leave each other's folders alone.
class StorageRoot {
public:
    // Opens an existing folder and sets up the temporary folder; throws
    // std::runtime_error if it cannot.
    explicit StorageRoot(const std::string& path);
    ~StorageRoot();
    StorageRoot(const StorageRoot&) = delete;
    StorageRoot& operator=(const StorageRoot&) = delete;

    // This server's folder for unfinished uploads.
    int temporaryFolder() const { return m_temporary.get(); }

    // The folder `components` below the root. With `create`, missing folders are
    // made; without, a missing one gives an invalid descriptor (nothing below it
    // to check yet). A component that is a link or not a folder throws BadRequest.
    UniqueFd OpenFolder(const std::vector<std::string>& components, bool create) const;

private:
    UniqueFd m_fd;
    UniqueFd m_temporaryParent;  // ROOT/.brm-trial-tmp
    std::string m_temporaryName;
    UniqueFd m_temporary;  // locked while the server runs
};

// Refuses (BadRequest) a target name in `folder` that is a link or a folder: the
// upload would replace the link itself, but the client is told, not surprised.
void CheckTargetName(int folder, const std::string& name);

// The body streams into a file in the server's temporary folder, created
// exclusively (never through a link); only a complete part is renamed into
// place in its target folder, so the file appears there whole or not at all.
// Whatever else happens, the temporary file goes away.
class StagedFile {
public:
    // Throws when `folder` lies on another file system than the temporary folder
    // (the rename into place could not be atomic).
    StagedFile(int temporaryFolder, UniqueFd folder);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void write(const char* p, std::size_t n);
    // Closes the file and renames it to `name` in its folder.
    void commit(const std::string& name);

private:
    int m_temporary;
    UniqueFd m_folder;
    UniqueFd m_file;
    std::string m_name;
    bool m_committed = false;
};
