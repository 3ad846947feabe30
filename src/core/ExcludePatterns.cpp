#include "core/ExcludePatterns.h"

#include <utility>

#include <wx/intl.h>
#include <wx/string.h>

namespace {

// Lone bytes and classes sit above every code point, apart from each other.
constexpr std::uint32_t kLoneByte = 0x80000000u;
constexpr std::uint32_t kClass = 0x40000000u;

bool Between(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// The character at `at` of `text`, and how many bytes it takes: a UTF-8 sequence as
// its code point (overlong forms, surrogates and what lies past U+10FFFF are not
// characters), any other byte as a lone byte.
size_t Decode(const std::string& text, size_t at, std::uint32_t* unit)
{
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
    const unsigned char lead = byte(0);
    *unit = kLoneByte | lead;
    if (lead < 0x80) {
        *unit = lead;
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // what the second byte may be
    if (Between(lead, 0xC2, 0xDF))
        length = 2;
    else if (Between(lead, 0xE0, 0xEF)) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (Between(lead, 0xF0, 0xF4)) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    if (!Between(byte(1), low, high))
        return 1;
    for (size_t i = 2; i < length; ++i)
        if (!Between(byte(i), 0x80, 0xBF))
            return 1;
    std::uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code = (code << 6) | (byte(i) & 0x3F);
    *unit = code;
    return length;
}

// The C library's classes, for ASCII characters, whatever the locale.
const char* const kClasses[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                "lower", "print", "punct", "space", "upper", "xdigit"};

bool InClass(std::uint32_t which, std::uint32_t unit)
{
    if (unit >= 0x80)
        return false;
    const char c = static_cast<char>(unit);
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    const bool graph = c > ' ' && c < 0x7F;
    switch (which) {
    case 0: return lower || upper || digit;
    case 1: return lower || upper;
    case 2: return c == ' ' || c == '\t';
    case 3: return c < ' ' || c == 0x7F;
    case 4: return digit;
    case 5: return graph;
    case 6: return lower;
    case 7: return graph || c == ' ';
    case 8: return graph && !lower && !upper && !digit;
    case 9: return c == ' ' || (c >= '\t' && c <= '\r');
    case 10: return upper;
    case 11: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return false;
    }
}

bool IsSeparator(char c)
{
    return c == ';' || c == ' ' || (c >= '\t' && c <= '\r');
}

// Why a pattern cannot be used, one sentence in the user's language (UTF-8): `format`
// names the pattern with its first %s and what is wrong with it with a second one.
std::string Why(const wxString& format, const std::string& pattern, const std::string& what = std::string())
{
    return wxString::Format(format, wxString::FromUTF8(pattern), wxString::FromUTF8(what)).utf8_string();
}

}  // namespace

bool ExcludePatterns::Parse(const std::string& text, ExcludePatterns* out, std::string* reason)
{
    ExcludePatterns read;
    std::string pattern;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || IsSeparator(text[i])) {
            if (!pattern.empty() && !ParseOne(pattern, &read, reason))
                return false;
            pattern.clear();
            continue;
        }
        pattern += text[i];
        // What a backslash quotes stays in its pattern, a separator too.
        if (text[i] == '\\' && i + 1 < text.size())
            pattern += text[++i];
    }
    *out = std::move(read);
    return true;
}

bool ExcludePatterns::ParseOne(const std::string& text, ExcludePatterns* into, std::string* reason)
{
    Pattern pattern;
    // The character at `at`, a backslash taking the next as it is; false at the end.
    const auto character = [&](size_t* at, Unit* unit) {
        if (*at < text.size() && text[*at] == '\\')
            ++*at;
        if (*at >= text.size())
            return false;
        *at += Decode(text, *at, unit);
        return true;
    };
    for (size_t i = 0; i < text.size();) {
        Token token{Token::Literal};
        const char c = text[i];
        if (c == '/') {
            *reason =
                Why(_("The pattern \"%s\" holds a \"/\": a pattern is matched against one name, never a path."), text);
            return false;
        }
        if (c == '*' || c == '?') {
            ++i;
            token.kind = c == '*' ? Token::Star : Token::Any;
            if (token.kind == Token::Star && !pattern.empty() && pattern.back().kind == Token::Star)
                continue;
        } else if (c == '[') {
            size_t at = i + 1;
            token.kind = Token::Set;
            token.set = static_cast<std::uint32_t>(into->m_ranges.size());
            if (at < text.size() && (text[at] == '!' || text[at] == '^')) {
                token.negated = true;
                ++at;
            }
            // A "]" first in the set is one of its characters.
            for (bool first = true;; first = false) {
                if (at >= text.size()) {
                    *reason = Why(_("The pattern \"%s\" has a \"[\" that is never closed."), text);
                    return false;
                }
                if (text[at] == ']' && !first) {
                    ++at;
                    break;
                }
                if (text.compare(at, 2, "[:") == 0) {
                    const size_t end = text.find(":]", at + 2);
                    if (end != std::string::npos) {
                        const std::string name = text.substr(at + 2, end - at - 2);
                        std::uint32_t which = 0;
                        while (which < sizeof kClasses / sizeof kClasses[0] && name != kClasses[which])
                            ++which;
                        if (which == sizeof kClasses / sizeof kClasses[0]) {
                            *reason = Why(_("The pattern \"%s\" names a class of characters there is none of: \"%s\"."),
                                          text, name);
                            return false;
                        }
                        into->m_ranges.push_back(Range{kClass | which, 0});
                        at = end + 2;
                        continue;
                    }
                }
                Range range{};
                const size_t rangeStart = at;
                if (!character(&at, &range.first)) {
                    *reason = Why(_("The pattern \"%s\" has a \"[\" that is never closed."), text);
                    return false;
                }
                range.last = range.first;
                if (at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']') {
                    ++at;
                    if (!character(&at, &range.last)) {
                        *reason = Why(_("The pattern \"%s\" has a \"[\" that is never closed."), text);
                        return false;
                    }
                    if (range.last < range.first) {
                        *reason = Why(_("The pattern \"%s\" has a range that runs backwards: %s."), text,
                                      text.substr(rangeStart, at - rangeStart));
                        return false;
                    }
                }
                into->m_ranges.push_back(range);
            }
            token.ranges = static_cast<std::uint32_t>(into->m_ranges.size()) - token.set;
            i = at;
        } else {
            if (c == '\\' && i + 1 == text.size()) {
                *reason = Why(_("The pattern \"%s\" ends with a \"\\\" that quotes nothing."), text);
                return false;
            }
            character(&i, &token.unit);
        }
        pattern.push_back(token);
    }
    into->m_patterns.push_back(std::move(pattern));
    return true;
}

bool ExcludePatterns::InSet(const Token& set, Unit unit) const
{
    bool in = false;
    for (std::uint32_t r = set.set; r < set.set + set.ranges && !in; ++r) {
        const Range& range = m_ranges[r];
        in = (range.first & kClass) ? InClass(range.first & ~kClass, unit) : unit >= range.first && unit <= range.last;
    }
    return in != set.negated;
}

bool ExcludePatterns::MatchOne(const Pattern& pattern, const Unit* name, size_t length) const
{
    // The classic walk with one place to come back to: the last star met, and the
    // character of the name it takes up to. Characters are single, so a later star
    // only ever needs the one before it given up.
    size_t t = 0, i = 0;
    size_t starToken = pattern.size() + 1, starName = 0;
    while (i < length) {
        if (t < pattern.size()) {
            const Token& token = pattern[t];
            if (token.kind == Token::Star) {
                starToken = ++t;
                starName = i;
                continue;
            }
            const bool step = token.kind == Token::Any || (token.kind == Token::Literal && token.unit == name[i]) ||
                              (token.kind == Token::Set && InSet(token, name[i]));
            if (step) {
                ++t;
                ++i;
                continue;
            }
        }
        if (starToken > pattern.size())
            return false;
        t = starToken;
        i = ++starName;
    }
    while (t < pattern.size() && pattern[t].kind == Token::Star)
        ++t;
    return t == pattern.size();
}

bool ExcludePatterns::Matches(const std::string& name) const
{
    if (m_patterns.empty())
        return false;
    // A name on disk has at most 255 bytes; a longer one is read into the heap.
    Unit shortName[256];
    std::vector<Unit> longName;
    Unit* units = shortName;
    if (name.size() > sizeof shortName / sizeof shortName[0]) {
        longName.resize(name.size());
        units = longName.data();
    }
    size_t length = 0;
    for (size_t at = 0; at < name.size(); ++length)
        at += Decode(name, at, &units[length]);
    for (const Pattern& pattern : m_patterns)
        if (MatchOne(pattern, units, length))
            return true;
    return false;
}
