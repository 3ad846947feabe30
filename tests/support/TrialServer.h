#pragma once

#include <memory>
#include <string>
#include <thread>

#include <Poco/Pipe.h>
#include <Poco/Process.h>

// The real trial server (build/brm-trial-server) as a child process on a free
// loopback port, with its own root folder and one account.
class TrialServerProcess {
public:
    struct Options {
        std::string root;             // where uploads land
        std::string user = "demo";
        std::string password = "s3cret";
        std::string share = "Demo";
        std::string tlsCert;          // both set: HTTPS
        std::string tlsKey;
    };

    explicit TrialServerProcess(const Options& options);
    ~TrialServerProcess();
    TrialServerProcess(const TrialServerProcess&) = delete;
    TrialServerProcess& operator=(const TrialServerProcess&) = delete;

    int port() const { return m_port; }
    const Options& options() const { return m_options; }

private:
    Options m_options;
    std::string m_accounts;
    Poco::Pipe m_out;
    Poco::ProcessHandle* m_handle = nullptr;
    int m_port = 0;
    std::thread m_drain;  // keeps reading its output so the server never blocks on a full pipe
};
