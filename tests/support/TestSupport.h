#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A fresh folder under the system temp folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "brm-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// The working directory set to `dir` while the object lives, then put back: for code
// that reads its files from the working directory, as the program does.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_previous); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

// Creates the parent folders as needed and writes the bytes.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// `size` bytes that look random, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);
// Every regular file below `dir`, relative to it (links are not followed).
std::vector<std::string> FilesBelow(const std::string& dir);
// Hex SHA-256 of a file's bytes (streams; fine for large files).
std::string Sha256OfFile(const std::string& path);

// Polls `condition` until it holds or `timeout` passes; returns its last value.
// Without a GUI this just sleeps briefly between polls; the GUI test main installs
// a pump so that pending events and the event loop run while waiting.
// `interval` spaces the polls: a condition that is costly to ask (one that starts a
// process or talks to the X server) wants a longer one.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
             std::chrono::milliseconds interval = std::chrono::milliseconds(5));
void SetWaitPump(std::function<void()> pump);

// Source and build folders, from the environment CTest sets, else guessed.
std::string SourceDir();
std::string BuildDir();
