#include "config/SettingsFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/NarrowText.h"

namespace {

wxString ErrorText(int error)
{
    return wxString::FromUTF8(std::strerror(error));
}

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A path could not be reached because something on the way is not a folder: name it.
wxString NotAFolder(const std::string& path)
{
    for (std::string dir = ParentOf(path); dir != "/" && dir != "."; dir = ParentOf(dir)) {
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return FromNarrow(dir) + " is not a folder";
    }
    return ErrorText(ENOTDIR);
}

// The toolkit's configuration file reads line by line: blank lines and comments
// (";" or "#"), "[group]" headers, and key=value lines; a backslash escapes the next
// character. Anything else is dropped with a complaint. Returns the first such line's
// number (from 1), or 0.
size_t FirstLineNotASetting(const std::string& text)
{
    size_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        std::string line = text.substr(start, end - start);
        line = line.substr(0, line.find('\0'));
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;

        size_t i = 0;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i == line.size() || line[i] == ';' || line[i] == '#')
            continue;
        const char wanted = line[i] == '[' ? ']' : '=';
        if (line[i] == '[')
            ++i;
        bool found = false;
        for (; i < line.size() && !found; ++i) {
            if (line[i] == '\\')
                ++i;
            else
                found = line[i] == wanted;
        }
        if (!found)
            return number;
    }
    return 0;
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
    if (errno == ENOTDIR) {
        *reason = NotAFolder(dir + "/x");
        return false;
    }
    const std::string parent = ParentOf(dir);
    if (parent != dir && !MakeFolders(parent, reason))
        return false;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *reason = "Cannot make the folder " + FromNarrow(dir) + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes)
{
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
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return ErrorText(errno);
    std::string text;
    char buffer[8192];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    const int readError = n < 0 ? errno : 0;
    close(fd);
    if (readError)
        return ErrorText(readError);
    if (const size_t line = FirstLineNotASetting(text)) {
        if (damaged)
            *damaged = true;
        return wxString::Format("Line %zu is not a setting", line);
    }
    return wxString();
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
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? wxString("It is a folder") : wxString("It is not a regular file");

    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);  // made readable by the user only
    if (fd < 0)
        return "Cannot make a file in " + FromNarrow(dir) + ": " + ErrorText(errno);
    int error = 0;
    if (!WriteAll(fd, bytes) || fsync(fd) != 0)
        error = errno ? errno : EIO;
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        unlink(temp.c_str());
        return ErrorText(error);
    }
    return wxString();
}
