#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Texts taken from a request, read back exactly as the client wrote them.

// Percent-decodes a query value; "+" stays "+". A "%" not followed by two hex
// digits throws BadRequest.
std::string PercentDecode(const std::string& text);

// The first value of `name` in a raw query ("a=1&b=2"), percent-decoded; nothing
// when the query has no such parameter.
std::optional<std::string> QueryValue(const std::string& query, const std::string& name);

// A Content-Disposition value taken apart: its type and its parameters in order.
struct Disposition {
    std::string type;
    std::vector<std::pair<std::string, std::string>> params;
    // The value of a parameter (names compare without regard to case), or nullptr.
    const std::string* Find(const std::string& name) const;
};

// Parses "type; name=value; ...", each value a token or a quoted string. Inside
// quotes only \" and \\ are quoted pairs; every other byte stands for itself, so a
// name reads back byte for byte, trailing blanks included. A backslash before any
// other byte, an unclosed quote, text after a closing quote or a repeated
// parameter throws BadRequest: such a value can be read more than one way.
Disposition ParseDisposition(const std::string& value);

// A Content-Length value: decimal digits only (blanks around them aside), no more
// than a signed 64-bit number holds; nothing for anything else ("2x", "-1", "",
// one that overflows).
std::optional<long long> ParseContentLength(const std::string& value);

// The text for a log line: control characters, DEL and backslash as \xHH, so that
// a line is one line and reads back unambiguously.
std::string EscapeForLog(const std::string& text);
