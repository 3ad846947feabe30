#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

// Paths as the upload list compares them: letter case folded by the Unicode tables,
// the same in any locale, whether a path is held as text, as the bytes of a file
// name, or as UTF-8.
// The hash is FNV-1a over the folded characters, so a path's hash can be carried on
// from the hash of its folder part when both are plain ASCII.
namespace pathfold {

constexpr std::uint32_t kHashStart = 2166136261u;

bool IsAscii(const char* bytes, size_t length);
bool IsAscii(const wxString& text);
// The text of kept bytes: UTF-8, or a file name's bytes in the system's encoding.
wxString TextOf(const std::string& bytes, bool utf8);

// The hash of `hash`'s text followed by these ASCII bytes.
std::uint32_t HashAscii(std::uint32_t hash, const char* bytes, size_t length);
std::uint32_t HashBytes(const std::string& bytes, bool utf8);
bool SamePath(const std::string& a, bool aUtf8, const std::string& b, bool bUtf8);

}  // namespace pathfold
