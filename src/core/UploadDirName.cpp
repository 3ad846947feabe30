#include "core/UploadDirName.h"

#include <string>

#include "core/DirectoryWalk.h"
#include "core/NarrowText.h"

wxString UploadDirName(const wxString& path)
{
    return UploadDirName(ExaminePath(path));
}

wxString UploadDirName(const ExaminedPath& examined)
{
    // A path that is missing or cannot be examined counts as not a directory.
    if (!examined.IsDirectory())
        return wxString();
    const std::string& narrow = examined.narrow;
    const size_t slash = narrow.rfind('/');
    const std::string last = slash == std::string::npos ? narrow : narrow.substr(slash + 1);
    if (last == "." || last == "..")
        return wxString();
    return FromNarrow(last);
}
