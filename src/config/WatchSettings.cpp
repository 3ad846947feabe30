#include "config/WatchSettings.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/confbase.h>
#include <wx/intl.h>

#include "config/SettingsStore.h"
#include "core/NarrowText.h"

namespace {

const char kGroup[] = "/Watch";
const char kSettleKey[] = "/Watch/SettleSeconds";

wxString FolderKey(size_t number)
{
    return wxString::Format("/Watch/Folder%zu", number);
}

// The absolute form of `path` without ".", ".." or repeated "/", by its text alone.
std::string Tidied(const std::string& path)
{
    std::string whole = path;
    if (whole.empty() || whole[0] != '/') {
        std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        whole = std::string(cwd ? cwd.get() : "") + "/" + whole;
    }
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= whole.size()) {
        const size_t slash = std::min(whole.find('/', begin), whole.size());
        const std::string part = whole.substr(begin, slash - begin);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = slash + 1;
    }
    std::string tidy;
    for (const std::string& part : parts)
        tidy += "/" + part;
    return tidy.empty() ? "/" : tidy;
}

// A folder as the file system has it where it exists, else as written.
std::string Canonical(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : Tidied(path);
}

// Whether `inner` lies below `outer` (both canonical).
bool Below(const std::string& inner, const std::string& outer)
{
    if (outer == "/")
        return inner.size() > 1;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

}  // namespace

WatchSettings ReadWatchSettings(wxConfigBase& config)
{
    WatchSettings settings;
    ReadingStore reading(config);
    const bool expanding = config.IsExpandingEnvVars();
    config.SetExpandEnvVars(false);
    wxString folder;
    for (size_t number = 1; config.Read(FolderKey(number), &folder); ++number)
        if (!folder.empty())
            settings.folders.push_back(folder);
    config.SetExpandEnvVars(expanding);
    long settle = 0;
    if (config.Read(kSettleKey, &settle))
        settings.settleSeconds = static_cast<int>(
            std::clamp<long>(settle, WatchSettings::kMinSettleSeconds, WatchSettings::kMaxSettleSeconds));
    return settings;
}

WatchSettings LoadWatchSettings()
{
    wxConfigBase* config = SettingsStore();
    return config ? ReadWatchSettings(*config) : WatchSettings();
}

void WriteWatchSettings(wxConfigBase& config, const WatchSettings& settings)
{
    config.DeleteGroup(kGroup);
    size_t number = 0;
    for (const wxString& folder : settings.folders)
        if (!folder.empty())
            config.Write(FolderKey(++number), folder);
    config.Write(kSettleKey, static_cast<long>(std::clamp(settings.settleSeconds, WatchSettings::kMinSettleSeconds,
                                                          WatchSettings::kMaxSettleSeconds)));
}

WatchFolderJudgement JudgeWatchFolder(const wxString& candidate, const std::vector<wxString>& watched)
{
    using Refusal = WatchFolderJudgement::Refusal;
    WatchFolderJudgement judgement;
    const std::string narrow = ToNarrow(candidate);
    struct stat st;
    if (narrow.empty() || ::stat(narrow.c_str(), &st) != 0) {
        judgement.refusal = Refusal::NotAFolder;
        judgement.reason = wxString::Format(_("There is no folder %s."), candidate);
        return judgement;
    }
    if (!S_ISDIR(st.st_mode)) {
        judgement.refusal = Refusal::NotAFolder;
        judgement.reason = wxString::Format(_("%s is not a folder."), candidate);
        return judgement;
    }
    const std::string mine = Canonical(narrow);
    for (const wxString& other : watched) {
        const std::string theirs = Canonical(ToNarrow(other));
        if (theirs == mine) {
            judgement.refusal = Refusal::Twice;
            judgement.reason = wxString::Format(_("%s is watched already."), candidate);
        } else if (Below(mine, theirs)) {
            judgement.refusal = Refusal::InsideWatched;
            judgement.reason = wxString::Format(_("%s lies inside the watched folder %s, whose files go up already."),
                                                candidate, other);
        } else if (Below(theirs, mine)) {
            judgement.refusal = Refusal::HoldsWatched;
            judgement.reason = wxString::Format(
                _("%s holds the watched folder %s, whose files would go up twice: remove that one first."), candidate,
                other);
        }
        if (judgement.refusal != Refusal::None)
            return judgement;
    }
    return judgement;
}
