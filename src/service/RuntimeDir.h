#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

// The folder that holds the program's runtime files: the single-instance lock and the
// hand-over socket. Only its owner may reach what is inside, so nothing there needs
// guarding of its own.
//
// $XDG_RUNTIME_DIR when it is set, a private folder of the user's (below), and short
// enough that a socket named by `socketName` bytes fits in it (a socket's path has at
// most kLongestSocketPath bytes); else a folder "brmclient-<uid>" under the temporary
// folder ($TMPDIR, else /tmp), made with mode 0700 when missing. Empty when neither
// will do: the caller then runs without what needs the folder.
std::string RuntimeDir(std::size_t socketName = 0);

// The same decision with its inputs given, for tests: `xdgRuntimeDir` may be null.
std::string RuntimeDirFor(const char* xdgRuntimeDir, const std::string& tempDir, uid_t uid, std::size_t socketName = 0);

// The folder under the temporary folder `tempDir` that stands in for the session's:
// "brmclient-<uid>" (not made here).
std::string FallbackRuntimeDir(const std::string& tempDir, uid_t uid);

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::string TemporaryFolder();

// A real folder (not a link to one) owned by `uid` that no one else may enter, read or
// write: what a folder must be before anything of ours is put in it.
bool IsPrivateDir(const std::string& path, uid_t uid);

// Makes `dir` and the folders above it when they are missing (mode 0700) and says
// whether it is then a private folder of this user (IsPrivateDir). A folder of ours
// that others may enter is closed first; a link or another user's folder is never used.
bool MakePrivateDir(const std::string& dir);
