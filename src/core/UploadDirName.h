#pragma once

#include <string>

#include <wx/string.h>

// The directory part that an added path contributes: the last component of an
// existing directory's path as written (empty when the path ends in a separator),
// and the empty text for anything else. Callers append "/".
std::string UploadDirName(const wxString& path);

// The directory part every way of adding a path gives it: UploadDirName followed by
// "/" ("/" for a file or a missing path, "photos/" for a directory photos).
wxString DirPartFor(const wxString& path);
