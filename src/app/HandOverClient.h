#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

struct HandOverOutcome {
    std::vector<wxString> notReached;  // all paths when the service cannot be reached
    std::vector<wxString> refused;     // answered with the failure code
};

// The client side of the hand-over service, as a second start uses it: connects to
// the socket at `socketPath` with the topic "Tarnwick" and makes one request a path,
// in order. Says which paths were not answered "SUCCESS". Before the paths it asks
// for the window (a poke of "activation" with `activationToken`, the token this start
// was given, as its data); an uploader that does not know the poke refuses it, and
// the paths go all the same.
HandOverOutcome HandOverPaths(const wxString& socketPath, const std::vector<wxString>& paths,
                              const std::string& activationToken = std::string());
