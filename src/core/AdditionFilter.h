#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "core/ExcludePatterns.h"
#include "core/SentFiles.h"

// What an addition leaves out: files sent before and unchanged since ("[Transfer]
// SkipSent"), and names that never go ("[Transfer] Exclude"). The intake knows no
// ledger and no settings: the program hands it the rules of each addition, and the
// walk applies them as it meets each folder and file.

// One addition's rules, as the settings stood when it began. Empty: nothing is left out.
struct AddRules {
    std::shared_ptr<const ExcludePatterns> exclude;  // names a walk leaves out; null or empty for none
    std::shared_ptr<SentFiles> sent;                 // null unless files sent unchanged are skipped
};

// Applies one addition's rules and counts what they leave out.
class AdditionFilter {
public:
    explicit AdditionFilter(AddRules rules) : m_rules(std::move(rules)) {}

    // A file or folder found inside a walked folder whose name matches a pattern. A path
    // the user names one by one is never asked about.
    bool Excludes(const std::string& name) const { return m_rules.exclude && m_rules.exclude->Matches(name); }
    // What was sent into the server folder `dirPart`, or null (nothing, or not skipping).
    std::unique_ptr<SentFolder> SentInto(const wxString& dirPart) const;
    // Whether the file (its name, path and stat) is one of `folder`'s sent unchanged, and
    // so is not listed; counted when it is.
    bool SkipsSent(const SentFolder& folder, const std::string& name, const std::string& path, const struct stat& st)
    {
        if (!folder.HoldsUnchanged(name, path, st))
            return false;
        ++m_skipped;
        return true;
    }
    void CountExcluded() { ++m_excluded; }
    // What was sent before, for a walk's SentSieve; null unless skipping.
    SentFiles* Sent() const { return m_rules.sent.get(); }
    void CountSkipped() { ++m_skipped; }

    size_t Skipped() const { return m_skipped; }
    size_t Excluded() const { return m_excluded; }
    // The addition's lines: one for the files skipped, one for those left out by the
    // patterns, none for a count of 0.
    std::vector<wxString> Lines(const wxString& stamp) const;

private:
    AddRules m_rules;
    size_t m_skipped = 0;   // files sent before, unchanged
    size_t m_excluded = 0;  // files whose name matched (a folder left out is not walked, so not counted)
};
