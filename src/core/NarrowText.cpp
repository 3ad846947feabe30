#include "core/NarrowText.h"

#include <cstdint>

namespace {

static_assert(sizeof(wchar_t) == 4, "a wxString character holds any code point");

// A byte of a name that is no UTF-8 stands as this character plus the byte. Only
// bytes from 0x80 up ever do, so only these characters stand for a byte; a
// well-formed sequence for one of them is taken byte by byte, or it would come back
// as a single byte.
constexpr std::uint32_t kNameByte = 0x100000;
constexpr std::uint32_t kFirstNameByte = kNameByte + 0x80;
constexpr std::uint32_t kLastNameByte = kNameByte + 0xFF;

// The length of the well-formed UTF-8 sequence at `at` and its code point; 0 when
// the byte there starts none (RFC 3629: no overlong forms, no surrogates, nothing
// past U+10FFFF).
size_t SequenceAt(const unsigned char* at, size_t left, std::uint32_t* code)
{
    const unsigned char lead = at[0];
    size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (length > left)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (at[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
        (value >= kFirstNameByte && value <= kLastNameByte))
        return 0;
    *code = value;
    return length;
}

void AppendUtf8(std::uint32_t code, std::string& out)
{
    // Characters that no name's bytes give (a surrogate, or one past U+10FFFF that
    // another conversion made) are written the way the toolkit writes them, in the
    // longer forms if need be: something comes out, and nothing fails.
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    int extra = code < 0x800 ? 1 : code < 0x10000 ? 2 : code < 0x200000 ? 3 : code < 0x4000000 ? 4 : 5;
    code &= 0x7FFFFFFF;
    static const unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    out += static_cast<char>(kLead[extra] | (code >> (6 * extra)));
    while (extra-- > 0)
        out += static_cast<char>(0x80 | ((code >> (6 * extra)) & 0x3F));
}

}  // namespace

std::string ToNarrow(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const std::uint32_t code = static_cast<std::uint32_t>((*it).GetValue());
        if (code >= kFirstNameByte && code <= kLastNameByte)
            out += static_cast<char>(code - kNameByte);
        else
            AppendUtf8(code, out);
    }
    return out;
}

wxString FromNarrow(const std::string& bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    for (size_t i = 0; i < size;) {
        if (at[i] < 0x80) {
            text += static_cast<wchar_t>(at[i++]);
            continue;
        }
        std::uint32_t code = 0;
        if (const size_t length = SequenceAt(at + i, size - i, &code)) {
            text += static_cast<wchar_t>(code);
            i += length;
        } else {
            text += static_cast<wchar_t>(kNameByte + at[i++]);
        }
    }
    return wxString(text);
}
