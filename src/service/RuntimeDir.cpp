#include "service/RuntimeDir.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

bool IsPrivateDir(const std::string& path, uid_t uid)
{
    struct stat st;
    // lstat: a link planted where the folder should be is refused, not followed.
    if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

std::string RuntimeDirFor(const char* xdgRuntimeDir, const std::string& tempDir, uid_t uid)
{
    if (xdgRuntimeDir && IsPrivateDir(xdgRuntimeDir, uid))
        return xdgRuntimeDir;
    if (tempDir.empty() || tempDir[0] != '/')
        return std::string();
    const std::string dir = (tempDir.back() == '/' ? tempDir : tempDir + "/") + "brmclient-" + std::to_string(uid);
    // Made when missing; whatever is found there (made by us earlier, or planted by
    // someone else in a shared temporary folder) is used only if it passes the check.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return IsPrivateDir(dir, uid) ? dir : std::string();
}

std::string RuntimeDir()
{
    const char* tmp = std::getenv("TMPDIR");
    return RuntimeDirFor(std::getenv("XDG_RUNTIME_DIR"), tmp && *tmp == '/' ? tmp : "/tmp", ::getuid());
}
