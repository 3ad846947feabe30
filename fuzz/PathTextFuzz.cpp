// Paths as the upload list compares them, and texts as the log lines show them. The
// first byte says whether each of two paths is UTF-8 text or a file name's bytes and
// where the input splits into them. Paths that compare the same must hash the same;
// a hash carried on from an ASCII folder must be the whole path's; an escaped line
// holds no control character, and the trial server's escaping reads back exactly.
#include <cstdlib>
#include <string>

#include <wx/string.h>

#include "RequestText.h"
#include "core/LogFormat.h"
#include "core/PathFold.h"

namespace {

using namespace pathfold;

std::string Unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

void CheckEscaped(const wxString& text)
{
    for (wxUniChar c : EscapeControls(text)) {
        const wxUint32 code = c.GetValue();
        // U+100080 to U+1000FF stand for the bytes of a name that are not UTF-8 and are
        // shown as those bytes; the rest of that private-use plane is text like any.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
            (code >= 0x100080 && code <= 0x1000FF))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool aUtf8 = data[0] & 1;
    const bool bUtf8 = data[0] & 2;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = rest.empty() ? 0 : (data[0] >> 2) % (rest.size() + 1);
    const std::string a = rest.substr(0, split);
    const std::string b = rest.substr(split);

    if (!SamePath(a, aUtf8, a, aUtf8))
        std::abort();
    if (SamePath(a, aUtf8, b, bUtf8) != SamePath(b, bUtf8, a, aUtf8))
        std::abort();
    if (SamePath(a, aUtf8, b, bUtf8) && HashBytes(a, aUtf8) != HashBytes(b, bUtf8))
        std::abort();
    if (IsAscii(a.data(), a.size()) && IsAscii(b.data(), b.size()) &&
        HashAscii(HashBytes(a, aUtf8), b.data(), b.size()) != HashBytes(a + b, aUtf8))
        std::abort();

    CheckEscaped(TextOf(rest, aUtf8));
    const std::string escaped = EscapeForLog(rest);
    for (unsigned char c : escaped)
        if (c < 0x20 || c == 0x7f)
            std::abort();
    if (Unescaped(escaped) != rest)
        std::abort();
    return 0;
}
