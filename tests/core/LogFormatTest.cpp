// The log's time stamp.
#include <gtest/gtest.h>

#include <thread>

#include <wx/datetime.h>

#include "core/LogFormat.h"

namespace {

// The stamp is the local time of the line, also when a second has passed since the
// last line.
TEST(LogTimeStamp, FollowsTheLocalClockFromSecondToSecond)
{
    for (int i = 0; i < 3; ++i) {
        const wxString before = wxDateTime::Now().Format("%H:%M:%S");
        const wxString stamp = LogTimeStamp();
        const wxString after = wxDateTime::Now().Format("%H:%M:%S");
        EXPECT_TRUE(stamp == before || stamp == after) << stamp << " between " << before << " and " << after;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
}

}  // namespace
