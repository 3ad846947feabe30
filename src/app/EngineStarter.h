#pragma once

#include <optional>

#include "config/ConnectionSettings.h"
#include "core/UploadJob.h"

class wxConfigBase;

// Joins the upload engine to the scheduler: each job runs one UploadActivity on POCO's
// default thread pool, with the connection settings as they are when it starts.
//
// The settings are read once a run and again after every save: reading them for each
// file would ask the keyring (a round trip to another process) or decrypt the password
// once a file, on the window's thread. What was read goes when the run ends. The rate
// limit is read with them, and again at once when the settings are saved.
class EngineStarter : public UploadStarter {
public:
    ~EngineStarter() override;

    std::unique_ptr<UploadJob> StartUpload(const wxString& path, const wxString& dirPart, const std::string& foundAt,
                                           std::function<void()> onFinished) override;
    void RunEnded() override;
    void SettingsSaved() override;

private:
    // The stored rate limit, for every upload of the process, the running ones included.
    static void ApplyRateLimit();

    struct Read {
        ConnectionSettings settings;
        unsigned saves;             // SettingsSaveCount() when read
        const wxConfigBase* store;  // the object they were read from
    };
    std::optional<Read> m_read;
};
