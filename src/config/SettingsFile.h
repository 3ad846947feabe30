#pragma once

#include <string>

#include <wx/string.h>

// The settings file on disk, below the toolkit's configuration object: what stands in
// the way of reading it, and writing it whole. Reasons are short texts for the user,
// starting with a capital letter ("Permission denied", "It is a folder").

// Why the file at `path` cannot be read as it stands: empty when it can, and when it is
// not there at all (the first start). *damaged is set when the file was read but holds
// lines that are not settings (SplitSettingsText): "Line 3 is not a setting".
wxString ReadProblemOf(const std::string& path, bool* damaged = nullptr);

// What the file at `path` holds; empty when it is not a regular file that can be read.
std::string SettingsFileText(const std::string& path);

// True when a regular file stands at `path` but cannot be opened for reading; *error
// then holds what the system said.
bool ExistsButCannotBeRead(const std::string& path, int* error = nullptr);

// Replaces the file at `path` with `bytes`, readable by the user only, making missing
// folders (the user's only, too). The bytes go into a new file beside it, which is then
// renamed over it, so that the old file stays whole when anything fails. Empty on
// success, else why it failed.
wxString WriteWholeFile(const std::string& path, const std::string& bytes);
