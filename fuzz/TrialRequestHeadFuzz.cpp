// A whole request as a client sends it to the trial server, over a real loopback
// connection: the head read by the HTTP layer, judged (path, credentials, share,
// target folder, form type), the body read and stored or refused, the answer and
// the log line written. The account is demo:secret with the share Demo, so a request
// with the right credentials reaches the judging of its folder and body.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "Connection.h"
#include "ConnectionWatch.h"
#include "FuzzSupport.h"
#include "StorageRoot.h"
#include "UploadHandler.h"

namespace {

struct Server {
    Poco::Net::ServerSocket listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
    std::ostringstream log;
    std::mutex logMutex;
    TrialServerConfig config;
    ConnectionWatch watch;

    static ConnectionLimits Limits()
    {
        ConnectionLimits limits;
        // The client has sent all it will before the server reads: nothing waits long.
        limits.headTimeout = std::chrono::milliseconds(2000);
        limits.lingerTime = std::chrono::milliseconds(200);
        return limits;
    }

    Server() : watch(Limits())
    {
        config.root = FuzzFolder() + "/root";
        std::filesystem::create_directories(config.root + "/Demo");
        config.storage = std::make_unique<StorageRoot>(config.root);
        config.accounts = Accounts::Parse("demo:secret:Demo\n", "fuzz");
        config.log = &log;
        config.logMutex = &logMutex;
    }
};

Server& TheServer()
{
    static Server server;
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Server& server = TheServer();
    Poco::Net::StreamSocket client(server.listener.address());
    client.setSendBufferSize(static_cast<int>(size) + 65536);
    for (std::size_t sent = 0; sent < size;) {
        const int n = client.sendBytes(data + sent, static_cast<int>(size - sent));
        if (n <= 0)
            std::abort();
        sent += static_cast<std::size_t>(n);
    }
    client.shutdownSend();
    Poco::Net::StreamSocket socket = server.listener.acceptConnection();
    // A kept connection serves the next request the client sent, as the listener does.
    std::size_t served = 0;
    while (ServeConnection(socket, std::chrono::steady_clock::now(), served, server.config, server.watch))
        ++served;
    server.log.str(std::string());
    return 0;
}
