#pragma once

#include <wx/confbase.h>

// The default configuration object as every reader and writer of a setting takes it:
// created on demand, never writing on its own (each save writes the file and says how
// that went). Null when none can be had.
wxConfigBase* SettingsStore();

// While not allowed, no settings store is made where none is set: readers get the
// defaults and saves write nothing, as where no configuration object can be had at
// all. Allowed unless told otherwise.
void AllowSettingsStore(bool allowed);

// While it lives, reading a missing key does not create it.
class ReadingStore {
public:
    explicit ReadingStore(wxConfigBase& config) : m_config(config), m_was(config.IsRecordingDefaults())
    {
        m_config.SetRecordDefaults(false);
    }
    ~ReadingStore() { m_config.SetRecordDefaults(m_was); }
    ReadingStore(const ReadingStore&) = delete;
    ReadingStore& operator=(const ReadingStore&) = delete;

private:
    wxConfigBase& m_config;
    bool m_was;
};
