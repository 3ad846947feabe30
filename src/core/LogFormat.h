#pragma once

#include <wx/string.h>

// Every line the program writes into the activity log, in one table. Each format
// starts with "[%s]: " for the time stamp and ends with a line end.
enum class LogMsg {
    NoItemsToDelete,
    ItemsDeleted,  // %d: rows removed
    NoItemSelectedToReset,
    NoItemSelectedToDelete,
    NoActiveUploads,
    StopRequested,
    StartingUpload,
    AlreadyActive,
    NotFinished,
    NoFilesToUpload,
    WaitingForUpload,
    StartingFileUpload,  // %s: the item's path
    ErrorGettingConfiguration,
    CompletedFileUpload,  // %s: the item's path
    FailedFileUpload,     // %s: the item's path
    CanceledFileUpload,   // %s: the item's path
    RetryScheduled,       // %d: seconds to wait, %s: the clock time of the next try
    RunStoppedLogin,
    RunStoppedPort,
    RunStoppedCertificate,
    OlderLinesInLogFile,  // %s: the log file's path
    OlderLinesDropped,
    SettingsUnreadable,  // %s: the settings file, %s: why it cannot be read
    SettingsDamaged,     // %s: the settings file, %s: which line was dropped
    SettingsNotSaved,    // %s: the settings file, %s: why it could not be written
    HandOverEmpty,
    HandOverTooLong,      // %d: the item's length in bytes
    HandOverUnavailable,  // %s: the socket (or the folder it needs), %s: why it cannot be made
    HandOverCutOff,       // %d: the requests taken from the program before it was cut off
    LogFileNotKept,       // %s: the log file, %s: why its writes fail
    LogFileKeptAgain,     // %s: the log file
    StopDuringWait,
    NoNotificationService,
    NotificationRefused,  // %s: the error the notification service answered with
    QueueRestored,        // %d: rows that came back from the kept list
    QueueUnreadable,      // %s: the database, %s: why it cannot be used, %s: the name it was moved aside to
    QueueUnreadableKept,  // %s: the database, %s: why it cannot be used (and could not be moved aside)
    QueueNotSaved,        // %s: the database, %s: why it could not be written
    QueueSavedAgain,      // %s: the database
    QueueInUse,           // %s: the database
    OtherCaseNotListed,       // %s: the path not listed, %s: the listed path it differs from only in letter case
    OtherCaseFilesNotListed,  // %d: files not listed for that reason, %s: the directory they were found in

    LedgerUnreadable,      // %s: the database, %s: why it cannot be used, %s: the name it was moved aside to
    LedgerUnreadableKept,  // %s: the database, %s: why it cannot be used (and could not be moved aside)
    LedgerNotSaved,        // %s: the database, %s: why it could not be written
    LedgerSavedAgain,      // %s: the database
    LedgerInUse,           // %s: the database
    LedgerCleared,
    SkippedUnchanged,  // %s: how many files an addition left out as uploaded unchanged (more than one)
    SkippedUnchangedOne,
    LeftOutByPattern,  // %s: how many files an addition left out by the exclusion patterns (more than one)
    LeftOutByPatternOne,
    ExcludeUnusable,     // %s: why the stored exclusion patterns cannot be used
    CheckFailed,         // %s: the check, where it stands, and its message
    EditRefusedSending,  // %s: the item's path
    EditRefusedGone,     // %s: the path the item had
    EditRefusedEmpty,

    WatchFolderUnavailable,  // %s: the watched folder, %s: why it cannot be watched
    WatchFolderBack,         // %s: the watched folder
    WatchFolderUnreadable,   // %s: a folder below a watched one, %s: why it cannot be read
    WatchLimitReached,       // %s: how many folders are watched (grouped by thousands)
    WatchNoNotices,          // %s: why the system gives no change notices
    WatchNoticesLost,
};

// The format text of a message, exactly as written.
const wxString& LogFormatOf(LogMsg msg);

// The local wall-clock time now, as "%H:%M:%S".
wxString LogTimeStamp();

// A whole line for the given time stamp. The path-bearing formats take `text`, with
// control characters shown escaped so that one event is always one line;
// "item(s) to deleted" takes `count`; the retry line takes `count` seconds and the
// clock time in `text`; the others ignore both.
wxString FormatLogLine(LogMsg msg, const wxString& stamp, const wxString& text = wxString(), int count = 0);

// A whole line of a format that takes a path and a reason (the settings lines).
wxString FormatReasonLine(LogMsg msg, const wxString& stamp, const wxString& path, const wxString& reason);

// A line about the kept upload list or the upload ledger: the database, why, and where
// it was moved.
wxString FormatQueueStoreLine(LogMsg msg, const wxString& stamp, const wxString& path,
                              const wxString& reason = wxString(), const wxString& movedTo = wxString());

// A line that counts files (the skipped and left-out lines) or folders (the watch
// limit's): `count` grouped by thousands ("1,234"), the line's own words for one file.
wxString FormatCountLine(LogMsg msg, const wxString& stamp, long long count);

// The lines for paths the duplicate check left out because a listed path differs from
// them only in letter case: one added path, and the files found in an added directory.
wxString FormatOtherCaseLine(const wxString& stamp, const wxString& path, const wxString& listed);
wxString FormatOtherCaseFilesLine(const wxString& stamp, size_t count, const wxString& directory);

// The second line after a failed upload: put together by concatenation, so the
// result text goes in verbatim, "%" signs and all (control characters escaped).
wxString FormatResultLine(const wxString& stamp, const wxString& result);

// `text` with every control character (and the Unicode line separators) written
// visibly: "\n", "\r", "\t", "\xHH" or "\uHHHH"; a byte of a file name that is not
// UTF-8 as "\xHH" too; a backslash stays as it is.
wxString EscapeControls(const wxString& text);
