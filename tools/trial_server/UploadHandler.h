#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "Accounts.h"

// What every request handler shares: the storage root, the accounts and the log.
struct TrialServerConfig {
    std::string root;  // absolute, no trailing slash
    Accounts accounts;
    std::ostream* log = nullptr;
    std::mutex* logMutex = nullptr;
};

// Answers POST /app/brindlemoor/upload; anything else gets 404.
class UploadHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit UploadHandler(const TrialServerConfig& config) : m_config(config) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    const TrialServerConfig& m_config;
};

class UploadHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit UploadHandlerFactory(const TrialServerConfig& config) : m_config(config) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new UploadHandler(m_config);
    }

private:
    const TrialServerConfig& m_config;
};
