#pragma once

#include <string>

#include <wx/strconv.h>
#include <wx/string.h>

// The one place where text leaves wxString for the narrow strings that POCO, the C
// library and the files take, and comes back.

// Paths: the bytes of a file name and its text, one for the other, exactly. Names are
// read as UTF-8, whatever the locale; a byte that is not part of a well-formed UTF-8
// sequence becomes the private-use character U+100000 plus the byte (as the toolkit's
// file-name conversion has it), and goes back as that byte. Any bytes come back as
// they were: the toolkit's own conversion takes some of them (a lead byte 0xFE, say)
// for characters that do not exist, which then turn into other bytes or a failed
// check on their way out.
std::string ToNarrow(const wxString& text);
wxString FromNarrow(const std::string& bytes);

// Everything else (settings, the password, log lines) as UTF-8. The converted copy
// is the conversion's own and may hold a password: it is wiped before it is freed.
inline std::string ToUtf8(const wxString& text)
{
    const wxScopedCharBuffer buffer = text.utf8_str();
    if (!buffer.data())
        return std::string();
    std::string bytes(buffer.data(), buffer.length());
    volatile char* wipe = const_cast<char*>(buffer.data());
    for (size_t i = 0; i < buffer.length(); ++i)
        wipe[i] = '\0';
    return bytes;
}
