#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <Poco/Net/HTTPServerRequest.h>

#include "Accounts.h"
#include "MultipartSink.h"
#include "StorageRoot.h"

// What every connection shares: the storage root, the accounts and the log.
struct TrialServerConfig {
    std::string root;  // absolute, no trailing slash
    std::unique_ptr<StorageRoot> storage;
    Accounts accounts;
    std::ostream* log = nullptr;
    std::mutex* logMutex = nullptr;
    bool closeEach = false;  // every answer closes its connection, as some servers do
};

// How a request ended, for its log line and its answer.
struct UploadOutcome {
    int status = 200;
    std::string detail;
    std::string user = "-";
    unsigned long long stored = 0;
    bool bodyStarted = false;  // the body was asked for: refused later, its rest is discarded
};

// Judges POST /app/brindlemoor/upload. Everything the head shows (path, account,
// share, target folder, form type) is judged before a byte of the body is read,
// so a refused request stores nothing and is answered at once. Only then is
// `beginBody` called and the single part streamed into place.
class UploadHandler {
public:
    explicit UploadHandler(const TrialServerConfig& config) : m_config(config) {}
    UploadOutcome Handle(const Poco::Net::HTTPServerRequest& request, const BodySource& body,
                         const std::function<void()>& beginBody);

private:
    const TrialServerConfig& m_config;
};
