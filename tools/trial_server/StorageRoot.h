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
class StorageRoot {
public:
    // Opens an existing folder; throws std::runtime_error if it cannot.
    explicit StorageRoot(const std::string& path);

    // The folder `components` below the root. With `create`, missing folders are
    // made; without, a missing one gives an invalid descriptor (nothing below it
    // to check yet). A component that is a link or not a folder throws BadRequest.
    UniqueFd OpenFolder(const std::vector<std::string>& components, bool create) const;

private:
    UniqueFd m_fd;
};

// Refuses (BadRequest) a target name in `folder` that is a link or a folder: the
// upload would replace the link itself, but the client is told, not surprised.
void CheckTargetName(int folder, const std::string& name);

// The body streams into a temporary file beside the target, created exclusively
// (never through a link); only a complete part is renamed into place. Whatever
// else happens, the temporary file goes away.
class StagedFile {
public:
    explicit StagedFile(UniqueFd folder);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void write(const char* p, std::size_t n);
    // Closes the file and renames it to `name` in its folder.
    void commit(const std::string& name);

private:
    UniqueFd m_folder;
    UniqueFd m_file;
    std::string m_name;
    bool m_committed = false;
};
