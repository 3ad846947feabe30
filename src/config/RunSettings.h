#pragma once

#include <wx/string.h>

class wxConfigBase;

// How a run sends: how many files at once, and how fast at most.
struct TransferSettings {
    static constexpr int kMinFilesAtOnce = 1;
    static constexpr int kMaxFilesAtOnce = 8;
    // The largest limit the store keeps, in KiB/s (1 GiB/s); above it there is no
    // line to share.
    static constexpr int kMaxRateKiBs = 1024 * 1024;

    int filesAtOnce = 1;  // 1 to 8; 1 keeps the list's order exactly
    int maxRateKiBs = 0;  // 0: no limit
    // Files found or added that were uploaded before to the same place, and are
    // unchanged since, are not listed (the upload ledger, app/SentLedger).
    bool skipSent = false;
    // Names a walk leaves out: shell patterns, separated by blanks or semicolons
    // (core/ExcludePatterns.h), as typed; empty for none.
    wxString exclude;
};

// What the program does on the desktop beside its window.
struct DesktopSettings {
    bool notify = true;  // tell the user when a long run ends or needs them
};

// What becomes of the upload list when the program closes.
struct QueueSettings {
    bool keepList = false;  // kept in a database of its own between runs (app/KeptList)
};

// Read afresh from the default configuration object, like the connection settings;
// reading never writes. A value that is not a number gives the default; a number out
// of range is brought to the nearer bound, except that a negative rate means no limit.
TransferSettings LoadTransferSettings();
DesktopSettings LoadDesktopSettings();
QueueSettings LoadQueueSettings();

// What is written into the store by a save (SaveSettings), before it makes the file
// durable.
void WriteRunSettings(wxConfigBase& config, const TransferSettings& transfer, const DesktopSettings& desktop,
                      const QueueSettings& queue);
