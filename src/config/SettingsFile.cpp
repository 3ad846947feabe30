#include "config/SettingsFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/SettingsText.h"
#include "core/NarrowText.h"

namespace {

wxString ErrorText(int error)
{
    return wxString::FromUTF8(std::strerror(error));
}

std::string ParentOf(const std::string& path)
{
    // "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". "/" and "." are their own parents,
    // which ends the loops and recursion that climb with this.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A path could not be reached because something on the way is not a folder: name it.
wxString NotAFolder(const std::string& path)
{
    // Climbs from the parent upwards. For /a/f/x/y with f a plain file, /a/f/x cannot be examined,
    // then /a/f is found and named. The general text remains for when nothing is found.
    for (std::string dir = ParentOf(path); dir != "/" && dir != "."; dir = ParentOf(dir)) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return FromNarrow(dir) + " is not a folder";
    }
    return ErrorText(ENOTDIR);
}

// The whole file; 0, or the error that stopped the reading.
int ReadAll(const std::string& path, std::string* text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    char buffer[8192];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text->append(buffer, static_cast<size_t>(n));
    const int readError = n < 0 ? errno : 0;
    close(fd);
    return readError;
}

bool MakeFolders(const std::string& dir, wxString* reason)
{
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        *reason = FromNarrow(dir) + " is not a folder";
        return false;
    }
    // The added "/x" makes NotAFolder begin its climb at `dir` itself instead of its parent.
    if (errno == ENOTDIR) {
        *reason = NotAFolder(dir + "/x");
        return false;
    }
    const std::string parent = ParentOf(dir);
    // The comparison stops the recursion at "/" and ".", whose parent is the same path.
    if (parent != dir && !MakeFolders(parent, reason))
        return false;
    // EEXIST means that someone else made the folder after the stat above.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = "Cannot make the folder " + FromNarrow(dir) + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes)
{
    // write may take only part of the bytes, so it continues from `done`; an interrupted call is
    // repeated.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

wxString ReadProblemOf(const std::string& path, bool* damaged)
{
    if (damaged)
        *damaged = false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return wxString();
        return errno == ENOTDIR ? NotAFolder(path) : ErrorText(errno);
    }
    if (S_ISDIR(st.st_mode))
        return "It is a folder";
    if (!S_ISREG(st.st_mode))
        return "It is not a regular file";
    std::string text;
    if (const int error = ReadAll(path, &text))
        return ErrorText(error);
    if (const size_t line = FirstLineNotASetting(text)) {
        if (damaged)
            *damaged = true;
        return wxString::Format("Line %zu is not a setting", line);
    }
    return wxString();
}

std::string SettingsFileText(const std::string& path)
{
    struct stat st;
    std::string text;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ReadAll(path, &text) != 0)
        return std::string();
    return text;
}

bool ExistsButCannotBeRead(const std::string& path, int* error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error)
            *error = errno;
        return true;
    }
    close(fd);
    return false;
}

wxString WriteWholeFile(const std::string& path, const std::string& bytes)
{
    const std::string dir = ParentOf(path);
    wxString reason;
    if (!MakeFolders(dir, &reason))
        return reason;
    struct stat st;
    // Refused before anything is written, since rename would put a regular file in place of a pipe
    // or device.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? wxString("It is a folder") : wxString("It is not a regular file");

    // Made in the target's own folder, because rename cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);  // made readable by the user only
    if (fd < 0)
        return "Cannot make a file in " + FromNarrow(dir) + ": " + ErrorText(errno);
    int error = 0;
    // fsync comes before the rename so that the new name never stands for bytes not yet on disk.
    // Should errno be 0, EIO is used, as an `error` of 0 would pass for success.
    if (!WriteAll(fd, bytes) || fsync(fd) != 0)
        error = errno ? errno : EIO;
    // An earlier error is kept, since it is the cause the user should see.
    if (close(fd) != 0 && !error)
        error = errno;
    // rename swaps the name in one step: a reader finds either the old file or the new one, whole.
    if (!error && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(temp.c_str());
        return ErrorText(error);
    }
    return wxString();
}
