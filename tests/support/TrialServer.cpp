/*
 * Runs a server executable as a child process and gathers its output for tests to query. The
 * constructor writes the accounts file, turns the options into arguments, starts the child and
 * only then starts a reader thread. That thread appends finished lines to m_lines under m_mutex,
 * and the query methods work on copies taken under the same lock. Destruction ends the child
 * first, then joins the reader.
 */
#include "support/TrialServer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "support/ListeningProcess.h"
#include "support/TestSupport.h"

namespace {

// Readable by the owner only from the start: it holds passwords.
void WritePrivateFile(const std::string& path, const std::string& bytes)
{
    // O_EXCL makes an existing file an error, so the 0600 mode applies to a file created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    // A short write counts as a failure too; the descriptor is closed before either outcome is
    // reported.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

TrialServer::TrialServer(const Options& options)
{
    const std::string accounts = m_own / "accounts";
    WritePrivateFile(accounts, options.accounts);
    std::vector<std::string> args = {"--root", options.root, "--accounts",
                                     accounts, "--port",     std::to_string(options.port)};
    if (!options.tlsCert.empty())
        args.insert(args.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
    if (!options.tlsClientCa.empty())
        args.insert(args.end(), {"--tls-client-ca", options.tlsClientCa});
    // Zero leaves the option out, so the server's own default applies.
    if (options.headTimeoutSeconds > 0)
        args.insert(args.end(), {"--head-timeout-s", std::to_string(options.headTimeoutSeconds)});
    if (options.minRateWindowSeconds > 0)
        args.insert(args.end(), {"--min-rate-window-s", std::to_string(options.minRateWindowSeconds)});
    if (options.idleTimeoutSeconds > 0)
        args.insert(args.end(), {"--idle-timeout-s", std::to_string(options.idleTimeoutSeconds)});
    if (options.closeEach)
        args.push_back("--close-each");
    m_handle = StartListening(BuildDir() + "/brm-trial-server", args, m_out, "trial server", m_port, m_firstLine);
    // Reads until the pipe ends or a read throws; an exception leaving the thread would terminate
    // the test program. A last line without a newline is dropped.
    m_reader = std::thread([this] {
        std::string line;
        char ch = 0;
        try {
            while (m_out.readBytes(&ch, 1) == 1) {
                if (ch != '\n') {
                    line += ch;
                    continue;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
                line.clear();
            }
        } catch (...) {
        }
    });
}

TrialServer::~TrialServer()
{
    // Asked to stop, the server closes its connections and ends; one that does not
    // end in time is killed, so a test never hangs here.
    EndProcess(m_handle, m_killed);
    // Joining comes after the process has ended, because the reader may be blocked on the pipe
    // until then.
    if (m_reader.joinable())
        m_reader.join();
}

void TrialServer::Kill()
{
    Poco::Process::kill(*m_handle);
    m_handle->wait();
    m_killed = true;
}

std::vector<std::string> TrialServer::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool TrialServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    // Each check takes a fresh copy, so the reader can add lines between checks.
    return WaitFor([&] { return lines().size() >= count; }, timeout);
}

std::vector<std::string> TrialServer::UnfinishedUploads(const std::string& root)
{
    return FilesBelow(root + "/.brm-trial-tmp");
}

std::vector<std::string> TrialServer::Stored() const
{
    std::vector<std::string> stored;
    for (const std::string& line : lines()) {
        // " stored " is 8 characters long, so at + 8 is where the path starts: "x 200 y stored
        // Demo/a.jpg" gives "Demo/a.jpg".
        const size_t at = line.find(" stored ");
        if (line.find(" 200 ") != std::string::npos && at != std::string::npos)
            stored.push_back(line.substr(at + 8));
    }
    return stored;
}
