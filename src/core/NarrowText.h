#pragma once

#include <string>

#include <wx/strconv.h>
#include <wx/string.h>

// The one place where text leaves wxString for the narrow strings that POCO, the C
// library and the files take, and comes back.

// Paths go through the file-name conversion, so that the bytes POCO sees are the
// bytes of the name on disk, whatever the locale.
inline std::string ToNarrow(const wxString& text)
{
    const wxCharBuffer buffer = text.fn_str();
    return buffer.data() ? std::string(buffer.data(), buffer.length()) : std::string();
}

inline wxString FromNarrow(const std::string& text)
{
    return wxString(text.c_str(), *wxConvFileName, text.size());
}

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
