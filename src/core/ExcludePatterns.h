#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Names that never go: shell patterns on the name of a file or folder ("[Transfer]
// Exclude"). A walk leaves out a file whose name matches and does not go into a
// folder whose name matches; a path the user names one by one is never held against
// them.

// Thumbnails, partial downloads and editors' lock files, offered with one click.
inline constexpr char kCommonExcludes[] = "Thumbs.db .DS_Store *.part *.crdownload ~$* .~lock.*#";

// The patterns of one setting, read once and matched against many names.
//
// A pattern is matched against the whole name, letter case counting, as fnmatch does
// without flags: `*` any run of characters (a leading dot included), `?` one
// character, `[...]` one character of a set (`[!...]` or `[^...]` one not in it), with
// ranges (`a-z`) and the classes `[:alpha:]`, `[:digit:]`, `[:space:]` and the rest of
// the C library's twelve, which take ASCII characters only; a backslash takes the next
// character as it is. A name is read as UTF-8, one character being one code point; a
// byte that is not part of a UTF-8 character is a character of its own, matched by
// `?`, `*` or that same byte. Unlike fnmatch, what a pattern matches does not depend
// on the locale the program runs in.
class ExcludePatterns {
public:
    // Reads `text` (UTF-8): patterns separated by blanks or semicolons; a blank or a
    // semicolon after a backslash is part of its pattern. False when a pattern cannot
    // be used, with *reason saying which and why (one sentence, UTF-8); `out` is then
    // left as it was.
    static bool Parse(const std::string& text, ExcludePatterns* out, std::string* reason);

    // Whether `name` (the bytes of one file's or folder's name, no "/") matches one of
    // the patterns.
    bool Matches(const std::string& name) const;

    bool empty() const { return m_patterns.empty(); }
    size_t size() const { return m_patterns.size(); }

private:
    // One character of a name or a pattern: a code point, or a lone byte as kLoneByte | byte.
    using Unit = std::uint32_t;

    struct Token {
        enum Kind : std::uint8_t { Literal, Any, Star, Set } kind;
        bool negated = false;   // a Set's
        Unit unit = 0;          // a Literal's
        std::uint32_t set = 0;  // a Set's: the first of its ranges in m_ranges
        std::uint32_t ranges = 0;
    };
    // A range of a set (first..last), or a class (first = kClass | which).
    struct Range {
        Unit first;
        Unit last;
    };
    using Pattern = std::vector<Token>;

    static bool ParseOne(const std::string& text, ExcludePatterns* into, std::string* reason);
    bool InSet(const Token& set, Unit unit) const;
    bool MatchOne(const Pattern& pattern, const Unit* name, size_t length) const;

    std::vector<Pattern> m_patterns;
    std::vector<Range> m_ranges;
};
