// The activity log's file, opened as the program opens it at start: where it cannot
// be had, the log stays in the window, and its first line says which file and why.
#include <filesystem>
#include <functional>

#include <unistd.h>

#include "app/ActivityLogFile.h"
#include "app/SchedulerFixture.h"
#include "core/NarrowText.h"

namespace {

using ActivityLogFileTest = OwnStateFixture;

TEST_F(ActivityLogFileTest, AFileThatCannotBeHadIsToldWithItsReason)
{
    struct Case {
        std::string what;
        std::function<void(const std::string& dir)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"a folder in the file's place", [](const std::string& dir) { WriteFile(dir + "/upload.log/inside", "kept"); },
         "Is a directory"},
        {"a link in the folder's place",
         [this](const std::string& dir) {
             WriteFile(*m_state / "elsewhere/note", "");
             ASSERT_EQ(::symlink((*m_state / "elsewhere").c_str(), dir.c_str()), 0);
         },
         "Its folder is not a private folder of this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = *m_state / "Brindlemoor";
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(*m_state / "elsewhere");
        c.make(dir);
        const std::size_t before = LogMessages().size();
        EXPECT_EQ(OpenActivityLogFile(m_frame->GetActivityLog()), "");
        const std::vector<std::string> lines = LogMessages();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(),
                  "Log lines are not being kept in the log file " + dir + "/upload.log. Reason: " + c.reason);
    }
    // A file that can be had says nothing.
    std::filesystem::remove_all(*m_state / "Brindlemoor");
    const std::size_t before = LogMessages().size();
    EXPECT_EQ(OpenActivityLogFile(m_frame->GetActivityLog()), *m_state / "Brindlemoor/upload.log");
    EXPECT_EQ(LogMessages().size(), before);
}

}  // namespace
