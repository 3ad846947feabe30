#pragma once

#include <atomic>
#include <string>

#include <Poco/Activity.h>

// One upload of one file, run once on a worker of POCO's default thread pool.
// Everything it needs is copied in by the constructor; the worker writes only the
// result and then raises `finished`. The main thread polls isFinished().
class UploadActivity {
public:
    UploadActivity(int row, const std::string& path, const std::string& user, const std::string& password,
                   const std::string& host, int port, bool secure, const std::string& share,
                   const std::string& directory);
    ~UploadActivity();

    UploadActivity(const UploadActivity&) = delete;
    UploadActivity& operator=(const UploadActivity&) = delete;

    Poco::Activity<UploadActivity>& activity() { return m_activity; }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    std::string result() const { return m_result; }  // meaningful once isFinished()
    int row() const { return m_row; }
    const std::string& path() const { return m_path; }

    // Main thread only: ".", "..", "...", ".", ...
    std::string nextProgressDots();

private:
    void runActivity();

    Poco::Activity<UploadActivity> m_activity;
    std::atomic<bool> m_finished{false};
    std::string m_result;
    int m_row;
    std::string m_path;
    std::string m_user;
    std::string m_password;
    std::string m_host;
    int m_port;
    bool m_secure;
    std::string m_share;
    std::string m_directory;
    int m_dots = 0;
};

// Cuts the transfer in progress off, if there is one. Main thread; returns at once.
void abortCurrentUpload();
