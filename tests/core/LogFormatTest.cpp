// The log's time stamp; the lines of the upload ledger, those that count files, and the
// watched folders' lines.
#include <gtest/gtest.h>

#include <chrono>

#include <wx/datetime.h>

#include "core/LogFormat.h"
#include "support/TestSupport.h"

namespace {

// The stamp is the local time of the line, also when a second has passed since the
// last line: it is asked for once in each of three seconds in a row, each time just
// after the clock has turned to the next second.
TEST(LogTimeStamp, FollowsTheLocalClockFromSecondToSecond)
{
    wxString last = LogTimeStamp();
    for (int i = 0; i < 3; ++i) {
        const wxString seen = wxDateTime::Now().Format("%H:%M:%S");
        ASSERT_TRUE(WaitFor([&] { return wxDateTime::Now().Format("%H:%M:%S") != seen; }, std::chrono::seconds(5),
                            std::chrono::milliseconds(5)));
        const wxString before = wxDateTime::Now().Format("%H:%M:%S");
        const wxString stamp = LogTimeStamp();
        const wxString after = wxDateTime::Now().Format("%H:%M:%S");
        EXPECT_TRUE(stamp == before || stamp == after) << stamp << " between " << before << " and " << after;
        EXPECT_NE(stamp, last) << "the stamp of the second before";
        last = stamp;
    }
}

// A ledger that cannot be read, written, is written again or is another program's: its path and the reason
// with their control characters shown, where it was moved to.
TEST(LogLines, TheLedgerLinesNameTheDatabaseAndWhy)
{
    const wxString path = "/home/ann/.local/state/Brindlemoor/ledger.sqlite";
    EXPECT_EQ(FormatQueueStoreLine(LogMsg::LedgerUnreadable, "12:00:00", path, "It is not a database",
                                   path + ".unreadable-2024-05-01"),
              "[12:00:00]: Unable to read the upload ledger " + path +
                  ". Reason: It is not a database. It was moved "
                  "aside as " +
                  path +
                  ".unreadable-2024-05-01; the ledger starts empty, so files uploaded before may be "
                  "uploaded again.\n");
    EXPECT_EQ(FormatQueueStoreLine(LogMsg::LedgerUnreadableKept, "12:00:00", path, "Permission denied"),
              "[12:00:00]: Unable to read the upload ledger " + path +
                  ". Reason: Permission denied. The ledger "
                  "starts empty and is not kept during this run, so files uploaded before may be uploaded again.\n");
    EXPECT_EQ(FormatQueueStoreLine(LogMsg::LedgerNotSaved, "12:00:00", "/x/l", "No room on the disk"),
              "[12:00:00]: Unable to save the upload ledger to /x/l. Reason: No room on the disk. Saving is tried "
              "again every second; should the program end first, files uploaded meanwhile may be uploaded again.\n");
    EXPECT_EQ(FormatLogLine(LogMsg::LedgerSavedAgain, "12:00:00", "/x/l"),
              "[12:00:00]: The upload ledger is saved again to /x/l\n");
    EXPECT_EQ(FormatLogLine(LogMsg::LedgerInUse, "12:00:00", "/x/l"),
              "[12:00:00]: The upload ledger /x/l is in use by another uploader that is running: this window neither "
              "reads nor writes it, and the ledger is not kept during this run, so files uploaded before may be "
              "uploaded again.\n");
    EXPECT_EQ(FormatLogLine(LogMsg::LedgerCleared, "12:00:00"),
              "[12:00:00]: The upload ledger is cleared: files uploaded before will be uploaded again when they are "
              "added.\n");
    // One event, one line: a line end in the path is shown, not written.
    EXPECT_EQ(FormatQueueStoreLine(LogMsg::LedgerUnreadable, "12:00:00", "/x/led\nger", "It\tis", "/x/m\nv"),
              "[12:00:00]: Unable to read the upload ledger /x/led\\nger. Reason: It\\tis. It was moved aside as "
              "/x/m\\nv; the ledger starts empty, so files uploaded before may be uploaded again.\n");
}

TEST(LogLines, CountsOfFilesAreGroupedByThousandsAndOneFileIsOne)
{
    struct Case {
        long long count;
        const char* skipped;
        const char* leftOut;
    };
    const Case cases[] = {
        {1, "Skipped 1 file already uploaded unchanged.", "Left out 1 file matching the exclusion patterns."},
        {2, "Skipped 2 files already uploaded unchanged.", "Left out 2 files matching the exclusion patterns."},
        {999, "Skipped 999 files already uploaded unchanged.", "Left out 999 files matching the exclusion patterns."},
        {1000, "Skipped 1,000 files already uploaded unchanged.",
         "Left out 1,000 files matching the exclusion patterns."},
        {1234, "Skipped 1,234 files already uploaded unchanged.",
         "Left out 1,234 files matching the exclusion patterns."},
        {20000, "Skipped 20,000 files already uploaded unchanged.",
         "Left out 20,000 files matching the exclusion patterns."},
        {1234567, "Skipped 1,234,567 files already uploaded unchanged.",
         "Left out 1,234,567 files matching the exclusion patterns."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatCountLine(LogMsg::SkippedUnchanged, "08:15:00", c.count),
                  wxString("[08:15:00]: ") + c.skipped + "\n");
        EXPECT_EQ(FormatCountLine(LogMsg::LeftOutByPattern, "08:15:00", c.count),
                  wxString("[08:15:00]: ") + c.leftOut + "\n");
    }
    EXPECT_EQ(FormatLogLine(LogMsg::SkippedUnchanged, "08:15:00", wxString(), 1234),
              "[08:15:00]: Skipped 1,234 files already uploaded unchanged.\n");
}

// A watched folder that is missing, back, unreadable; the watch limit with its count and
// the setting that raises it; no notices at all; notices lost. Paths and reasons with
// their control characters shown.
TEST(LogLines, TheWatchLinesNameTheFolderWhyAndHowMany)
{
    EXPECT_EQ(FormatReasonLine(LogMsg::WatchFolderUnavailable, "07:00:00", "/media/cam\nera", "No such device"),
              "[07:00:00]: Unable to watch the folder /media/cam\\nera. Reason: No such device. It is looked for every "
              "minute and watched again once it is there.\n");
    EXPECT_EQ(FormatLogLine(LogMsg::WatchFolderBack, "07:00:00", "/media/camera"),
              "[07:00:00]: The watched folder /media/camera is there again and watched again.\n");
    EXPECT_EQ(FormatReasonLine(LogMsg::WatchFolderUnreadable, "07:00:00", "/srv/in/locked", "Permission denied"),
              "[07:00:00]: The folder /srv/in/locked cannot be read, so its files are not sent. Reason: Permission "
              "denied. The other folders are watched as before.\n");
    for (const auto& [count, shown] : {std::make_pair(1LL, "1"), std::make_pair(8192LL, "8,192")})
        EXPECT_EQ(FormatCountLine(LogMsg::WatchLimitReached, "07:00:00", count),
                  wxString("[07:00:00]: The system's limit of watched folders is reached with ") + shown +
                      " watched: the rest are scanned every minute instead. The setting "
                      "fs.inotify.max_user_watches raises the limit.\n");
    EXPECT_EQ(FormatLogLine(LogMsg::WatchLimitReached, "07:00:00", wxString(), 12345),
              FormatCountLine(LogMsg::WatchLimitReached, "07:00:00", 12345));
    EXPECT_EQ(FormatLogLine(LogMsg::WatchNoNotices, "07:00:00", "Too many open files"),
              "[07:00:00]: Folders cannot be watched for changes. Reason: Too many open files. The watched folders "
              "are scanned every minute instead; the setting fs.inotify.max_user_instances raises the limit.\n");
    EXPECT_EQ(FormatLogLine(LogMsg::WatchNoticesLost, "07:00:00"),
              "[07:00:00]: Changes in the watched folders came faster than the system could tell them: the folders "
              "are looked through again.\n");
}

}  // namespace
