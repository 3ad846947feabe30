#pragma once

#include <memory>
#include <string>

#include <wx/string.h>

// Where the directory walk found a row, kept so that the upload can make sure it
// sends that file and no other: a folder (or file) as it was listed, and the same
// place with every link on its way resolved, as it was when the walk went there.
// One origin serves every row below an added folder, and every row below a link to
// a folder that the walk followed; a link to a file, and a file added by itself,
// have one of their own.
struct WalkOrigin {
    std::string listed;  // narrow; a folder's ends in "/" ("photos/"), a file's is its whole path
    std::string real;    // absolute, without links: "/home/ann/photos", "/data/x.jpg"
};
using WalkOriginRef = std::shared_ptr<const WalkOrigin>;

// The path, free of links, at which the walk found the row whose path has the bytes
// `path`: the origin's real place with the rest of `path` below it. Empty when there
// is no origin or it does not speak for this path.
std::string FoundAt(const WalkOrigin* origin, const std::string& path);

// `dir` + "/" + `name`, with a single "/" below the root.
std::string JoinRealPath(const std::string& dir, const std::string& name);
