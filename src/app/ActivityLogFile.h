#pragma once

#include <functional>
#include <string>

class ActivityLog;

// The activity log's file: every line of the window also goes, with its date, to
// $XDG_STATE_HOME/Brindlemoor/upload.log (~/.local/state/Brindlemoor/ by default;
// folder 0700, files 0600), rotated at 10 MiB with the five newest files kept, so a
// user can still see next week what was uploaded today. A write that fails (a full
// disk) loses its own lines only: nothing rotates and no older file goes.
//
// Opens it and joins it to `log`, which then holds it: the file is closed, with
// every line written, when the log goes or is given another copy. Returns the
// file's path, or the empty text when the folder cannot be made or is not a private
// folder of this user, or the file cannot be opened (the log then stays in the window
// only, and its first line says so and why). `keptChanged` is
// called on the file's writer thread when lines stop reaching the file (with why)
// and when they reach it again (with an empty reason).
std::string OpenActivityLogFile(ActivityLog& log, std::function<void(const std::string& why)> keptChanged = {});

// Where the file goes for the environment as it is now.
std::string ActivityLogFilePath();
