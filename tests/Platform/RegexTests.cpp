/*
 * Pins the matching rules of Regex: it searches the whole text unless the pattern is anchored, its
 * character classes follow Unicode, and letter case counts. It also covers patterns that do not
 * compile, moved objects and one const object shared by several threads. Text is passed as a view,
 * so its length ends it and not a NUL byte.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Regex.h"

namespace veilbrook {
namespace {

TEST(Regex, FinalDollarAlsoMatchesBeforeOneFinalLineTerminator) {
    const Regex digits(R"(^\d{3}$)");
    EXPECT_TRUE(digits.matches("123"));
    EXPECT_TRUE(digits.matches("123\n"));
    // CR followed by LF counts as one terminator, while the two line feeds below are two and do
    // not match.
    EXPECT_TRUE(digits.matches("123\r\n"));
    EXPECT_TRUE(digits.matches("123\r"));
    EXPECT_TRUE(digits.matches("123\u0085"));  // NEL
    EXPECT_TRUE(digits.matches("123\u2028"));  // LS
    EXPECT_FALSE(digits.matches("123\n\n"));
    EXPECT_FALSE(digits.matches("123\nx"));
    EXPECT_FALSE(digits.matches("x\n123"));  // "^" is the start of the whole text only
    EXPECT_FALSE(digits.matches("1234"));
}

TEST(Regex, UnicodePropertiesDecideDigitsSpacesAndWordBoundaries) {
    const Regex digit(R"(^\d$)");
    EXPECT_TRUE(digit.matches("7"));
    EXPECT_TRUE(digit.matches("\u0667"));  // Arabic-Indic seven
    EXPECT_FALSE(digit.matches("\u00B2"));  // superscript two is not a decimal digit
    EXPECT_FALSE(digit.matches("x"));

    const Regex space(R"(^a\sb$)");
    EXPECT_TRUE(space.matches("a b"));
    EXPECT_TRUE(space.matches("a\u00A0b"));
    EXPECT_TRUE(space.matches("a\u3000b"));
    EXPECT_FALSE(space.matches("a_b"));

    const Regex word(R"(\bkey\b)");
    EXPECT_TRUE(word.matches("a key here"));
    EXPECT_FALSE(word.matches("monkeys"));
    EXPECT_FALSE(word.matches("\u00E9key"));  // é is a word character
}

TEST(Regex, SearchCoversTheWholeTextAndReportsTheFirstMatch) {
    const Regex regex("b+");
    EXPECT_TRUE(regex.matches("aaabbbccc"));
    const Regex::Range range = regex.firstMatch("aaabbbcccb");
    ASSERT_TRUE(range);
    // Offsets are half-open: the first run of b fills positions 3 to 5, so end is 6, and the later
    // b at 9 is not reported.
    EXPECT_EQ(range.begin, 3U);
    EXPECT_EQ(range.end, 6U);
    EXPECT_FALSE(regex.firstMatch("aaa"));
    EXPECT_FALSE(regex.matches(""));
    // A default view has a null data pointer and must act as empty text, which "^$" matches.
    EXPECT_FALSE(regex.matches(std::string_view{}));
    EXPECT_TRUE(Regex("^$").matches(std::string_view{}));
}

TEST(Regex, EmbeddedNulBytesArePartOfTheText) {
    const Regex regex("a\\x00b");
    // The explicit length is needed, since a view made from the literal alone would stop after
    // "xa".
    EXPECT_TRUE(regex.matches(std::string_view("xa\0bx", 5)));
    EXPECT_FALSE(regex.matches(std::string_view("xa\0cx", 5)));
}

TEST(Regex, MatchingIsCaseSensitiveWithoutOptions) {
    const Regex regex("^AKIA$");
    EXPECT_TRUE(regex.matches("AKIA"));
    EXPECT_FALSE(regex.matches("akia"));
}

TEST(Regex, InvalidPatternThrowsInvalidArgument) {
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
    EXPECT_THROW(Regex("[z-a]"), std::invalid_argument);
}

TEST(Regex, MovedRegexKeepsItsPattern) {
    Regex first("^x+$");
    Regex second(std::move(first));
    EXPECT_TRUE(second.matches("xxx"));
    EXPECT_EQ(second.pattern(), "^x+$");
    Regex third("y");
    // Assignment must replace the pattern "y" that third already holds.
    third = std::move(second);
    EXPECT_TRUE(third.matches("xx"));
    EXPECT_FALSE(third.matches("y"));
}

TEST(Regex, SharedPatternMatchesFromManyThreadsAtOnce) {
    const Regex email(R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}$)");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread gets its own range of numbers, for example 30000 to 31999 for thread
                // 3, so the threads match different texts at the same time.
                const std::string good = "user" + std::to_string(t * 10000 + i) + "@example.com";
                const std::string bad = "user" + std::to_string(i) + " at example";
                // Worker threads only count failures, in an atomic; the total is checked after all
                // have been joined.
                if (!email.matches(good) || email.matches(bad)) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace veilbrook
