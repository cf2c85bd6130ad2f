/*
 * Pins the text helpers with raw byte strings whose results are compared byte for byte. The UTF-8
 * cases tie validity to repair: input counts as valid exactly when sanitizing leaves it unchanged.
 * The Unicode cases cover trimming, lowercasing and prefix lengths, where one character may span
 * several bytes or code points.
 */
#include <gtest/gtest.h>

#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook {
namespace {

TEST(Utf8, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // The byte C0 can never start a sequence and AF is then a stray continuation byte, so the
    // overlong pair yields two replacements. E2 82 is a proper beginning of a three-byte sequence
    // and collapses into one.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xE2\x82", fffd},                          // truncated three-byte sequence
        {"\xE2\x82" "A", fffd + "A"},
        {"\xC0\xAF", fffd + fffd},                   // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},        // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // emoji stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8::isValid(c.input), c.input == c.expected) << c.input;
        EXPECT_EQ(utf8::sanitized(c.input), c.expected) << c.input;
        EXPECT_EQ(utf8::ValidText(c.input).view(), c.expected);
    }
}

TEST(Unicode, TrimFormsDifferOnUnicodeSpaceCrLfAndCombiningMarks) {
    struct Case {
        std::string input;
        std::string allWhitespaceTrimmed;
        std::string basicTrimmed;
    };
    const std::vector<Case> cases = {
        {"  a b \n", "a b", "a b"},
        {"\t\r\nx\r\n", "x", "\r\nx\r\n"},                  // CR LF is one character the basic trim keeps
        {"\rx\n", "x", "x"},
        {"\xC2\xA0x\xE2\x80\xA8", "x", "\xC2\xA0x\xE2\x80\xA8"},  // NBSP and LINE SEPARATOR
        {" \xCC\x81x", "\xCC\x81x", " \xCC\x81x"},           // a blank carrying a combining accent
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode::trimWhitespaceAndNewlines(c.input), c.allWhitespaceTrimmed) << c.input;
        EXPECT_EQ(unicode::trimBlanksTabsAndLineFeeds(c.input), c.basicTrimmed) << c.input;
    }
}

TEST(Unicode, LowercasingIsFullAndLocaleIndependent) {
    EXPECT_EQ(unicode::lowercased("MiXeD@Example.COM"), "mixed@example.com");
    EXPECT_EQ(unicode::lowercased("\xC3\x89MILE"), "\xC3\xA9mile");             // É
    EXPECT_EQ(unicode::lowercased("\xC4\xB0"), "i\xCC\x87");                    // İ → i + combining dot
    // Sigma at the end of a word lowercases to CF 82, elsewhere to CF 83, so mapping letters one
    // by one without context would fail here.
    EXPECT_EQ(unicode::lowercased("\xCE\xA3\xCE\x9F\xCE\xA3"), "\xCF\x83\xCE\xBF\xCF\x82");  // final sigma
    EXPECT_EQ(unicode::lowercased("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(Unicode, GraphemePrefixCountsCharactersNotBytes) {
    EXPECT_EQ(unicode::graphemePrefixLength("2024-02-29 x", 10), 10u);
    EXPECT_EQ(unicode::graphemePrefixLength("short", 10), std::nullopt);
    // CR LF counts as one character, so two characters take the three bytes a, CR and LF.
    EXPECT_EQ(unicode::graphemePrefixLength("a\r\nb", 2), 3u);
    EXPECT_EQ(unicode::graphemePrefixLength("e\xCC\x81" "b", 1), 3u);          // e + combining acute
    EXPECT_EQ(unicode::graphemePrefixLength("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 1), 8u);  // thumbs up + skin tone
}

}  // namespace
}  // namespace veilbrook
