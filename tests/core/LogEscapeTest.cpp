// One event, one line: what a log line shows of a name or a reason that holds
// characters which would break the line or cannot be shown as they are.
#include <string>

#include <gtest/gtest.h>

#include "core/LogFormat.h"
#include "core/NarrowText.h"

namespace {

// A name as the program makes it from the bytes on disk (a byte that is not UTF-8
// becomes a private-use character).
wxString NameFromBytes(const std::string& bytes)
{
    return FromNarrow(bytes);
}

TEST(LogEscape, WhatWouldBreakTheLineOrCannotBeShownIsWrittenEscaped)
{
    struct Case {
        const char* what;
        wxString text;
        std::string shown;  // UTF-8
    };
    const Case cases[] = {
        {"plain, with letters of any language", wxString::FromUTF8("photos/\xC3\xA9t\xC3\xA9 2009.jpg"),
         "photos/\xC3\xA9t\xC3\xA9 2009.jpg"},
        {"line break, return and tab", wxString::FromUTF8("a\nb\rc\td"), "a\\nb\\rc\\td"},
        {"escape and DEL", wxString::FromUTF8("a\x1B[31m\x7F"), "a\\x1B[31m\\x7F"},
        {"a C1 control", wxString::FromUTF8("a\xC2\x85z"), "a\\x85z"},
        {"line and paragraph separators", wxString::FromUTF8("a\xE2\x80\xA8z\xE2\x80\xA9"), "a\\u2028z\\u2029"},
        {"bytes that are not UTF-8", NameFromBytes("bad\xFF\x80name.txt"), "bad\\xFF\\x80name.txt"},
        {"a backslash stays", wxString::FromUTF8("C:\\x41"), "C:\\x41"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeControls(c.text).utf8_string(), c.shown) << c.what;
        EXPECT_EQ(FormatLogLine(LogMsg::FailedFileUpload, "12:00:00", c.text).utf8_string(),
                  "[12:00:00]: Failed File Upload: " + c.shown + "\n")
            << c.what;
        EXPECT_EQ(FormatResultLine("12:00:00", c.text).utf8_string(), "[12:00:00]: " + c.shown + "\n") << c.what;
    }
}

// The conversion keeps such a byte as that one character, so the name still opens.
TEST(LogEscape, AByteThatIsNotUtf8IsOneCharacterThatConvertsBack)
{
    const std::string bytes = "bad\xFFname";
    const wxString name = NameFromBytes(bytes);
    EXPECT_EQ(name.length(), bytes.size());
    EXPECT_EQ(ToNarrow(name), bytes);
}

}  // namespace
