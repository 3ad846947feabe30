/*
 * Points the settings store at a temporary folder and inspects what lands there. ScopedStore sets
 * the environment first and drops the shared configuration object second, so the next object is
 * made under the new paths. PermissionsEnforced lowers two capabilities and raises them again only
 * if lowering them worked.
 */
#include "config/ConfigTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <wx/confbase.h>
#include <wx/log.h>

namespace fs = std::filesystem;

ScopedStore::ScopedStore()
{
    setenv("XDG_CONFIG_HOME", ConfigDir().c_str(), 1);
    setenv("XDG_DATA_HOME", DataDir().c_str(), 1);
    setenv("HOME", (m_dir / "home").c_str(), 1);
    Reopen();
}

ScopedStore::~ScopedStore()
{
    // Members are destroyed after this body, so a flush still finds the folder.
    Reopen();
}

void ScopedStore::WriteConfig(const std::string& text)
{
    // Dropped before writing, because a dirty object flushed later could overwrite the new text.
    Reopen();
    WriteFile(ConfigFile(), text);
}

void ScopedStore::Reopen()
{
    wxLogNull quiet;  // a dirty object writes on its way out, and may fail to
    delete wxConfigBase::Set(nullptr);
}

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    // The mask strips the file type: 0100600 becomes 0600.
    return st.st_mode & 07777;
}

std::string RawValue(const std::string& key)
{
    wxConfigBase* config = wxConfigBase::Get();
    const bool expanding = config->IsExpandingEnvVars();
    // The object is shared, so the caller's expansion setting is put back after the read.
    config->SetExpandEnvVars(false);
    wxString value;
    const bool found = config->Read(key, &value);
    config->SetExpandEnvVars(expanding);
    return found ? value.utf8_string() : std::string("<missing>");
}

bool AnyFileContains(const std::string& root, const std::string& needle)
{
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && ReadFile(entry.path().string()).find(needle) != std::string::npos)
            return true;
    return false;
}

namespace {
bool SetDacOverride(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Capabilities 1 and 2 give bits 6, within data[0]; version 3 still needs both elements.
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (on)
        data[0].effective |= bits & data[0].permitted;
    else
        data[0].effective &= ~bits;
    // The permitted set is left alone, which is what lets a later call raise the bits again.
    return syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

PermissionsEnforced::PermissionsEnforced()
{
    if (geteuid() == 0)
        m_dropped = SetDacOverride(false);
}

PermissionsEnforced::~PermissionsEnforced()
{
    if (m_dropped)
        SetDacOverride(true);
}
