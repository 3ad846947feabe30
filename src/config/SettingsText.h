#pragma once

#include <string>
#include <vector>

#include <wx/fileconf.h>

// The settings file's text as the toolkit's configuration object reads it: which
// lines it takes for settings, and an object that never sees the others.

// The text split into lines as the toolkit splits it (at "\n", "\r" or "\r\n"), each
// with whether the toolkit would read it as a setting: blank, a comment (";" or "#"),
// a "[group]" or a key=value line, where a backslash escapes the next character. A
// line is not a setting when it is none of these, and also when the toolkit would
// fail a check of its own on it: a key without a name ("=u"), a group whose header
// came before (letter case and "a/../b" as the toolkit reads them), a NUL byte.
struct SettingsLine {
    std::string bytes;  // without its line end
    bool setting = true;
};
std::vector<SettingsLine> SplitSettingsText(const std::string& text);

// The number (from 1) of the first line that is not a setting, or 0.
size_t FirstLineNotASetting(const std::string& text);

// The configuration object for a settings file's `text`: it reads every line that is a
// setting, and keeps the others as they are, byte for byte, without reading them, so
// that they go back into the file unchanged when it is written (Bytes()). A line that
// is not a setting is thus passed over as the toolkit passes over one it cannot read:
// the lines below it belong to the group above it.
class BRMFileConfig : public wxFileConfig {
public:
    static BRMFileConfig* FromText(const std::string& text);

    // What the settings file is to hold now: what the object holds, as the toolkit
    // writes it (UTF-8), with the lines it did not read put back where they stood.
    std::string Bytes();

private:
    BRMFileConfig(wxInputStream& in, std::vector<std::string> kept, std::string mark);

    std::vector<std::string> m_kept;  // the lines stood in for, by their number in it
    std::string m_mark;               // starts each comment line that stands in for one
};
