#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <sys/stat.h>

#include <wx/string.h>

#include "core/UploadQueue.h"
#include "core/WalkOrigin.h"

class AdditionFilter;

// One look at an added path (following links), taken once: its directory part and
// its walk both read it, so they agree about what the path is, and the file system is
// asked once.
struct ExaminedPath {
    wxString path;
    std::string narrow;  // the bytes of the name on disk
    bool found = false;  // it exists and could be examined
    struct stat info {};

    bool IsDirectory() const { return found && S_ISDIR(info.st_mode); }
};
ExaminedPath ExaminePath(const wxString& path);

// Receives one row to add: its directory part, its path, its state (Ready or Error),
// the file's size in bytes as found now (0 for an error row), and where the walk found
// it (null for an error row).
using WalkSink = std::function<void(const wxString& dirPart, const wxString& path, ItemState state, std::uint64_t size,
                                    const WalkOriginRef& origin)>;

// Expands one added path into rows, without a display:
// - a path that does not exist, cannot be examined, or is neither a file nor a
//   directory (a pipe, a socket, a device) gives one "Error" row;
// - a file (or a link to one) gives one "Ready" row;
// - a directory gives a "Ready" row for every regular file below it (links to files
//   included), depth first in the order the listing returns the entries, hidden ones
//   included. Each subdirectory extends the directory part by its name and "/". A
//   directory never becomes a row, and other kinds of entries are left out, as are
//   entries that vanish or cannot be examined.
// - a directory that cannot be listed, or whose entries cannot be looked at, gives one
//   "Error" row for itself, since it would otherwise add nothing without a word.
// The walk always ends: a link to a directory being walked, to the added directory
// itself or to any folder above it (which would list the added tree again and all
// beside it) is not followed. Links elsewhere are followed, also to a folder walked
// before.
// An entry's path is the directory's path as given, one "/" and the entry's name.
// An empty path adds nothing.
// Each row carries where it was found (see WalkOrigin): the added path, or the link
// the walk followed last on the way, with its place resolved when the walk went
// there. An added path, or a link, whose place cannot be resolved is treated as one
// that cannot be examined.
void WalkPath(const wxString& dirPart, const wxString& path, const WalkSink& sink);
// The same, for a path examined already.
void WalkPath(const wxString& dirPart, const ExaminedPath& examined, const WalkSink& sink);

// Receives one "Ready" file found inside a walked directory, as the bytes of its path,
// and where the walk found it.
using FoundSink = std::function<void(const wxString& dirPart, const std::string& path, std::uint64_t size,
                                     const WalkOriginRef& origin)>;

// The same walk for a sink that keeps paths as bytes (the upload list): the added
// path itself goes to `sink` as above, every file found inside it to `found`, with
// the size kUnknownSize. Looking at each file costs five times what listing the
// folders does, so regular files are known by the listing's entry type alone and
// their sizes are looked up later (FileSizeFiller); links and entries of unknown
// type are looked at as WalkPath does. A file known by its entry type lies in its
// folder, so it shares the folder's origin.
// With a filter, what its rules leave out is not listed, and counted there: a file or
// folder inside the walked tree whose name matches a pattern (such a folder is not
// opened), and a file sent unchanged before, the added path itself included when it
// is a file. The files of a folder the ledger knows nothing of are not looked at for
// it; one it knows is looked at, and is listed with its size.
void WalkPathBytes(const wxString& dirPart, const ExaminedPath& examined, const WalkSink& sink, const FoundSink& found,
                   AdditionFilter* filter = nullptr);
