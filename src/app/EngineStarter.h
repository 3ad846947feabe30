#pragma once

#include "core/UploadJob.h"

// Joins the upload engine to the scheduler: each job reads the connection settings
// afresh and runs one UploadActivity on POCO's default thread pool.
class EngineStarter : public UploadStarter {
public:
    std::unique_ptr<UploadJob> StartUpload(const wxString& path, const wxString& dirPart,
                                           std::function<void()> onFinished) override;
};
