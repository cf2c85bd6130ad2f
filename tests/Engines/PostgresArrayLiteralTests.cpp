/*
 * Feeds PostgreSQL array literals such as {a,NULL} to `rewriteElements`, which hands each decoded
 * element to a callback and puts the result back in place, and then checks
 * `DeterministicScrubber::scrub` on array columns. Text that is not a complete array literal gives
 * no result, so a caller can tell it from a rewritten one.
 */
#include "Engines/PostgresArrayLiteral.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engines/DeterministicScrubber.h"

namespace veilbrook {
namespace {

// Shows what each element decoded to: "<value>".
std::string bracketed(std::string_view element) { return "<" + std::string(element) + ">"; }

// Unquoted NULL in any case is a null and skips the callback, while "NULL" in quotes is text.
// Quoted elements stay quoted, and braces, spaces and bounds are kept.
TEST(PostgresArrayLiteral, RewritesEachElementAndKeepsTheLiteral) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"{a@x.org,b@y.org}", "{<a@x.org>,<b@y.org>}"},
        {"{}", "{}"},
        {"{NULL,null,\"NULL\"}", "{NULL,null,\"<NULL>\"}"},
        {"{\"a b\",\"q\\\"uote\",\"back\\\\slash\"}", "{\"<a b>\",\"<q\\\"uote>\",\"<back\\\\slash>\"}"},
        {"{{a,b},{c,NULL}}", "{{<a>,<b>},{<c>,NULL}}"},
        {"{ a , b }", "{ <a> , <b> }"},
        {"[1:2]={x,y}", "[1:2]={<x>,<y>}"},
        {"{needs\\,escape}", "{\"<needs,escape>\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::optional<std::string> rewritten = PostgresArrayLiteral::rewriteElements(c.input, bracketed);
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(*rewritten, c.expected);
    }
}

TEST(PostgresArrayLiteral, QuotesAReplacementThatNeedsIt) {
    const auto spaced = [](std::string_view) { return std::string("two words"); };
    EXPECT_EQ(PostgresArrayLiteral::rewriteElements("{a,b}", spaced), "{\"two words\",\"two words\"}");
    const auto empty = [](std::string_view) { return std::string(); };
    // An empty replacement has to be quoted, since {} would read as an array without elements.
    EXPECT_EQ(PostgresArrayLiteral::rewriteElements("{a}", empty), "{\"\"}");
}

TEST(PostgresArrayLiteral, RefusesWhatIsNoArrayLiteral) {
    for (const char* text : {"", "plain", "{a", "{a,}", "{,a}", "{\"a}", "{a}b", "{a\"b}", "[1:2]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(PostgresArrayLiteral::rewriteElements(text, bracketed));
    }
}

TEST(PostgresArrayLiteral, ScrubberFakesEachElementOfAnArrayColumn) {
    const DeterministicScrubber scrubber("array-salt");
    ColumnRule rule;
    rule.columnName = "emails";
    rule.strategy = ScrubStrategy::deterministicEmail;
    rule.isEnabled = true;
    rule.declaredType = "text[]";
    const std::optional<std::string> scrubbed = scrubber.scrub("{alice@corp.example,NULL,\"bob@corp.example\"}", rule);
    ASSERT_TRUE(scrubbed);
    EXPECT_EQ(*scrubbed, "{" + scrubber.fakeEmail("alice@corp.example") + ",NULL,\"" +
                             scrubber.fakeEmail("bob@corp.example") + "\"}");

    // Without the [] in the declared type the braces are plain characters, and the whole text is
    // faked as one value.
    rule.declaredType = "text";
    EXPECT_EQ(scrubber.scrub("{alice@corp.example}", rule), scrubber.fakeEmail("{alice@corp.example}"));
}

}  // namespace
}  // namespace veilbrook
