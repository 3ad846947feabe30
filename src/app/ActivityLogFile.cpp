#include "app/ActivityLogFile.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <wx/intl.h>

#include "core/NarrowText.h"
#include "service/LogFileWriter.h"
#include "service/RotatingLogFile.h"
#include "service/RuntimeDir.h"
#include "ui/ActivityLog.h"

namespace {

// How long the first line of a batch waits for others before the batch is written.
constexpr std::chrono::milliseconds kGatherLines{100};
// A file starts afresh at 10 MiB; the five before it are kept.
constexpr std::uint64_t kRotateAt = 10 * 1024 * 1024;
constexpr int kKeepFiles = 5;

}  // namespace

std::string ActivityLogFilePath()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && *state == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/") + "/.local/state";
    }
    return base + "/Brindlemoor/upload.log";
}

std::string OpenActivityLogFile(ActivityLog& log, std::function<void(const std::string& why)> keptChanged)
{
    const std::string path = ActivityLogFilePath();
    const std::string dir = path.substr(0, path.rfind('/'));
    // Without its file the log is the window's alone, and the window says so and why.
    const auto notKept = [&](const wxString& why) {
        log.Write(LogMsg::LogFileNotKept, FromNarrow(path), why);
        return std::string();
    };
    if (!MakePrivateDir(dir))
        return notKept(_("Its folder is not a private folder of this user"));
    std::shared_ptr<LogFileWriter> writer;
    try {
        Poco::AutoPtr<RotatingLogFile> file(new RotatingLogFile(path, kRotateAt, kKeepFiles));
        file->open();
        // Written on a thread of its own, a batch at a time and in order: a fast run
        // logs two lines a file, and the window's thread does not wait for the disk.
        writer = std::make_shared<LogFileWriter>(file, kGatherLines, std::move(keptChanged));
    } catch (const Poco::Exception& e) {
        // The file's own error names the file first; the line names it already.
        std::string why = e.message().empty() ? e.displayText() : e.message();
        if (why.compare(0, path.size() + 2, path + ": ") == 0)
            why.erase(0, path.size() + 2);
        return notKept(FromNarrow(why));
    } catch (const std::exception& e) {
        return notKept(FromNarrow(e.what()));
    }
    // The writer goes with the log's copy of it, and writes what is left as it goes.
    log.SetCopy(
        [writer](const wxString& line) {
            std::string text = ToUtf8(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            writer->Add(std::move(text));
        },
        FromNarrow(path));
    return path;
}
