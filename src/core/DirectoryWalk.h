#pragma once

#include <functional>

#include <wx/string.h>

// Receives one row to add: its directory part, its path and its state word.
using WalkSink = std::function<void(const wxString& dirPart, const wxString& path, const wxString& status)>;

// Expands one added path into rows, without a display:
// - a path that does not exist gives one "Error" row;
// - a file (or anything that is not a directory) gives one "Ready" row;
// - a directory gives a "Ready" row for every file below it, depth first in the order
//   the listing returns the entries, hidden ones included. Each subdirectory extends
//   the directory part by its name and "/". A directory never becomes a row.
// The walk always ends: a link that leads back to a directory being walked is not
// followed again, and an entry that vanishes or cannot be examined is skipped while
// the others are still added. A directory that cannot be listed adds nothing.
// An empty path adds nothing.
void WalkPath(const wxString& dirPart, const wxString& path, const WalkSink& sink);
