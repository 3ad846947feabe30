// brm-trial-server: receives uploads the way a Velmor server does, for tests,
// benchmarks and trial runs.
//
//   brm-trial-server --root DIR --accounts FILE [--port N] [--bind ADDR]
//                    [--tls-cert PEM --tls-key PEM [--tls-client-ca PEM]]
//                    [--head-timeout-s N] [--min-rate-window-s N] [--idle-timeout-s N]
//                    [--close-each]
//
// First line on standard output: "listening on ADDR:PORT" (plus " https" with TLS),
// then one line per request. Ends on SIGINT or SIGTERM.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <mutex>
#include <string>

#include <sys/resource.h>

#include <openssl/ssl.h>

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>

#include "Connection.h"
#include "ConnectionWatch.h"
#include "Listener.h"
#include "UploadHandler.h"

namespace {

int Usage(const std::string& problem)
{
    std::cerr << "brm-trial-server: " << problem << "\n"
              << "usage: brm-trial-server --root DIR --accounts FILE [--port N] [--bind ADDR]"
                 " [--tls-cert PEM --tls-key PEM [--tls-client-ca PEM]] [--head-timeout-s N]"
                 " [--min-rate-window-s N] [--idle-timeout-s N] [--close-each]\n";
    return 2;
}

// As many descriptors as the hard limit allows: every waiting connection holds one.
std::size_t RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

Poco::Net::Context::Ptr ServerContext(const std::string& cert, const std::string& key, const std::string& clientCa)
{
    // With a client CA the handshake demands a certificate signed by it.
    Poco::Net::Context::Ptr context(
        new Poco::Net::Context(Poco::Net::Context::SERVER_USE, key, cert, clientCa,
                               clientCa.empty() ? Poco::Net::Context::VERIFY_NONE : Poco::Net::Context::VERIFY_STRICT,
                               9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
    if (!clientCa.empty()) {
        SSL_CTX_set_client_CA_list(context->sslContext(), SSL_load_client_CA_file(clientCa.c_str()));
        static const unsigned char kSessionContext[] = "brm-trial-server";
        SSL_CTX_set_session_id_context(context->sslContext(), kSessionContext, sizeof kSessionContext - 1);
    }
    // Read TLS records in large blocks rather than two system calls per record.
    SSL_CTX_set_read_ahead(context->sslContext(), 1);
    SSL_CTX_set_default_read_buffer_len(context->sslContext(), 256 * 1024);
    return context;
}

bool ParseSeconds(const std::string& value, std::chrono::milliseconds& out)
{
    int seconds = 0;
    if (!Poco::NumberParser::tryParse(value, seconds) || seconds < 1 || seconds > 3600)
        return false;
    out = std::chrono::seconds(seconds);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root, accountsFile, bind = "127.0.0.1", tlsCert, tlsKey, tlsClientCa;
    int port = 10001;
    ConnectionLimits limits;
    bool closeEach = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--close-each") {
            closeEach = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage("missing value for " + arg);
        const std::string value = argv[++i];
        if (arg == "--root")
            root = value;
        else if (arg == "--accounts")
            accountsFile = value;
        else if (arg == "--bind")
            bind = value;
        else if (arg == "--tls-cert")
            tlsCert = value;
        else if (arg == "--tls-key")
            tlsKey = value;
        else if (arg == "--tls-client-ca")
            tlsClientCa = value;
        else if (arg == "--port") {
            if (!Poco::NumberParser::tryParse(value, port) || port < 0 || port > 65535)
                return Usage("bad port " + value);
        } else if (arg == "--head-timeout-s") {
            if (!ParseSeconds(value, limits.headTimeout))
                return Usage("bad head time-out " + value);
        } else if (arg == "--min-rate-window-s") {
            if (!ParseSeconds(value, limits.minRateWindow))
                return Usage("bad minimum-rate window " + value);
        } else if (arg == "--idle-timeout-s") {
            if (!ParseSeconds(value, limits.idleTimeout))
                return Usage("bad idle time-out " + value);
        } else
            return Usage("unknown option " + arg);
    }
    if (root.empty() || accountsFile.empty())
        return Usage("--root and --accounts are required");
    if (tlsCert.empty() != tlsKey.empty())
        return Usage("--tls-cert and --tls-key go together");
    if (!tlsClientCa.empty() && tlsCert.empty())
        return Usage("--tls-client-ca needs --tls-cert and --tls-key");

    // Peers that hang up must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // the worker threads inherit this

    try {
        std::mutex logMutex;
        TrialServerConfig config;
        Poco::File(root).createDirectories();
        config.root = Poco::Path(root).makeAbsolute().toString();
        while (config.root.size() > 1 && config.root.back() == '/')
            config.root.pop_back();
        config.storage = std::make_unique<StorageRoot>(config.root);
        config.accounts = Accounts::Load(accountsFile);
        config.log = &std::cout;
        config.logMutex = &logMutex;
        config.closeEach = closeEach;

        const Poco::Net::SocketAddress address(bind, static_cast<Poco::UInt16>(port));
        Poco::Net::ServerSocket socket;
        if (!tlsCert.empty())
            socket = Poco::Net::SecureServerSocket(ServerContext(tlsCert, tlsKey, tlsClientCa));
        // The address may be taken again at once after a restart, but the port is
        // never shared with another listener (no SO_REUSEPORT): a second server on a
        // busy port must fail, not split the connections with the first.
        try {
            socket.bind(address, true, false);
        } catch (const Poco::Exception& e) {
            std::cerr << "brm-trial-server: cannot listen on " << address.toString() << ": "
                      << (e.code() == EADDRINUSE ? "the port is in use (is another server running there?)"
                                                 : e.displayText())
                      << std::endl;
            return 1;
        }
        socket.listen(1024);

        // A few descriptors stay free for the stored files and the log.
        Listener::Limits listenerLimits;
        listenerLimits.maxConnections = std::max<std::size_t>(RaiseDescriptorLimit(), 256) - 64;
        listenerLimits.headTimeout = limits.headTimeout;
        listenerLimits.idleTimeout = limits.idleTimeout;
        ConnectionWatch watch(limits);
        Listener listener(
            socket, listenerLimits,
            [&](Poco::Net::StreamSocket& connection, Listener::Clock::time_point since, std::size_t served) {
                return ServeConnection(connection, since, served, config, watch);
            });
        listener.Start();
        {
            std::lock_guard<std::mutex> lock(logMutex);
            std::cout << "listening on " << socket.address().toString() << (tlsCert.empty() ? "" : " https")
                      << std::endl;
        }

        int signal = 0;
        sigwait(&stopSignals, &signal);
        listener.Stop([&watch] { watch.CutAll(); });
    } catch (const Poco::Exception& e) {
        std::cerr << "brm-trial-server: " << e.displayText() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "brm-trial-server: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
