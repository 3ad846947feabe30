// The exclusion patterns: a table of patterns and names, how a setting's text is cut
// into patterns, the patterns refused with their reasons, and the common set.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ExcludePatterns.h"

namespace {

ExcludePatterns Read(const std::string& text)
{
    ExcludePatterns patterns;
    std::string reason;
    EXPECT_TRUE(ExcludePatterns::Parse(text, &patterns, &reason)) << text << ": " << reason;
    return patterns;
}

}  // namespace

TEST(ExcludePatterns, ATableOfPatternsAndNames)
{
    struct Case {
        const char* pattern;
        std::string name;
        bool matches;
    };
    const Case cases[] = {
        // Whole names, letter case counting.
        {"Thumbs.db", "Thumbs.db", true},
        {"Thumbs.db", "thumbs.db", false},
        {"Thumbs.db", "Thumbs.db.bak", false},
        {"Thumbs.db", "old Thumbs.db", false},
        // Stars: any run, none at all, a leading dot too.
        {"*.part", "movie.mkv.part", true},
        {"*.part", ".part", true},
        {"*.part", ".hidden.part", true},
        {"*.part", "movie.part.mkv", false},
        {"*.part", "movie.par", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "a-b-b-c", true},
        {"a*b*c", "a-c-b", false},
        {"a**b", "a-x-b", true},
        {"*a*a*a*a*b", std::string(60, 'a'), false},
        {"~$*", "~$Report.docx", true},
        {"~$*", "~Report.docx", false},
        {".~lock.*#", ".~lock.budget.ods#", true},
        {".~lock.*#", ".~lock.budget.ods", false},
        // One character each.
        {"IMG_????.jpg", "IMG_0042.jpg", true},
        {"IMG_????.jpg", "IMG_042.jpg", false},
        {"IMG_????.jpg", "IMG_00042.jpg", false},
        {"?", "\xC3\xA9", true},  // é is one character, two bytes
        {"??", "\xC3\xA9", false},
        {"?", "\xFF", true},       // a byte that is no UTF-8 is one of its own
        {"??", "\xC3", false},     // a UTF-8 character cut short: one lone byte
        {"?", "\xE2\x82", false},  // two lone bytes, not one character
        {"??", "\xE2\x82", true},
        {"?", "\xF0\x9F\x93\xB7", true},  // a camera, four bytes
        {"?", "\xC0\xAF", false},         // an overlong "/" is two lone bytes
        // Sets, ranges, negation, classes.
        {"[abc].txt", "b.txt", true},
        {"[abc].txt", "d.txt", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "ax", true},
        {"[a-c]x", "cx", true},
        {"[a-c]x", "Bx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[^a-c]x", "ax", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"[\xC3\xA0-\xC3\xBF]t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},  // été
        {"[\xC3\xA9]", "\xC3", false},
        {"[[:digit:]][[:digit:]]", "42", true},
        {"[[:digit:]]", "x", false},
        {"[[:upper:][:digit:]]*", "Report", true},
        {"[[:upper:][:digit:]]*", "report", false},
        {"[[:alpha:]]", "\xC3\xA9", false},  // the classes are ASCII's
        {"[[:space:]]*", " leading blank", true},
        {"[[:xdigit:]]", "F", true},
        {"[[:punct:]]", "~", true},
        {"[[:punct:]]", "a", false},
        {"[[:foo]", "[", true},  // no ":]": "[", ":", "f" and "o" are the set's
        {"[[:foo]", "o", true},
        {"[[:foo]", "x", false},
        // A backslash takes the next character as it is.
        {"\\*.txt", "*.txt", true},
        {"\\*.txt", "a.txt", false},
        {"a\\?", "a?", true},
        {"a\\?", "ab", false},
        {"[\\]]", "]", true},
        {"[a\\-z]", "-", true},
        {"[a\\-z]", "b", false},
        // Bytes of a name that is not UTF-8 match the same bytes.
        {"\xFF*", "\xFF\xFE.bin", true},
        {"*\xFE.bin", "\xFF\xFE.bin", true},
        {"\xFE*", "\xFF\xFE.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " name " + c.name);
        ExcludePatterns patterns;
        std::string reason;
        ASSERT_TRUE(ExcludePatterns::Parse(c.pattern, &patterns, &reason)) << reason;
        ASSERT_EQ(patterns.size(), 1u);
        EXPECT_EQ(patterns.Matches(c.name), c.matches);
    }
}

TEST(ExcludePatterns, BlanksAndSemicolonsSeparateThePatternsUnlessQuoted)
{
    const ExcludePatterns patterns = Read("  *.tmp;;Thumbs.db\t; core\\ dump  a\\;b \n");
    EXPECT_EQ(patterns.size(), 4u);
    for (const char* name : {"x.tmp", "Thumbs.db", "core dump", "a;b"})
        EXPECT_TRUE(patterns.Matches(name)) << name;
    for (const char* name : {"core", "dump", "a", "b", ";", "x.tmp;", ""})
        EXPECT_FALSE(patterns.Matches(name)) << name;
    // Nothing, or only separators: no patterns, nothing left out.
    for (const char* text : {"", "   ", " ; ;\t"}) {
        const ExcludePatterns none = Read(text);
        EXPECT_TRUE(none.empty()) << text;
        EXPECT_FALSE(none.Matches("a")) << text;
        EXPECT_FALSE(none.Matches("")) << text;
    }
}

TEST(ExcludePatterns, APatternThatCannotBeUsedIsRefusedWithWhy)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"*.tmp [abc", "The pattern \"[abc\" has a \"[\" that is never closed."},
        {"[", "The pattern \"[\" has a \"[\" that is never closed."},
        {"[!", "The pattern \"[!\" has a \"[\" that is never closed."},
        {"[]", "The pattern \"[]\" has a \"[\" that is never closed."},
        {"[a\\]", "The pattern \"[a\\]\" has a \"[\" that is never closed."},
        {"[a-", "The pattern \"[a-\" has a \"[\" that is never closed."},
        {"[[:alpha:]", "The pattern \"[[:alpha:]\" has a \"[\" that is never closed."},
        {"ok; [z-a].txt", "The pattern \"[z-a].txt\" has a range that runs backwards: z-a."},
        {"[[:letter:]]", "The pattern \"[[:letter:]]\" names a class of characters there is none of: \"letter\"."},
        {"photos/*.jpg",
         "The pattern \"photos/*.jpg\" holds a \"/\": a pattern is matched against one name, never a path."},
        {"a\\", "The pattern \"a\\\" ends with a \"\\\" that quotes nothing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExcludePatterns patterns = Read("kept");
        std::string reason;
        EXPECT_FALSE(ExcludePatterns::Parse(c.text, &patterns, &reason));
        EXPECT_EQ(reason, c.reason);
        // What was there stays.
        EXPECT_EQ(patterns.size(), 1u);
        EXPECT_TRUE(patterns.Matches("kept"));
    }
}

TEST(ExcludePatterns, TheCommonSetLeavesOutThumbnailsPartialDownloadsAndLockFiles)
{
    const ExcludePatterns common = Read(kCommonExcludes);
    EXPECT_EQ(common.size(), 6u);
    for (const char* name :
         {"Thumbs.db", ".DS_Store", "movie.mkv.part", "setup.exe.crdownload", "~$Budget.xlsx", ".~lock.Budget.ods#"})
        EXPECT_TRUE(common.Matches(name)) << name;
    for (const char* name : {"IMG_0001.jpg", "thumbs.db", "Thumbs.db.txt", "DS_Store", "part", "report.partial",
                             "Budget.xlsx", ".~lock.Budget.ods", "lock.ods#", "~Budget.xlsx"})
        EXPECT_FALSE(common.Matches(name)) << name;
}
