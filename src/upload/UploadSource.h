#pragma once

#include <string>

#include <sys/stat.h>

// The last component of a path: the name the server stores the file under.
std::string FileNameOf(const std::string& path);

// The file of one upload, opened once. Its identity (device, inode), size,
// modification and change time are taken when it is opened, and exactly that many
// bytes are sent; after the last byte Unchanged() tells whether the file is still the
// one that was opened. A path that is not a regular file is refused without being
// opened for reading, and never blocks: a FIFO or a device is not waited on.
// Given `foundAt` (the place, free of links, where the file was listed), the file
// opened must be the one that lies there now: a link put in place of a folder on
// the path or of the file itself leads elsewhere, and that file is refused.
class UploadSource {
public:
    // Throws UploadRefusal for a path that is not a regular file or that leads
    // elsewhere than `foundAt`, the Poco file exception for one that cannot be
    // opened ("File not found", ...).
    explicit UploadSource(const std::string& path, const std::string& foundAt = std::string());
    ~UploadSource();
    UploadSource(const UploadSource&) = delete;
    UploadSource& operator=(const UploadSource&) = delete;

    int Fd() const { return m_fd; }
    unsigned long long Size() const { return static_cast<unsigned long long>(m_opened.st_size); }
    std::string FileName() const { return FileNameOf(m_path); }
    // The file as it was opened: what Unchanged() compares with.
    const struct stat& Opened() const { return m_opened; }

    // Call once every byte up to Size() has been read: false when the file has grown,
    // when the open file's identity, size, modification or change time changed (to
    // the nanosecond), or when the path no longer names that file (deleted, or
    // another file renamed over it).
    bool Unchanged() const;
    // Back to the first byte, to send the file once more.
    void Rewind();

private:
    std::string m_path;
    int m_fd = -1;
    struct stat m_opened {};
};

// "Error: Not a regular file: a directory", "...: a named pipe", ...
std::string NotRegularFileResult(mode_t mode);
