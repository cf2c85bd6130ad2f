// Statements on which a rebuild once read back differently from what was parsed. Each is
// malformed or rare SQL, but a rebuilt statement must never gain or lose a tuple or a value,
// nor change a value it leaves alone.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/SQLInsertParser.h"
#include "ColumnRules.h"
#include "EngineTestSupport.h"

namespace veilbrook {
namespace {

using Dialect = SQLInsertParser::Dialect;

const DeterministicScrubber& scrubber() {
    static const DeterministicScrubber instance("regression-salt");
    return instance;
}

std::string rebuild(const SQLInsertParser::ParsedInsert& parsed, const std::vector<const ColumnRule*>& rules,
                    Dialect dialect) {
    std::string out;
    SQLInsertParser::rebuildInsertLine(parsed, rules, scrubber(), dialect, out);
    return out;
}

std::vector<std::size_t> valueCounts(const SQLInsertParser::ParsedInsert& parsed) {
    std::vector<std::size_t> counts;
    for (const auto& tuple : parsed.tuples) counts.push_back(tuple.valueCount);
    return counts;
}

TEST(SQLInsertParserFuzzFindings, AnAdjacentStringAfterARequotedValueStaysApart) {
    // MySQL reads 'a' 'b' as one string; writing the cast suffix straight after the new closing
    // quote made it 'x''b', a single string with a quote inside.
    const std::string line = "INSERT INTO t VALUES ('a' 'b');\n";
    const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::mysql);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->values.size(), 1u);
    EXPECT_EQ(parsed->values[0].typeCastSuffix, "'b'");

    const ColumnRule rule = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    const std::string rebuilt = rebuild(*parsed, {&rule}, Dialect::mysql);
    EXPECT_EQ(rebuilt, "INSERT INTO t VALUES ('[REDACTED]' 'b');\n");
    const auto again = SQLInsertParser::parseInsertLine(rebuilt, Dialect::mysql);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->values[0].unquotedString(), "[REDACTED]");
}

TEST(SQLInsertParserFuzzFindings, AnEmptyLastValueKeepsItsPlace) {
    for (const auto& [line, expected] : std::vector<std::pair<std::string, std::string>>{
             {"INSERT INTO t VALUES (1,,);", "INSERT INTO t VALUES (1,,);"},
             {"INSERT INTO t VALUES (,);", "INSERT INTO t VALUES (,);"},
             {"INSERT INTO t VALUES (1, ), (2);", "INSERT INTO t VALUES (1),(2);"}}) {
        SCOPED_TRACE(line);
        const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::postgres);
        ASSERT_TRUE(parsed);
        const std::string rebuilt = rebuild(*parsed, {}, Dialect::postgres);
        EXPECT_EQ(rebuilt, expected);
        const auto again = SQLInsertParser::parseInsertLine(rebuilt, Dialect::postgres);
        ASSERT_TRUE(again);
        EXPECT_EQ(valueCounts(*again), valueCounts(*parsed));
    }
}

TEST(SQLInsertParserFuzzFindings, ACommaBeforeTheSuffixIsWrittenBack) {
    // Dropping the comma after the last tuple let a suffix that starts with another comma and
    // a parenthesis join the tuple list on the next read.
    const std::string line = "INSERT INTO t VALUES (1), ,(2, 'x');\n";
    const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::postgres);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->rowCount(), 1u);
    EXPECT_TRUE(parsed->commaBeforeSuffix);
    EXPECT_EQ(parsed->suffix, ",(2, 'x');\n");

    const std::string rebuilt = rebuild(*parsed, {}, Dialect::postgres);
    EXPECT_EQ(rebuilt, "INSERT INTO t VALUES (1),,(2, 'x');\n");
    const auto again = SQLInsertParser::parseInsertLine(rebuilt, Dialect::postgres);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rowCount(), 1u);
}

TEST(SQLInsertParserFuzzFindings, AWellFormedStatementHasNoCommaBeforeItsSuffix) {
    const auto parsed = SQLInsertParser::parseInsertLine("INSERT INTO t VALUES (1),(2) ON CONFLICT DO NOTHING;\n",
                                                         Dialect::postgres);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->commaBeforeSuffix);
    EXPECT_EQ(rebuild(*parsed, {}, Dialect::postgres), "INSERT INTO t VALUES (1),(2)ON CONFLICT DO NOTHING;\n");
}

}  // namespace
}  // namespace veilbrook
