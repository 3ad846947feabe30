#include "config/RunSettings.h"

#include <algorithm>

#include <wx/confbase.h>

#include "config/SettingsStore.h"

namespace {

const char kFilesAtOnceKey[] = "/Transfer/FilesAtOnce";
const char kMaxRateKey[] = "/Transfer/MaxRateKiBs";
const char kSkipSentKey[] = "/Transfer/SkipSent";
const char kExcludeKey[] = "/Transfer/Exclude";
const char kNotifyKey[] = "/Desktop/Notify";
const char kKeepListKey[] = "/Queue/KeepList";

// Reads one record: its defaults where there is no store or no key, what `read` takes
// from the store otherwise, without recording the defaults in it.
template <class Settings, class Read>
Settings LoadRecord(Read read)
{
    Settings settings;
    wxConfigBase* config = SettingsStore();
    if (!config)
        return settings;
    // Has to outlive the call to `read`; its destructor then restores the store's earlier setting
    // for recording defaults.
    ReadingStore reading(*config);
    read(*config, settings);
    return settings;
}

}  // namespace

TransferSettings LoadTransferSettings()
{
    return LoadRecord<TransferSettings>([](wxConfigBase& config, TransferSettings& settings) {
        long value = 0;
        if (config.Read(kFilesAtOnceKey, &value))
            settings.filesAtOnce = static_cast<int>(
                std::clamp<long>(value, TransferSettings::kMinFilesAtOnce, TransferSettings::kMaxFilesAtOnce));
        if (config.Read(kMaxRateKey, &value))
            settings.maxRateKiBs = static_cast<int>(std::clamp<long>(value, 0, TransferSettings::kMaxRateKiBs));
        if (config.Read(kSkipSentKey, &value))
            settings.skipSent = value != 0;
        settings.exclude = config.Read(kExcludeKey, wxString());
    });
}

DesktopSettings LoadDesktopSettings()
{
    return LoadRecord<DesktopSettings>([](wxConfigBase& config, DesktopSettings& settings) {
        long value = 0;
        // Any number but 0 means on.
        if (config.Read(kNotifyKey, &value))
            settings.notify = value != 0;
    });
}

QueueSettings LoadQueueSettings()
{
    return LoadRecord<QueueSettings>([](wxConfigBase& config, QueueSettings& settings) {
        long value = 0;
        if (config.Read(kKeepListKey, &value))
            settings.keepList = value != 0;
    });
}

void WriteRunSettings(wxConfigBase& config, const TransferSettings& transfer, const DesktopSettings& desktop,
                      const QueueSettings& queue)
{
    config.Write(kFilesAtOnceKey, static_cast<long>(std::clamp(transfer.filesAtOnce, TransferSettings::kMinFilesAtOnce,
                                                               TransferSettings::kMaxFilesAtOnce)));
    config.Write(kMaxRateKey, static_cast<long>(std::clamp(transfer.maxRateKiBs, 0, TransferSettings::kMaxRateKiBs)));
    config.Write(kSkipSentKey, transfer.skipSent ? 1L : 0L);
    config.Write(kExcludeKey, transfer.exclude);
    config.Write(kNotifyKey, desktop.notify ? 1L : 0L);
    config.Write(kKeepListKey, queue.keepList ? 1L : 0L);
}
