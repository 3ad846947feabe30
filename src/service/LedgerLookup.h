#pragma once

#include <memory>
#include <string>

#include "core/SentFiles.h"
#include "service/LedgerEntry.h"

class UploadLedger;

// The server and share that files go to, as the ledger names them: what the upload's
// settings say when it starts, and what an addition's look-ups ask about.
struct LedgerServer {
    bool https = false;
    std::string host;
    int port = 0;
    std::string share;  // UTF-8
};

// The place a file goes to on `server`: the directory part below the share (the bytes
// the upload sends, ending in "/") and the name it is stored under.
LedgerTarget LedgerTargetAt(const LedgerServer& server, std::string dirPart, std::string name);

// The ledger as an addition asks about it (SentFiles): what was sent to one server and
// share, a server folder at a time. Holds the ledger for as long as it lives.
class LedgerSentFiles : public SentFiles {
public:
    LedgerSentFiles(std::shared_ptr<UploadLedger> ledger, LedgerServer server);

    // Null when the ledger holds nothing for the folder (or cannot be read: a file is
    // then sent again, never skipped).
    std::unique_ptr<SentFolder> Folder(const std::string& dirPart) override;

private:
    std::shared_ptr<UploadLedger> m_ledger;
    LedgerServer m_server;
};
