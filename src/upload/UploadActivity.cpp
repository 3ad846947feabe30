#include "upload/UploadActivity.h"

// Placeholder until the upload engine lands: the interface compiles, nothing uploads.
UploadActivity::UploadActivity(int row, const std::string& path, const std::string& user,
                               const std::string& password, const std::string& host, int port, bool secure,
                               const std::string& share, const std::string& directory)
    : m_activity(this, &UploadActivity::runActivity), m_row(row), m_path(path), m_user(user),
      m_password(password), m_host(host), m_port(port), m_secure(secure), m_share(share), m_directory(directory)
{
}

UploadActivity::~UploadActivity() = default;

std::string UploadActivity::nextProgressDots()
{
    m_dots = (m_dots % 3) + 1;
    return std::string(static_cast<size_t>(m_dots), '.');
}

void UploadActivity::runActivity()
{
    m_result = "Error: not built yet";
    m_finished.store(true, std::memory_order_release);
}

void abortCurrentUpload() {}
