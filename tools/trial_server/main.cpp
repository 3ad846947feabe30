// brm-trial-server: receives uploads the way a Velmor server does, for tests,
// benchmarks and trial runs.
//
//   brm-trial-server --root DIR --accounts FILE [--port N] [--bind ADDR]
//                    [--tls-cert PEM --tls-key PEM]
//
// First line on standard output: "listening on ADDR:PORT" (plus " https" with TLS),
// then one line per request. Ends on SIGINT or SIGTERM.
#include <csignal>
#include <iostream>
#include <mutex>
#include <string>

#include <openssl/ssl.h>

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/ThreadPool.h>

#include "UploadHandler.h"

namespace {

int Usage(const std::string& problem)
{
    std::cerr << "brm-trial-server: " << problem << "\n"
              << "usage: brm-trial-server --root DIR --accounts FILE [--port N] [--bind ADDR]"
                 " [--tls-cert PEM --tls-key PEM]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string root, accountsFile, bind = "127.0.0.1", tlsCert, tlsKey;
    int port = 10001;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage("missing value for " + arg);
        const std::string value = argv[++i];
        if (arg == "--root") root = value;
        else if (arg == "--accounts") accountsFile = value;
        else if (arg == "--bind") bind = value;
        else if (arg == "--tls-cert") tlsCert = value;
        else if (arg == "--tls-key") tlsKey = value;
        else if (arg == "--port") {
            if (!Poco::NumberParser::tryParse(value, port) || port < 0 || port > 65535)
                return Usage("bad port " + value);
        } else return Usage("unknown option " + arg);
    }
    if (root.empty() || accountsFile.empty()) return Usage("--root and --accounts are required");
    if (tlsCert.empty() != tlsKey.empty()) return Usage("--tls-cert and --tls-key go together");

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
        while (config.root.size() > 1 && config.root.back() == '/') config.root.pop_back();
        config.accounts = Accounts::Load(accountsFile);
        config.log = &std::cout;
        config.logMutex = &logMutex;

        const Poco::Net::SocketAddress address(bind, static_cast<Poco::UInt16>(port));
        Poco::Net::ServerSocket socket;
        if (!tlsCert.empty()) {
            Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::SERVER_USE, tlsKey, tlsCert, "",
                                                                   Poco::Net::Context::VERIFY_NONE, 9, false,
                                                                   "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
            // Read TLS records in large blocks rather than two system calls per record.
            SSL_CTX_set_read_ahead(context->sslContext(), 1);
            SSL_CTX_set_default_read_buffer_len(context->sslContext(), 256 * 1024);
            socket = Poco::Net::SecureServerSocket(address, 64, context);
        } else {
            socket = Poco::Net::ServerSocket(address, 64);
        }

        auto* params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(32);
        params->setMaxQueued(64);
        params->setTimeout(Poco::Timespan(60, 0));  // a stalled client gives up its thread after this
        params->setKeepAlive(true);
        Poco::ThreadPool pool(2, 32);
        Poco::Net::HTTPServer server(new UploadHandlerFactory(config), pool, socket, params);
        server.start();
        {
            std::lock_guard<std::mutex> lock(logMutex);
            std::cout << "listening on " << socket.address().toString() << (tlsCert.empty() ? "" : " https")
                      << std::endl;
        }

        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stopAll(true);
        pool.joinAll();
    } catch (const Poco::Exception& e) {
        std::cerr << "brm-trial-server: " << e.displayText() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "brm-trial-server: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
