#pragma once

#include <cstdint>
#include <string>

#include <Poco/Channel.h>

// A log file that starts afresh once it has grown past a size: the file becomes
// "<path>.0", the one before "<path>.1", and so on; beyond the newest `keep` of them
// the oldest goes. Every file it makes is readable by its owner only (0600),
// whatever the umask.
//
// POCO's own file channel measures the file by the position of a stream that has
// failed once a write failed; it then takes every failed write (a full disk) for a
// file that has grown too large, and rotates and purges on each: after a few lines
// the whole history is gone. Here a write that fails changes nothing: the part of it
// that reached the file is taken back, nothing rotates, and the caller learns why.
class RotatingLogFile : public Poco::Channel {
public:
    RotatingLogFile(std::string path, std::uint64_t rotateAt, int keep);

    // Opens the file (made with mode 0600 when missing); throws Poco::FileException
    // when it cannot be opened. log() opens it too when needed.
    void open() override;
    void close() override;

    // Appends the message's text and a line end, as one write. Throws
    // Poco::WriteFileException with the system's reason when the write fails.
    void log(const Poco::Message& msg) override;

protected:
    ~RotatingLogFile() override;

private:
    void Rotate();

    const std::string m_path;
    const std::uint64_t m_rotateAt;
    const int m_keep;
    int m_fd = -1;
};
