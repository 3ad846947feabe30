/*
 * Gives fuzz targets one temporary folder per process and puts inputs there as files. A folder
 * that cannot be made or a write that fails throws, so `restore` is not handed a partly written
 * database.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Folder {
    std::string path;
    Folder()
    {
        // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer.
        std::string pattern = (fs::temp_directory_path() / "brm-fuzz-XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
            throw std::runtime_error("cannot make a folder for the fuzz target");
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& FuzzFolder()
{
    static Folder folder;
    return folder.path;
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    std::size_t done = 0;
    // One write may take fewer bytes than asked, so the next continues at `done`; an empty input
    // leaves an empty file.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

int FuzzDatabaseFile(const std::uint8_t* data, std::size_t size, const std::function<void(const std::string&)>& restore)
{
    const fs::path dir = fs::path(FuzzFolder()) / "db";
    std::error_code ignored;
    // Clearing happens before each input, not after `restore`, so the last input's files stay
    // until ~Folder.
    fs::remove_all(dir, ignored);
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    const std::string path = (dir / "store.sqlite").string();
    WriteInput(path, data, size);
    restore(path);
    return 0;
}
