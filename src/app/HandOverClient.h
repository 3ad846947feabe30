#pragma once

#include <vector>

#include <wx/string.h>

// The client side of the hand-over service, as a second start uses it: connects to
// the socket at `socketPath` with the topic "Tarnwick" and makes one request a path,
// in order. Returns the paths that were not answered "SUCCESS": all of them when the
// service cannot be reached.
std::vector<wxString> HandOverPaths(const wxString& socketPath, const std::vector<wxString>& paths);
