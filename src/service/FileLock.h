#pragma once

#include <memory>
#include <string>

// A lock that one holder at a time has on a file (an exclusive flock), let go when the
// object goes or the process ends in any way, a kill included: nothing stale is ever
// left to clear. Two opens of the file are two holders, in one process or in two, so
// a second holder in the same program is refused as another program would be.
//
// The holder may write a short text into the file (where it can be reached, say),
// which a program that finds the lock taken reads with Note.
class FileLock {
public:
    enum class Outcome {
        Held,   // the lock is ours
        Taken,  // another holder has it
        Failed  // the file could not be made or locked; `why` says why
    };

    // Takes the lock on `path` without waiting, making the file (mode 0600) when it is
    // missing; a link in its place is not followed. Null unless the lock was taken.
    static std::unique_ptr<FileLock> Take(const std::string& path, Outcome* outcome, std::string* why = nullptr);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Replaces the file's text; false when it could not be written.
    bool Write(const std::string& text);
    // The text the holder of the lock on `path` wrote (at most 4096 bytes), or empty.
    static std::string Note(const std::string& path);

    const std::string& Path() const { return m_path; }

private:
    FileLock(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    const int m_fd;
    const std::string m_path;
};
