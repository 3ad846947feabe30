#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include "support/TestSupport.h"

// The real trial server (build/brm-trial-server) as a child process on a free
// loopback port, with its own root folder and accounts, and every line it logs
// kept for the test to look at.
class TrialServer {
public:
    struct Options {
        Options() = default;
        Options(std::string rootFolder) : root(std::move(rootFolder)) {}  // a root alone: TrialServer server(dir)

        std::string root;                             // where uploads land
        std::string accounts = "demo:s3cret:Demo\n";  // the accounts file's text
        std::string tlsCert;                          // both set: HTTPS
        std::string tlsKey;
        int port = 0;                  // 0: a free one
        std::string tlsClientCa;       // set: a client certificate from this CA is required
        int headTimeoutSeconds = 0;    // > 0: --head-timeout-s
        int minRateWindowSeconds = 0;  // > 0: --min-rate-window-s
        int idleTimeoutSeconds = 0;    // > 0: --idle-timeout-s
        bool closeEach = false;        // --close-each
    };

    explicit TrialServer(const Options& options);
    ~TrialServer();
    TrialServer(const TrialServer&) = delete;
    TrialServer& operator=(const TrialServer&) = delete;

    int port() const { return m_port; }
    // Ends it at once with SIGKILL, as a crash or a power cut would: it cleans up
    // nothing.
    void Kill();
    // "listening on ADDR:PORT" (maybe followed by a note on TLS).
    std::string firstLine() const { return m_firstLine; }
    // The lines logged after the first one, so far.
    std::vector<std::string> lines() const;
    // What it stored, in the order the uploads ended, as paths below the root
    // ("Demo/photos/a.jpg"), read from its log's "stored" lines.
    std::vector<std::string> Stored() const;
    // The temporary files of the uploads being received by any server on `root`
    // (they live in the servers' own folder there, not in the shares).
    static std::vector<std::string> UnfinishedUploads(const std::string& root);
    // Waits until `count` request lines have been logged.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
    TempDir m_own{"brm-trial-accounts"};  // the accounts file (a password in it), private and removed with the server
    Poco::Pipe m_out;
    Poco::ProcessHandle* m_handle = nullptr;
    bool m_killed = false;
    std::string m_firstLine;
    int m_port = 0;
    std::thread m_reader;  // keeps reading its output so the server never blocks on a full pipe
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
