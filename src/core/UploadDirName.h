#pragma once

#include <wx/string.h>

struct ExaminedPath;

// The directory part that an added path contributes: the last component of an
// existing directory's path as written (empty when the path ends in a separator or
// in "." or ".."), and the empty text for anything else. Callers append "/", so a
// file or a missing path goes to the share's top folder ("/") and a directory
// photos to "photos/".
wxString UploadDirName(const wxString& path);
// The same, for a path examined already.
wxString UploadDirName(const ExaminedPath& examined);
