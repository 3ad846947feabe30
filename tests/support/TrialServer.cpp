#include "support/TrialServer.h"

#include <stdexcept>
#include <vector>

#include "support/TestSupport.h"

TrialServerProcess::TrialServerProcess(const Options& options) : m_options(options)
{
    m_accounts = options.root + ".accounts";
    WriteFile(m_accounts, options.user + ":" + options.password + ":" + options.share + "\n");
    std::vector<std::string> args = {"--root", options.root, "--accounts", m_accounts, "--port", "0"};
    if (!options.tlsCert.empty()) {
        args.insert(args.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
    }
    m_handle = new Poco::ProcessHandle(
        Poco::Process::launch(BuildDir() + "/brm-trial-server", args, nullptr, &m_out, nullptr));
    // First line: "listening on ADDR:PORT" (maybe followed by a note on TLS).
    std::string line;
    char c = 0;
    while (m_out.readBytes(&c, 1) == 1 && c != '\n')
        line += c;
    const auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos)
        throw std::runtime_error("trial server did not start: " + line);
    m_port = std::stoi(line.substr(colon + 1));
    m_drain = std::thread([this] {
        char buffer[4096];
        try {
            while (m_out.readBytes(buffer, sizeof buffer) > 0) {
            }
        } catch (...) {
        }
    });
}

TrialServerProcess::~TrialServerProcess()
{
    if (m_handle) {
        try {
            Poco::Process::kill(*m_handle);
            m_handle->wait();
        } catch (...) {
        }
        delete m_handle;
    }
    if (m_drain.joinable())
        m_drain.join();
}
