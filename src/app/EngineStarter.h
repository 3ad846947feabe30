#pragma once

#include <memory>
#include <optional>

#include "config/ConnectionSettings.h"
#include "core/UploadJob.h"
#include "service/LedgerEntry.h"

class wxConfigBase;
class ConnectionPool;

// Joins the upload engine to the scheduler: each job runs one UploadActivity on POCO's
// default thread pool, with the connection settings as they are when it starts.
//
// Connections outlive their files: the server may keep one open after its answer, and
// while a file goes out the next one's is opened ahead (PrepareNext). They wait in
// one pool, closed when the run ends, when the settings are saved and with the
// starter, and handed to a job only for the same server, port and mode.
//
// The settings are read once a run and again after every save: reading them for each
// file would ask the keyring (a round trip to another process) or decrypt the password
// once a file, on the window's thread. What was read goes when the run ends. The rate
// limit is read with them, and again at once when the settings are saved; how many
// files go at once is read with the first file and again after a save.
//
// Each file the server took is told, on the main thread, with the place it went to
// and the file as the engine opened it (the upload ledger's entry).
class EngineStarter : public UploadStarter {
public:
    using Uploaded = std::function<void(LedgerEntry entry)>;

    ~EngineStarter() override;

    // Where the files the server took are told; set before the first upload.
    void SetUploaded(Uploaded uploaded) { m_uploaded = std::move(uploaded); }

    std::unique_ptr<UploadJob> StartUpload(const std::string& path, const wxString& dirPart, const std::string& foundAt,
                                           std::function<void()> onFinished) override;
    void PrepareNext() override;
    int FilesAtOnce() override;
    void ReleaseKept() override;
    void SettingsSaved() override;

private:
    // The stored rate limit, for every upload of the process, the running ones included.
    static void ApplyRateLimit();
    ConnectionPool& Pool();

    struct Read {
        ConnectionSettings settings;
        unsigned saves;             // SettingsSaveCount() when read
        const wxConfigBase* store;  // the object they were read from
    };
    std::optional<Read> m_read;
    struct AtOnce {
        int files;
        unsigned saves;  // SettingsSaveCount() when read
    };
    std::optional<AtOnce> m_filesAtOnce;
    std::shared_ptr<ConnectionPool> m_pool;  // jobs hold it too, until their workers end
    unsigned m_savesSeen = SettingsSaveCount();
    Uploaded m_uploaded;
};
