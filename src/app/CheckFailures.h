#pragma once

class ActivityLog;

// The toolkit's checks (wxASSERT, wxCHECK and their kind, in the toolkit and in our
// own code) that fail never stop the program with a dialog: each becomes one line of
// the activity log instead ("Internal check failed; the program goes on: ..."), and
// the program goes on as the toolkit does past a failed check. A check that fails
// again at the same place is not told again: one inside a paint handler would
// otherwise fill the log.
//
// Installed by main() before the toolkit starts. Failures on other threads are
// carried to the main thread. Until the window's log exists (and after it has gone)
// lines go to standard error; those of the start are also written into the log once
// it is there.
void InstallCheckFailureLog();

// Where the lines go from now on; null when the log is gone.
void LogCheckFailuresTo(ActivityLog* log);
