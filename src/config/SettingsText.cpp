#include "config/SettingsText.h"

#include <cctype>
#include <cstdio>
#include <random>

#include <wx/mstream.h>

namespace {

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A group's or a key's name as the toolkit takes it from the file: every backslash
// escapes the character after it, and one at the very end goes.
std::string Unescaped(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && ++i == name.size())
            break;
        out += name[i];
    }
    return out;
}

wxString TextOfName(const std::string& bytes)
{
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    return text.empty() && !bytes.empty() ? wxString(bytes.data(), wxConvISO8859_1, bytes.size()) : text;
}

// A group's path as the toolkit resolves it: parts between "/", empty ones and "."
// dropped, ".." going up (none above the top). A "." is dropped only as a part of its
// own: whatever follows it up to the next "/" still joins it, as the toolkit has it.
// Letter case does not count. Empty for the top.
wxString GroupKey(const std::string& name)
{
    std::vector<wxString> parts;
    std::string current;
    const std::string path = "/" + Unescaped(name);
    for (size_t i = 0;; ++i) {
        if (i == path.size() || path[i] == '/') {
            if (current == "..") {
                if (!parts.empty())
                    parts.pop_back();
                current.clear();
            } else if (current != "." && !current.empty()) {
                parts.push_back(TextOfName(current).Lower());
                current.clear();
            }
            if (i == path.size())
                break;
        } else {
            current += path[i];
        }
    }
    wxString key;
    for (const wxString& part : parts)
        key += "/" + part;
    return key;
}

// Whether the toolkit reads `line` as a setting; `groups` holds the groups whose
// headers came before.
bool IsSetting(const std::string& line, std::vector<wxString>& groups)
{
    if (line.find('\0') != std::string::npos)
        return false;
    size_t i = 0;
    while (i < line.size() && IsSpace(line[i]))
        ++i;
    if (i == line.size() || line[i] == ';' || line[i] == '#')
        return true;
    const bool group = line[i] == '[';
    const char wanted = group ? ']' : '=';
    const size_t start = group ? i + 1 : i;
    size_t end = start;
    bool found = false;
    for (; end < line.size(); ++end) {
        if (line[end] == '\\') {
            ++end;
            continue;
        }
        if (line[end] == wanted) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    if (group) {
        const wxString key = GroupKey(line.substr(start, end - start));
        if (key.empty())
            return true;  // the top: it has no header line of its own to clash with
        for (const wxString& seen : groups)
            if (seen == key)
                return false;
        groups.push_back(key);
        return true;
    }
    // The key's trailing white space goes before its escapes are read.
    size_t keyEnd = end;
    while (keyEnd > start && IsSpace(line[keyEnd - 1]))
        --keyEnd;
    return !Unescaped(line.substr(start, keyEnd - start)).empty();
}

std::string NewMark()
{
    std::random_device random;
    char text[64];
    std::snprintf(text, sizeof text, ";brm-kept-line-%08x%08x-", random(), random());
    return text;
}

}  // namespace

std::vector<SettingsLine> SplitSettingsText(const std::string& text)
{
    std::vector<SettingsLine> lines;
    std::vector<wxString> groups;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        SettingsLine line;
        line.bytes = text.substr(start, end - start);
        line.setting = IsSetting(line.bytes, groups);
        lines.push_back(std::move(line));
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

size_t FirstLineNotASetting(const std::string& text)
{
    const std::vector<SettingsLine> lines = SplitSettingsText(text);
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].setting)
            return i + 1;
    return 0;
}

BRMFileConfig* BRMFileConfig::FromText(const std::string& text)
{
    // The lines the object is not to read stand in the text it is given as comments
    // that name them; so do blank lines, which a configuration object read from a
    // stream would otherwise drop.
    std::string mark = NewMark();
    std::vector<std::string> kept;
    std::string given;
    for (SettingsLine& line : SplitSettingsText(text)) {
        if (line.setting && !line.bytes.empty()) {
            given += line.bytes;
        } else {
            given += mark + std::to_string(kept.size());
            kept.push_back(std::move(line.bytes));
        }
        given += '\n';
    }
    wxMemoryInputStream in(given.data(), given.size());
    return new BRMFileConfig(in, std::move(kept), std::move(mark));
}

BRMFileConfig::BRMFileConfig(wxInputStream& in, std::vector<std::string> kept, std::string mark)
    : wxFileConfig(in), m_kept(std::move(kept)), m_mark(std::move(mark))
{
}

std::string BRMFileConfig::Bytes()
{
    wxMemoryOutputStream out;
    Save(out, wxConvUTF8);
    const wxStreamBuffer* buffer = out.GetOutputStreamBuffer();
    const std::string saved(static_cast<const char*>(buffer->GetBufferStart()), out.GetSize());
    std::string bytes;
    bytes.reserve(saved.size());
    size_t start = 0;
    while (start < saved.size()) {
        size_t end = saved.find('\n', start);
        if (end == std::string::npos)
            end = saved.size();
        const std::string line = saved.substr(start, end - start);
        size_t number = m_kept.size();
        if (line.compare(0, m_mark.size(), m_mark) == 0) {
            const std::string digits = line.substr(m_mark.size());
            if (!digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos)
                number = std::stoul(digits);
        }
        bytes += number < m_kept.size() ? m_kept[number] : line;
        bytes += '\n';
        start = end + 1;
    }
    return bytes;
}
