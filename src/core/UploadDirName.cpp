#include "core/UploadDirName.h"
#include "core/NarrowText.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

wxString DirPartFor(const wxString& path)
{
    return FromNarrow(UploadDirName(path)) + "/";
}

std::string UploadDirName(const wxString& path)
{
    const std::string narrow = ToNarrow(path);
    if (narrow.empty())
        return std::string();
    try {
        Poco::Path parsed(narrow, Poco::Path::PATH_NATIVE);
        // A path that is missing or cannot be examined counts as not a directory.
        if (!Poco::File(narrow).isDirectory())
            return std::string();
        return parsed.getFileName();
    } catch (const Poco::Exception&) {
        return std::string();
    } catch (const std::exception&) {
        return std::string();
    }
}
