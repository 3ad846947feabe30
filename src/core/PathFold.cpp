#include "core/PathFold.h"

#include <array>

#include <glib.h>

#include "core/NarrowText.h"

namespace pathfold {

// A character's letter case is folded by the Unicode tables themselves (each letter to
// its lower-case form), not by the C library's, which follow the process's locale: in
// the C locale they fold ASCII only, so Été.txt and été.txt were two paths, and under
// a Turkish one I is not i. Names are mostly plain ASCII, for which a table saves the
// call.
const std::array<wchar_t, 128>& AsciiFold()
{
    static const std::array<wchar_t, 128> table = [] {
        std::array<wchar_t, 128> t{};
        for (wchar_t c = 0; c < 128; ++c)
            t[static_cast<size_t>(c)] = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        return t;
    }();
    return table;
}

wchar_t Fold(wchar_t c)
{
    if (c >= 0 && c < 128)
        return AsciiFold()[static_cast<size_t>(c)];
    return static_cast<wchar_t>(g_unichar_tolower(static_cast<gunichar>(c)));
}

// FNV-1a over the folded characters: the same whether the path is given as text or
// as the bytes of an ASCII name.
std::uint32_t HashStep(std::uint32_t hash, wchar_t c)
{
    // Takes a whole character per step, not a byte; the product wraps at 32 bits.
    return (hash ^ static_cast<std::uint32_t>(c)) * 16777619u;
}

bool IsAscii(const char* bytes, size_t length)
{
    // Plain char may be signed: without the cast 0xC3 would be negative and pass as ASCII.
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}

bool IsAscii(const wxString& text)
{
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        if (static_cast<wxUniChar::value_type>(*it) >= 0x80)
            return false;
    return true;
}

std::uint32_t HashText(const wxString& text)
{
    std::uint32_t hash = kHashStart;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        hash = HashStep(hash, Fold(static_cast<wchar_t>(static_cast<wxUniChar::value_type>(*it))));
    return hash;
}

wxString TextOf(const std::string& bytes, bool utf8)
{
    return utf8 ? wxString::FromUTF8(bytes.data(), bytes.size()) : FromNarrow(bytes);
}

// Every byte must be below 0x80, as the table has 128 entries. Passing the hash in lets a path be
// hashed in pieces.
std::uint32_t HashAscii(std::uint32_t hash, const char* bytes, size_t length)
{
    const auto& fold = AsciiFold();
    for (size_t i = 0; i < length; ++i)
        hash = HashStep(hash, fold[static_cast<size_t>(bytes[i])]);
    return hash;
}

std::uint32_t HashBytes(const std::string& bytes, bool utf8)
{
    if (!IsAscii(bytes.data(), bytes.size()))
        return HashText(TextOf(bytes, utf8));
    return HashAscii(kHashStart, bytes.data(), bytes.size());
}

bool SameFolded(const wxString& a, const wxString& b)
{
    // Equal lengths let the loop watch one iterator only.
    if (a.length() != b.length())
        return false;
    for (wxString::const_iterator i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (Fold(static_cast<wchar_t>(static_cast<wxUniChar::value_type>(*i))) !=
            Fold(static_cast<wchar_t>(static_cast<wxUniChar::value_type>(*j))))
            return false;
    return true;
}

bool SamePath(const std::string& a, bool aUtf8, const std::string& b, bool bUtf8)
{
    // For ASCII the encoding flags make no difference, and bytes count as characters.
    if (IsAscii(a.data(), a.size()) && IsAscii(b.data(), b.size())) {
        if (a.size() != b.size())
            return false;
        const auto& fold = AsciiFold();
        for (size_t i = 0; i < a.size(); ++i)
            if (fold[static_cast<size_t>(a[i])] != fold[static_cast<size_t>(b[i])])
                return false;
        return true;
    }
    return SameFolded(TextOf(a, aUtf8), TextOf(b, bUtf8));
}

}  // namespace pathfold
