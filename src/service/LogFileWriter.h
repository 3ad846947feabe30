#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

// Writes lines to a channel (the log file) from a thread of its own, in order, a batch
// at a time: a fast run logs two lines a file, and neither the window's thread nor the
// disk should pay a wake-up and a write for each one. A line reaches the channel about
// `gather` after the first line of its batch was added; each batch goes out as one
// message of whole lines, each line headed by the local date it was added on
// ("2026-12-16 "). Ending the writer writes what is left.
class LogFileWriter {
public:
    LogFileWriter(Poco::AutoPtr<Poco::Channel> out, std::chrono::milliseconds gather);
    ~LogFileWriter();

    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    // Any thread. `line` without its line end.
    void Add(std::string line);

private:
    struct Line {
        std::time_t at;
        std::string text;
    };

    void Run();
    void Write(std::vector<Line>& batch);

    Poco::AutoPtr<Poco::Channel> m_out;
    const std::chrono::milliseconds m_gather;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Line> m_pending;
    bool m_closing = false;

    // The writer thread's own.
    std::time_t m_dateOf = -1;
    std::string m_date;  // of m_dateOf, with the space after it

    std::thread m_thread;  // last: starts once everything above is ready
};
