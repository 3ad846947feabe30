#include "core/UploadDirName.h"

#include <string>

#include <sys/stat.h>

#include "core/NarrowText.h"

wxString UploadDirName(const wxString& path)
{
    const std::string narrow = ToNarrow(path);
    struct stat info {};
    // A path that is missing or cannot be examined counts as not a directory.
    if (narrow.empty() || ::stat(narrow.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return wxString();
    const size_t slash = narrow.rfind('/');
    const std::string last = slash == std::string::npos ? narrow : narrow.substr(slash + 1);
    if (last == "." || last == "..")
        return wxString();
    return FromNarrow(last);
}
