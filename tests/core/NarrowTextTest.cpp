// A file name's bytes and its text, one for the other: whatever the bytes, the text
// names the same file, and what the list and the log show of it is one line of text
// that any display can draw.
#include <string>

#include <gtest/gtest.h>

#include "core/LogFormat.h"
#include "core/NarrowText.h"

namespace {

std::string Hex(const std::string& bytes)
{
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    return out;
}

TEST(NarrowText, AnyBytesComeBackAsTheyWereAndAreShownAsOneLine)
{
    const struct {
        const char* what;
        std::string bytes;
        std::string shown;  // UTF-8, as the list and the log draw it
    } cases[] = {
        {"plain ASCII", "/home/ann/a b.txt", "/home/ann/a b.txt"},
        {"letters of any language", "/d/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7",
         "/d/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        // A lead byte of seven: the toolkit's own conversion made a character of it
        // that does not exist, and other bytes of that.
        {"a lead byte 0xFE and six following", "/d/\xFE\xB3\xB3\xB3\xB3\xB3\xBB",
         "/d/\\xFE\\xB3\\xB3\\xB3\\xB3\\xB3\\xBB"},
        {"a lead byte 0xFD", "\xFD\xBF\xBF\xBF\xBF\xBF", "\\xFD\\xBF\\xBF\\xBF\\xBF\\xBF"},
        {"a lead byte past U+10FFFF", "\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
        {"a sequence past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"overlong forms", "\xC0\x80/\xE0\x80\xAF/\xF0\x80\x80\xAF", "\\xC0\\x80/\\xE0\\x80\\xAF/\\xF0\\x80\\x80\\xAF"},
        {"an encoded surrogate", "a\xED\xA0\x80z", "a\\xED\\xA0\\x80z"},
        {"a sequence cut short, then more", "\xE2\x82/x\xC3", "\\xE2\\x82/x\\xC3"},
        {"a lone following byte", "bad\xFF\x80name", "bad\\xFF\\x80name"},
        // Well-formed, but the very characters that stand for single bytes.
        {"the characters that stand for bytes", "\xF4\x80\x82\x80\xF4\x80\x83\xBF",
         "\\xF4\\x80\\x82\\x80\\xF4\\x80\\x83\\xBF"},
        {"a control character", "a\nb\x01", "a\\nb\\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString text = FromNarrow(c.bytes);
        EXPECT_EQ(Hex(ToNarrow(text)), Hex(c.bytes));
        EXPECT_EQ(EscapeControls(text).utf8_string(), c.shown);
        // A text any display can take: no character that does not exist.
        for (wxUniChar ch : EscapeControls(text))
            EXPECT_LE(ch.GetValue(), 0x10FFFFu);
    }
}

// Well-formed names read as the UTF-8 they are; text typed in goes out as UTF-8.
TEST(NarrowText, TextIsUtf8BothWays)
{
    const wxString typed = wxString::FromUTF8("/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.txt");
    EXPECT_EQ(FromNarrow(typed.utf8_string()), typed);
    EXPECT_EQ(ToNarrow(typed), typed.utf8_string());
    // What no name's bytes give still goes somewhere, and nothing fails.
    const wxString odd = wxString(wxUniChar(0xDC80)) + wxString(wxUniChar(0x7FFFFFFF));
    EXPECT_FALSE(ToNarrow(odd).empty());
    EXPECT_EQ(EscapeControls(odd), "\\uDC80\\U7FFFFFFF");
}

}  // namespace
