/*
 * Answers what the ledger holds for one server and share: each call of Folder asks the ledger
 * once, and the object it returns answers for single names from that result.
 */
#include "service/LedgerLookup.h"

#include <utility>

#include "service/UploadLedger.h"

namespace {

// One folder's entries, read in one go, asked about file by file.
class LedgerSentFolder : public SentFolder {
public:
    explicit LedgerSentFolder(LedgerFolder folder) : m_folder(std::move(folder)) {}

    bool Knows(const std::string& name) const override { return m_folder.Knows(name); }
    bool HoldsUnchanged(const std::string& name, const std::string& path, const struct stat& st) const override
    {
        // The path travels as its own argument, so the LedgerFile carries only the figures from st
        // and its own path stays empty.
        return m_folder.HoldsUnchanged(name, path, LedgerFileOf(std::string(), st));
    }

private:
    const LedgerFolder m_folder;
};

}  // namespace

LedgerTarget LedgerTargetAt(const LedgerServer& server, std::string dirPart, std::string name)
{
    LedgerTarget target;
    target.https = server.https;
    target.host = server.host;
    target.port = server.port;
    target.share = server.share;
    target.dir = std::move(dirPart);
    target.name = std::move(name);
    return target;
}

LedgerSentFiles::LedgerSentFiles(std::shared_ptr<UploadLedger> ledger, LedgerServer server)
    : m_ledger(std::move(ledger)), m_server(std::move(server))
{
}

std::unique_ptr<SentFolder> LedgerSentFiles::Folder(const std::string& dirPart)
{
    // The name is empty because the question is about a whole folder; m_server is copied into the
    // target, so it serves the next call too.
    LedgerFolder folder = m_ledger->FolderOf(LedgerTargetAt(m_server, dirPart, std::string()));
    if (folder.empty())
        return nullptr;
    return std::make_unique<LedgerSentFolder>(std::move(folder));
}
