#include "service/LogFileWriter.h"

#include <Poco/Exception.h>
#include <Poco/Message.h>

LogFileWriter::LogFileWriter(Poco::AutoPtr<Poco::Channel> out, std::chrono::milliseconds gather,
                             KeptChanged keptChanged, Clock clock)
    : m_out(std::move(out)), m_gather(gather), m_keptChanged(std::move(keptChanged)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })), m_thread([this] { Run(); })
{
}

LogFileWriter::~LogFileWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void LogFileWriter::Add(std::string line)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = m_pending.empty();
        m_pending.push_back(Line{m_clock(), std::move(line)});
    }
    // Only the first line of a batch wakes the writer; the others join it.
    if (first)
        m_wake.notify_one();
}

void LogFileWriter::Run()
{
    std::vector<Line> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closing || !m_pending.empty(); });
        // The lines that follow within the gathering time go out with this one.
        m_wake.wait_for(lock, m_gather, [this] { return m_closing; });
        batch.swap(m_pending);
        const bool closing = m_closing;
        lock.unlock();
        Write(batch);
        batch.clear();
        lock.lock();
        if (closing && m_pending.empty())
            return;
    }
}

void LogFileWriter::Write(std::vector<Line>& batch)
{
    if (batch.empty())
        return;
    std::string text;
    for (const Line& line : batch) {
        if (line.at != m_dateOf) {
            std::tm local{};
            char date[16] = "";
            if (localtime_r(&line.at, &local))
                std::strftime(date, sizeof date, "%Y-%m-%d ", &local);
            m_date = date;
            m_dateOf = line.at;
        }
        if (!text.empty())
            text += '\n';
        text += m_date;
        text += line.text;
    }
    std::string failure;
    try {
        // The channel ends the last line.
        m_out->log(Poco::Message("brmclient", text, Poco::Message::PRIO_INFORMATION));
    } catch (const Poco::Exception& e) {
        failure = e.message().empty() ? e.displayText() : e.message();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // A full disk must not stop the uploads; the window still has the lines, and says
    // once that the file does not.
    if (failure.empty() == m_failing) {
        m_failing = !failure.empty();
        if (m_keptChanged)
            m_keptChanged(failure);
    }
}
