#include "service/RuntimeDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "service/HandOverServer.h"

bool MakePrivateDir(const std::string& dir)
{
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        ::mkdir(dir.substr(0, slash).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    struct stat info {};
    if (::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
    return IsPrivateDir(dir, ::geteuid());
}

bool IsPrivateDir(const std::string& path, uid_t uid)
{
    struct stat st;
    // lstat: a link planted where the folder should be is refused, not followed.
    if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

std::string RuntimeDirFor(const char* xdgRuntimeDir, const std::string& tempDir, uid_t uid, std::size_t socketName)
{
    // A session folder too deep for the socket is passed over as one that is not
    // private would be: the temporary folder's is short.
    if (xdgRuntimeDir && IsPrivateDir(xdgRuntimeDir, uid) &&
        std::strlen(xdgRuntimeDir) + 1 + socketName <= kLongestSocketPath)
        return xdgRuntimeDir;
    if (tempDir.empty() || tempDir[0] != '/')
        return std::string();
    const std::string dir = FallbackRuntimeDir(tempDir, uid);
    // Made when missing; whatever is found there (made by us earlier, or planted by
    // someone else in a shared temporary folder) is used only if it passes the check.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return IsPrivateDir(dir, uid) ? dir : std::string();
}

std::string FallbackRuntimeDir(const std::string& tempDir, uid_t uid)
{
    return (!tempDir.empty() && tempDir.back() == '/' ? tempDir : tempDir + "/") + "brmclient-" + std::to_string(uid);
}

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? tmp : "/tmp";
}

std::string RuntimeDir(std::size_t socketName)
{
    return RuntimeDirFor(std::getenv("XDG_RUNTIME_DIR"), TemporaryFolder(), ::getuid(), socketName);
}
