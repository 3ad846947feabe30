#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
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
//
// A batch the channel cannot take (a full disk) is lost, and the writer goes on with
// the next. `keptChanged` hears, on the writer's thread, when lines stop reaching the
// channel (with the channel's reason) and when they reach it again (with an empty
// reason): once each time, not once a batch. `clock` tells the time a line is
// added at (std::time when empty).
class LogFileWriter {
public:
    using KeptChanged = std::function<void(const std::string& why)>;
    using Clock = std::function<std::time_t()>;

    LogFileWriter(Poco::AutoPtr<Poco::Channel> out, std::chrono::milliseconds gather, KeptChanged keptChanged = {},
                  Clock clock = {});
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
    const KeptChanged m_keptChanged;
    const Clock m_clock;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Line> m_pending;
    bool m_closing = false;

    // The writer thread's own.
    std::time_t m_dateOf = -1;
    std::string m_date;  // of m_dateOf, with the space after it
    bool m_failing = false;

    std::thread m_thread;  // last: starts once everything above is ready
};
