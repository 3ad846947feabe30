/*
 * Turns raw request text into values the server can judge, and request text into something fit for
 * a log line. ParseDisposition drives the small scanners above it, which share one cursor, `at`,
 * passed by reference: each leaves it on the first character it did not consume, so the order of
 * calls is the grammar. Percent-decoding and Content-Disposition refuse bad input by throwing
 * BadRequest, while ParseContentLength returns nothing and leaves the decision to its caller.
 */
#include "RequestText.h"

#include <limits>
#include <sstream>

#include <Poco/String.h>

#include "RequestErrors.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

void SkipBlanks(const std::string& text, std::size_t& at)
{
    while (at < text.size() && IsBlank(text[at]))
        ++at;
}

// A token runs up to a separator of the header's grammar.
std::string Token(const std::string& text, std::size_t& at)
{
    const std::size_t start = at;
    while (at < text.size() && text[at] != ';' && text[at] != '=' && text[at] != '"' && !IsBlank(text[at]))
        ++at;
    return text.substr(start, at - start);
}

// Expects `at` on the opening quote and leaves it just past the closing one.
std::string QuotedString(const std::string& text, std::size_t& at)
{
    std::string value;
    ++at;  // the opening quote
    for (;;) {
        if (at >= text.size())
            throw BadRequest("unclosed quoted string in Content-Disposition");
        const char c = text[at++];
        if (c == '"')
            return value;
        if (c == '\\') {
            if (at >= text.size() || (text[at] != '"' && text[at] != '\\'))
                throw BadRequest("backslash before neither a quote nor a backslash in Content-Disposition");
            value += text[at++];
        } else {
            value += c;
        }
    }
}

}  // namespace

std::string PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The bounds tests make a cut-off escape such as "%4" at the end count as a bad digit
        // instead of reading past the text.
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw BadRequest("bad percent-encoding in the query");
        // "%41" gives 4 * 16 + 1 = 65, "A". The output is not scanned again, so "%2541" yields
        // "%41".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::string> QueryValue(const std::string& query, const std::string& name)
{
    // Splitting comes before decoding, so a "%26" inside a value cannot end its pair. Names are
    // compared undecoded.
    std::istringstream pairs(query);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) != name)
            continue;
        // A bare "a" without "=" yields an empty string, not nullopt: the parameter is there.
        return PercentDecode(eq == std::string::npos ? "" : pair.substr(eq + 1));
    }
    return std::nullopt;
}

// The pointer leads into `params` and lasts only until that vector changes.
const std::string* Disposition::Find(const std::string& name) const
{
    for (const auto& param : params)
        if (Poco::icompare(param.first, name) == 0)
            return &param.second;
    return nullptr;
}

Disposition ParseDisposition(const std::string& value)
{
    Disposition result;
    std::size_t at = 0;
    SkipBlanks(value, at);
    result.type = Token(value, at);
    if (result.type.empty())
        throw BadRequest("Content-Disposition without a type");
    SkipBlanks(value, at);
    while (at < value.size()) {
        // Also catches text after a value: in `name="a"b` the cursor stops on "b" and the header
        // is refused.
        if (value[at] != ';')
            throw BadRequest("malformed Content-Disposition");
        ++at;
        SkipBlanks(value, at);
        if (at == value.size())
            break;  // a trailing ";"
        const std::string name = Token(value, at);
        SkipBlanks(value, at);
        if (name.empty() || at == value.size() || value[at] != '=')
            throw BadRequest("malformed Content-Disposition parameter");
        ++at;
        SkipBlanks(value, at);
        const bool quoted = at < value.size() && value[at] == '"';
        const std::string parameter = quoted ? QuotedString(value, at) : Token(value, at);
        // Must come before the insertion, or the parameter would find itself. "Name" after "name"
        // counts as a repeat.
        if (result.Find(name))
            throw BadRequest("repeated Content-Disposition parameter " + name);
        result.params.emplace_back(name, parameter);
        SkipBlanks(value, at);
    }
    return result;
}

std::string EscapeForLog(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up are not taken for negative control characters; they
    // pass unchanged.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<long long> ParseContentLength(const std::string& value)
{
    std::size_t at = 0;
    SkipBlanks(value, at);
    std::size_t end = value.size();
    while (end > at && IsBlank(value[end - 1]))
        --end;
    if (at == end)
        return std::nullopt;
    long long length = 0;
    constexpr long long kMost = std::numeric_limits<long long>::max();
    for (; at < end; ++at) {
        const char c = value[at];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. With 922337203685477580 read
        // so far, a 7 just reaches the maximum and an 8 is refused.
        if (length > (kMost - digit) / 10)
            return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}
