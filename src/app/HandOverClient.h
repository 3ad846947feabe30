#pragma once

#include <vector>

#include <wx/string.h>

struct HandOverOutcome {
    std::vector<wxString> notReached;  // all paths when the service cannot be reached
    std::vector<wxString> refused;     // answered with the failure code
};

// The client side of the hand-over service, as a second start uses it: connects to
// the socket at `socketPath` with the topic "Tarnwick" and makes one request a path,
// in order. Says which paths were not answered "SUCCESS".
HandOverOutcome HandOverPaths(const wxString& socketPath, const std::vector<wxString>& paths);
