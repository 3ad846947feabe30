// The log's time stamp.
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

}  // namespace
