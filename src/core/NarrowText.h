#pragma once

#include <string>

#include <wx/strconv.h>
#include <wx/string.h>

// Paths and settings live in wxString; POCO takes narrow 8-bit strings. Paths go
// through the file-name conversion so that the bytes POCO sees are the bytes of the
// name on disk, whatever the locale.
inline std::string ToNarrow(const wxString& text)
{
    const wxCharBuffer buffer = text.fn_str();
    return buffer.data() ? std::string(buffer.data(), buffer.length()) : std::string();
}

inline wxString FromNarrow(const std::string& text)
{
    return wxString(text.c_str(), *wxConvFileName, text.size());
}
