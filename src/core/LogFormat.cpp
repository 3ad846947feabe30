/*
 * Makes the lines of the log: a LogMsg and its arguments go in, one finished line in the user's
 * language comes out. FormatLogLine sorts the messages by the arguments their formats take and
 * passes some on to narrower functions, which can also be called directly with a reason or a
 * second path. The formats come from one table, found by position and translated at each call. The
 * result of an upload bypasses that table and goes through FormatResultLine. Paths, reasons and
 * results pass EscapeControls after any translation, so a line break in a file name cannot start a
 * new log line.
 */
#include "core/LogFormat.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/translation.h>

#include "core/Progress.h"

namespace {

// One message and its English format. The first %s is the time stamp; the placeholders after it
// must agree in number, type and order with what the formatting function for that message passes,
// and a translation has to take the same arguments.
struct LogFormatRow {
    // Read only by the order check in LogFormatOf; the lookup itself goes by position.
    LogMsg msg;
    const char* format;
};

// Keep in the order of the enum: LogFormatOf indexes it. Translated as the line is made,
// for the pane and the log file alike; nothing reads a line back.
const LogFormatRow kFormats[] = {
    {LogMsg::NoItemsToDelete, wxTRANSLATE("[%s]: No items to delete\n")},
    {LogMsg::ItemsDeleted, wxTRANSLATE("[%s]: %d item(s) to deleted\n")},
    {LogMsg::NoItemSelectedToReset, wxTRANSLATE("[%s]: No item selected to reset\n")},
    {LogMsg::NoItemSelectedToDelete, wxTRANSLATE("[%s]: No item selected to delete\n")},
    {LogMsg::NoActiveUploads, wxTRANSLATE("[%s]: No active uploads.\n")},
    {LogMsg::StopRequested, wxTRANSLATE("[%s]: Stop Requested. Upload will stop after finishing current upload\n")},
    {LogMsg::StartingUpload, wxTRANSLATE("[%s]: Starting Upload. Please wait..\n")},
    {LogMsg::AlreadyActive, wxTRANSLATE("[%s]: Unable to start new Upload. Reason: Upload is already active\n")},
    {LogMsg::NotFinished, wxTRANSLATE("[%s]: Unable to start new Upload. Reason: Current upload is not finished\n")},
    {LogMsg::NoFilesToUpload, wxTRANSLATE("[%s]: No files to upload.\n")},
    {LogMsg::WaitingForUpload, wxTRANSLATE("[%s]: Waiting for upload to finish.\n")},
    {LogMsg::StartingFileUpload, wxTRANSLATE("[%s]: Starting File Upload: %s\n")},
    {LogMsg::ErrorGettingConfiguration, wxTRANSLATE("[%s]: Error getting configuration.\n")},
    {LogMsg::CompletedFileUpload, wxTRANSLATE("[%s]: Completed file upload: %s\n")},
    {LogMsg::FailedFileUpload, wxTRANSLATE("[%s]: Failed File Upload: %s\n")},
    {LogMsg::CanceledFileUpload, wxTRANSLATE("[%s]: Canceled file upload: %s\n")},
    {LogMsg::RetryScheduled, wxTRANSLATE("[%s]: Server unavailable. Next try in %d s, at %s.\n")},
    {LogMsg::RunStoppedLogin,
     wxTRANSLATE(
         "[%s]: Upload stopped: the server refused the user, password or share. Check them in Edit > Preferences.\n")},
    {LogMsg::RunStoppedPort,
     wxTRANSLATE("[%s]: Upload stopped: the port is not valid. Check it in Edit > Preferences.\n")},
    {LogMsg::RunStoppedCertificate,
     wxTRANSLATE("[%s]: Upload stopped: the secure connection was refused. Check clientcert.pem, clientca.pem and "
                 "clientcert.pass in the folder the uploader was started from.\n")},
    {LogMsg::OlderLinesInLogFile, wxTRANSLATE("[%s]: Older lines are in the log file %s\n")},
    {LogMsg::OlderLinesDropped, wxTRANSLATE("[%s]: Older lines have been removed from this window.\n")},
    {LogMsg::SettingsUnreadable,
     wxTRANSLATE("[%s]: Unable to read settings from %s. Reason: %s. Using the defaults.\n")},
    {LogMsg::SettingsDamaged,
     wxTRANSLATE("[%s]: Unable to read all settings from %s. Reason: %s. Using the defaults for those not read.\n")},
    {LogMsg::SettingsNotSaved, wxTRANSLATE("[%s]: Unable to save settings to %s. Reason: %s\n")},
    {LogMsg::HandOverEmpty, wxTRANSLATE("[%s]: A handed-over path was refused: it is empty.\n")},
    {LogMsg::HandOverTooLong,
     wxTRANSLATE("[%s]: A handed-over path was refused: it is %d bytes long, and a path has at most 4095 bytes.\n")},
    {LogMsg::HandOverUnavailable, wxTRANSLATE("[%s]: Unable to open the hand-over channel %s. Reason: %s. Other "
                                              "programs cannot add paths to this window.\n")},
    {LogMsg::HandOverCutOff,
     wxTRANSLATE(
         "[%s]: A program handing paths over was cut off after %d path(s): it did not read the answers. Paths it sent "
         "after those were not taken.\n")},
    {LogMsg::LogFileNotKept, wxTRANSLATE("[%s]: Log lines are not being kept in the log file %s. Reason: %s\n")},
    {LogMsg::LogFileKeptAgain, wxTRANSLATE("[%s]: Log lines are being kept in the log file %s again.\n")},
    {LogMsg::StopDuringWait,
     wxTRANSLATE("[%s]: Stop Requested. The upload has stopped: no file was being uploaded.\n")},
    {LogMsg::NoNotificationService,
     wxTRANSLATE("[%s]: Desktop notifications cannot be shown: no notification service answered.\n")},
    {LogMsg::NotificationRefused,
     wxTRANSLATE(
         "[%s]: Desktop notifications cannot be shown: the notification service answered with an error. Reason: %s\n")},
    {LogMsg::QueueRestored, wxTRANSLATE("[%s]: %d file(s) of the kept upload list are back in the list.\n")},
    {LogMsg::QueueUnreadable,
     wxTRANSLATE("[%s]: Unable to read the kept upload list %s. Reason: %s. It was moved aside as %s; "
                 "the list starts empty and is not kept during this run.\n")},
    {LogMsg::QueueUnreadableKept, wxTRANSLATE("[%s]: Unable to read the kept upload list %s. Reason: %s. "
                                              "The list starts empty and is not kept during this run.\n")},
    {LogMsg::QueueNotSaved,
     wxTRANSLATE("[%s]: Unable to save the upload list to %s. Reason: %s. The list in this window is "
                 "whole; saving is tried again every second.\n")},
    {LogMsg::QueueSavedAgain, wxTRANSLATE("[%s]: The upload list is saved again to %s\n")},
    {LogMsg::QueueInUse,
     wxTRANSLATE("[%s]: The kept upload list %s is in use by another uploader that is running: this window "
                 "neither reads nor writes it, and its own list is not kept during this run.\n")},
    {LogMsg::OtherCaseNotListed,
     wxTRANSLATE(
         "[%s]: %s is not listed: %s is listed already, and paths that differ only in letter case count as one.\n")},
    {LogMsg::OtherCaseFilesNotListed,
     wxTRANSLATE("[%s]: %d file(s) found in %s are not listed: each differs only in letter case "
                 "from a path listed already.\n")},
    {LogMsg::LedgerUnreadable,
     wxTRANSLATE("[%s]: Unable to read the upload ledger %s. Reason: %s. It was moved aside as %s; "
                 "the ledger starts empty, so files uploaded before may be uploaded again.\n")},
    {LogMsg::LedgerUnreadableKept,
     wxTRANSLATE("[%s]: Unable to read the upload ledger %s. Reason: %s. The ledger starts empty "
                 "and is not kept during this run, so files uploaded before may be uploaded "
                 "again.\n")},
    {LogMsg::LedgerNotSaved,
     wxTRANSLATE("[%s]: Unable to save the upload ledger to %s. Reason: %s. Saving is tried again every "
                 "second; should the program end first, files uploaded meanwhile may be uploaded again.\n")},
    {LogMsg::LedgerSavedAgain, wxTRANSLATE("[%s]: The upload ledger is saved again to %s\n")},
    {LogMsg::LedgerInUse,
     wxTRANSLATE("[%s]: The upload ledger %s is in use by another uploader that is running: this window "
                 "neither reads nor writes it, and the ledger is not kept during this run, so files "
                 "uploaded before may be uploaded again.\n")},
    {LogMsg::LedgerCleared,
     wxTRANSLATE(
         "[%s]: The upload ledger is cleared: files uploaded before will be uploaded again when they are added.\n")},
    {LogMsg::SkippedUnchanged, wxTRANSLATE("[%s]: Skipped %s files already uploaded unchanged.\n")},
    {LogMsg::SkippedUnchangedOne, wxTRANSLATE("[%s]: Skipped 1 file already uploaded unchanged.\n")},
    {LogMsg::LeftOutByPattern, wxTRANSLATE("[%s]: Left out %s files matching the exclusion patterns.\n")},
    {LogMsg::LeftOutByPatternOne, wxTRANSLATE("[%s]: Left out 1 file matching the exclusion patterns.\n")},
    {LogMsg::ExcludeUnusable,
     wxTRANSLATE("[%s]: The exclusion patterns in the settings cannot be used: %s Until they are "
                 "mended in Preferences, no file is left out by them.\n")},
    {LogMsg::CheckFailed, wxTRANSLATE("[%s]: Internal check failed; the program goes on: %s\n")},
    {LogMsg::EditRefusedSending, wxTRANSLATE("[%s]: The path was not changed: %s is being uploaded.\n")},
    {LogMsg::EditRefusedGone, wxTRANSLATE("[%s]: The path was not changed: %s is no longer in the list.\n")},
    {LogMsg::EditRefusedEmpty, wxTRANSLATE("[%s]: The path was not changed: a path cannot be empty.\n")},
    {LogMsg::WatchFolderUnavailable,
     wxTRANSLATE("[%s]: Unable to watch the folder %s. Reason: %s. It is looked for every minute "
                 "and watched again once it is there.\n")},
    {LogMsg::WatchFolderBack, wxTRANSLATE("[%s]: The watched folder %s is there again and watched again.\n")},
    {LogMsg::WatchFolderUnreadable,
     wxTRANSLATE("[%s]: The folder %s cannot be read, so its files are not sent. Reason: %s. The "
                 "other folders are watched as before.\n")},
    {LogMsg::WatchLimitReached,
     wxTRANSLATE(
         "[%s]: The system's limit of watched folders is reached with %s watched: the rest are scanned every minute "
         "instead. The setting fs.inotify.max_user_watches raises the limit.\n")},
    {LogMsg::WatchNoNotices,
     wxTRANSLATE("[%s]: Folders cannot be watched for changes. Reason: %s. The watched folders are "
                 "scanned every minute instead; the setting fs.inotify.max_user_instances raises the "
                 "limit.\n")},
    {LogMsg::WatchNoticesLost,
     wxTRANSLATE("[%s]: Changes in the watched folders came faster than the system could tell them: "
                 "the folders are looked through again.\n")},
};

// Whether the format takes exactly one text after the stamp. A message whose format gains such a
// %s belongs in this list: otherwise FormatLogLine falls through to its last line, which passes
// the stamp alone.
bool TakesText(LogMsg msg)
{
    return msg == LogMsg::StartingFileUpload || msg == LogMsg::CompletedFileUpload || msg == LogMsg::FailedFileUpload ||
           msg == LogMsg::CanceledFileUpload || msg == LogMsg::OlderLinesInLogFile || msg == LogMsg::LogFileKeptAgain ||
           msg == LogMsg::NotificationRefused || msg == LogMsg::CheckFailed || msg == LogMsg::EditRefusedSending ||
           msg == LogMsg::EditRefusedGone || msg == LogMsg::WatchFolderBack || msg == LogMsg::WatchNoNotices ||
           msg == LogMsg::ExcludeUnusable;
}

}  // namespace

// The translated format of a message, found with the enum value as index. The table is static, so
// a reference to one of its texts does not dangle once the function returns.
const wxString& LogFormatOf(LogMsg msg)
{
    // Built on the first call and kept. It holds the English texts only, so it does not matter
    // whether a catalogue was loaded by then.
    static const auto table = [] {
        std::vector<wxString> texts;
        for (const auto& row : kFormats) {
            // Rows are appended one by one, so the size before the append is the position the row
            // will get. A row out of the enum's order would give one message the format of
            // another, with other placeholders; debug builds stop here instead.
            wxASSERT(static_cast<size_t>(row.msg) == texts.size());
            texts.push_back(wxString::FromUTF8(row.format));
        }
        return texts;
    }();
    // The translation is looked up anew each time, in whatever catalogue is in force now. A value
    // past the end of the table makes at() throw std::out_of_range rather than read beyond it.
    return wxGetTranslation(table.at(static_cast<size_t>(msg)));
}

// The local time of day as the log shows it, such as 09:05:07, without a date.
wxString LogTimeStamp()
{
    // A fast run writes two lines a file: the clock is read for each, the text made
    // once a second.
    thread_local std::time_t shownSecond = -1;
    // One copy for each thread, like the second it belongs to: no lock is needed, and no thread
    // can see a text that another is just replacing.
    thread_local wxString shown;
    const std::time_t now = std::time(nullptr);
    // Compared for being different, not later, so a clock that was set back gets a new text too.
    // The -1 at the start makes the first call on a thread fill it in.
    if (now != shownSecond) {
        shown = wxDateTime(now).Format("%H:%M:%S");
        shownSecond = now;
    }
    return shown;
}

// What `text` and `count` mean depends on the message, and those a format has no place for are
// ignored. The branches below group the messages by their placeholders. A new message with more
// than the stamp needs a place in one of them, besides its row in the table.
wxString FormatLogLine(LogMsg msg, const wxString& stamp, const wxString& text, int count)
{
    const wxString& format = LogFormatOf(msg);
    // These formats have a single %d after the stamp.
    if (msg == LogMsg::ItemsDeleted || msg == LogMsg::HandOverTooLong || msg == LogMsg::HandOverCutOff ||
        msg == LogMsg::QueueRestored)
        return wxString::Format(format, stamp, count);
    // Here the number comes before the text: with 30 and 14:05:30 the line ends "Next try in 30 s,
    // at 14:05:30." The text is put in as it is, without EscapeControls.
    if (msg == LogMsg::RetryScheduled)
        return wxString::Format(format, stamp, count, text);
    if (TakesText(msg))
        return wxString::Format(format, stamp, EscapeControls(text));
    // These formats take a path and a reason. There is no parameter for the reason here, so an
    // empty one fills its placeholder; a caller that knows the reason gets it into the line by
    // calling FormatReasonLine itself.
    if (msg == LogMsg::SettingsUnreadable || msg == LogMsg::SettingsDamaged || msg == LogMsg::SettingsNotSaved ||
        msg == LogMsg::HandOverUnavailable || msg == LogMsg::LogFileNotKept || msg == LogMsg::WatchFolderUnavailable ||
        msg == LogMsg::WatchFolderUnreadable)
        return FormatReasonLine(msg, stamp, text, wxString());
    // The messages of the kept list and of the ledger. Reason and new place are left to the
    // default arguments; FormatQueueStoreLine decides which of them the format has room for.
    if (msg == LogMsg::QueueUnreadable || msg == LogMsg::QueueUnreadableKept || msg == LogMsg::QueueNotSaved ||
        msg == LogMsg::QueueSavedAgain || msg == LogMsg::QueueInUse || msg == LogMsg::LedgerUnreadable ||
        msg == LogMsg::LedgerUnreadableKept || msg == LogMsg::LedgerNotSaved || msg == LogMsg::LedgerSavedAgain ||
        msg == LogMsg::LedgerInUse)
        return FormatQueueStoreLine(msg, stamp, text);
    // The format names two paths, and only one is at hand here: the place of the listed one stays
    // empty.
    if (msg == LogMsg::OtherCaseNotListed)
        return FormatOtherCaseLine(stamp, text, wxString());
    // A negative count is raised to 0 before the cast. Without that, -1 would become the largest
    // size_t, and the line would claim 2147483647 files after the cap in FormatOtherCaseFilesLine.
    if (msg == LogMsg::OtherCaseFilesNotListed)
        return FormatOtherCaseFilesLine(stamp, static_cast<size_t>(std::max(count, 0)), text);
    // The formats of these three show the count through %s, because it arrives as text with its
    // digits grouped, not as a number.
    if (msg == LogMsg::SkippedUnchanged || msg == LogMsg::LeftOutByPattern || msg == LogMsg::WatchLimitReached)
        return FormatCountLine(msg, stamp, count);
    // What is left has the stamp as its only placeholder.
    return wxString::Format(format, stamp);
}

// `path` is the one that was refused, `listed` the one already there. The format names them in
// that order, and swapping them would tell the user the opposite.
wxString FormatOtherCaseLine(const wxString& stamp, const wxString& path, const wxString& listed)
{
    return wxString::Format(LogFormatOf(LogMsg::OtherCaseNotListed), stamp, EscapeControls(path),
                            EscapeControls(listed));
}

wxString FormatOtherCaseFilesLine(const wxString& stamp, size_t count, const wxString& directory)
{
    // The format has a %d, which takes an int, while a size_t can be wider. The count is capped at
    // INT_MAX first, so a larger one shows as 2147483647 instead of wrapping to a negative number.
    const int shown = static_cast<int>(std::min<size_t>(count, INT_MAX));
    return wxString::Format(LogFormatOf(LogMsg::OtherCaseFilesNotListed), stamp, shown, EscapeControls(directory));
}

// A line with a count. GroupDigits makes the text of the number, which is why the plural formats
// have %s where others have %d.
wxString FormatCountLine(LogMsg msg, const wxString& stamp, long long count)
{
    // A count of 1 changes to a message with its own wording: 1 gives "Skipped 1 file", while 0
    // and 2 keep "Skipped ... files". The message must be changed before LogFormatOf is asked for
    // the format below. WatchLimitReached has no such twin and keeps its format at 1.
    if (count == 1 && msg == LogMsg::SkippedUnchanged)
        msg = LogMsg::SkippedUnchangedOne;
    if (count == 1 && msg == LogMsg::LeftOutByPattern)
        msg = LogMsg::LeftOutByPatternOne;
    return wxString::Format(LogFormatOf(msg), stamp, GroupDigits(count));
}

// One function for both stores, since their messages come in the same three shapes: path, reason
// and new place; path alone; path and reason. Arguments that a shape has no place for are dropped,
// so a caller may pass a reason with any of them.
wxString FormatQueueStoreLine(LogMsg msg, const wxString& stamp, const wxString& path, const wxString& reason,
                              const wxString& movedTo)
{
    // An empty reason is not looked up: gettext catalogues keep their header under the empty text,
    // and that could end up in the line.
    const wxString& format = LogFormatOf(msg);
    // The stores' reasons are their own texts, in the user's language where the
    // catalogue has them; the system's (its error numbers') come in it already.
    const wxString shownReason = reason.empty() ? reason : wxGetTranslation(reason);
    // The file was moved aside, so the format also names where it went. The two "Kept" messages
    // say nothing of a move and take the last return.
    if (msg == LogMsg::QueueUnreadable || msg == LogMsg::LedgerUnreadable)
        return wxString::Format(format, stamp, EscapeControls(path), EscapeControls(shownReason),
                                EscapeControls(movedTo));
    // Good news, or a store that another uploader holds: these formats have no reason in them.
    if (msg == LogMsg::QueueSavedAgain || msg == LogMsg::QueueInUse || msg == LogMsg::LedgerSavedAgain ||
        msg == LogMsg::LedgerInUse)
        return wxString::Format(format, stamp, EscapeControls(path));
    // The rest, the "Kept" and "NotSaved" messages, take path and reason.
    return wxString::Format(format, stamp, EscapeControls(path), EscapeControls(shownReason));
}

// For the formats with exactly a path and a reason after the stamp. The message is not checked
// here: one with other placeholders would not fit the three arguments.
wxString FormatReasonLine(LogMsg msg, const wxString& stamp, const wxString& path, const wxString& reason)
{
    // Translated before it is escaped, as the catalogue knows the plain text only. A reason it
    // does not have, such as one already in the user's language, comes back as it was.
    const wxString shownReason = reason.empty() ? reason : wxGetTranslation(reason);
    return wxString::Format(LogFormatOf(msg), stamp, EscapeControls(path), EscapeControls(shownReason));
}

namespace {

// The results an upload ends with, as the engine words them (in English, always: they
// are its own texts), for the catalogue: the log shows them in the user's language.
// A result of the engine's that is not here is shown as the engine gave it.
[[maybe_unused]] const char* const kResultTexts[] = {
    wxTRANSLATE("Error: Invalid Credentials"),
    wxTRANSLATE("Error: Bad HTTP Status"),
    wxTRANSLATE("Error: Unknown Error Uploading File"),
    wxTRANSLATE("Unknown Exception When Uploading File"),
    wxTRANSLATE("Error: File changed during upload"),
    wxTRANSLATE("Error: File name cannot be sent: it holds a control character"),
    wxTRANSLATE("Error: Path leads elsewhere than when it was listed"),
    wxTRANSLATE("Error: Server answered before the whole file was sent"),
    wxTRANSLATE("Error: Connection closed without an answer after the whole file was sent"),
    wxTRANSLATE("Error: Server reported FILE UPLOAD: OK, but its answer never ended"),
    wxTRANSLATE("Error: Not a regular file: not a file"),
    wxTRANSLATE("Error: Not a regular file: a directory"),
    wxTRANSLATE("Error: Not a regular file: a named pipe"),
    wxTRANSLATE("Error: Not a regular file: a device"),
    wxTRANSLATE("Error: Not a regular file: a socket"),
};

// The names of the network's and the files' errors an upload's "Error: " may be
// followed by, as the network library names them.
[[maybe_unused]] const char* const kErrorNames[] = {
    wxTRANSLATE("Connection refused"),
    wxTRANSLATE("Timeout"),
    wxTRANSLATE("Host not found"),
    wxTRANSLATE("No address found"),
    wxTRANSLATE("DNS error"),
    wxTRANSLATE("Connection reset by peer"),
    wxTRANSLATE("Software caused connection abort"),
    wxTRANSLATE("No message received"),
    wxTRANSLATE("Net Exception"),
    wxTRANSLATE("SSL Exception"),
    wxTRANSLATE("SSL connection unexpectedly closed"),
    wxTRANSLATE("Certificate validation error"),
    wxTRANSLATE("File not found"),
    wxTRANSLATE("Access to file denied"),
    wxTRANSLATE("Cannot open file"),
    wxTRANSLATE("Cannot read file"),
};

// A result in the user's language: the whole text where the catalogue has it, else
// "Error: " and the error's name each where it has them. In English, or for a text
// the catalogue does not know, the result as it came.
wxString ResultForDisplay(const wxString& result)
{
    // Nothing to translate, and the empty text is the key of a catalogue's header.
    if (result.empty())
        return result;
    const wxString whole = wxGetTranslation(result);
    // A different text means that the catalogue has the whole result. An equal one means English
    // or an unknown text, and the result is then tried in two parts.
    if (whole != result)
        return whole;
    // StartsWith puts what follows the prefix into `name`. "Error: Timeout" leaves "Timeout",
    // which is looked up by itself, so the catalogue needs each error name once and not once more
    // with the prefix. A result without the prefix, or with nothing after it, is returned
    // unchanged.
    wxString name;
    if (!result.StartsWith("Error: ", &name) || name.empty())
        return result;
    // TRANSLATORS: an upload's result: %s is the error's name, translated where it can be.
    return wxString::Format(_("Error: %s"), wxGetTranslation(name));
}

}  // namespace

// Puts a result on a line of its own. The parts are joined, not formatted, so a percent sign in a
// result stays a percent sign. The translation comes first: once escaped, a text might no longer
// match its entry in the catalogue.
wxString FormatResultLine(const wxString& stamp, const wxString& result)
{
    return "[" + stamp + "]: " + EscapeControls(ResultForDisplay(result)) + "\n";
}

// Makes a text fit for one line of the log by writing out what would break the line or not show.
// The outcome is for reading only: a backslash already in the text is not doubled, so the original
// cannot be worked out from it.
wxString EscapeControls(const wxString& text)
{
    // A byte of a file name that is not UTF-8 comes to us as the private-use character
    // U+100000 plus the byte (FromNarrow maps it so, and ToNarrow back, so the file
    // still opens); it is shown as the byte it is.
    constexpr wxUint32 kNameByte = 0x100000;
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUint32 code = c.GetValue();
        // Only 0x80 to 0xFF can occur as such a byte, since anything below is valid UTF-8 by
        // itself. The byte 0xE9 arrives as U+1000E9 and is shown as \xE9. This test has to come
        // first: these characters are no controls and would otherwise be copied as they are.
        if (code >= kNameByte + 0x80 && code <= kNameByte + 0xFF) {
            out += wxString::Format("\\x%02X", code - kNameByte);
            continue;
        }
        // C0 and C1 controls, DEL, and the Unicode line and paragraph separators; and
        // what no text can show (a surrogate, or a value past U+10FFFF that a
        // conversion other than ours made of a name).
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
                             (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF;
        // Ordinary characters, letters beyond ASCII included, are copied unchanged.
        if (!control) {
            out += c;
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else {
            out += wxString::Format(code < 0x100 ? "\\x%02X" : code <= 0xFFFF ? "\\u%04X" : "\\U%08X", code);
        }
    }
    return out;
}
