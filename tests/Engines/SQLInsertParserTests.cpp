/*
 * Checks how INSERT and REPLACE text is split into prefix, rows of values and suffix, and how it
 * is written back with scrubbing rules applied. Most tests parse a literal statement, inspect the
 * ParsedInsert, then pass it through the rebuild helper and compare the exact bytes and counts.
 * The helpers share one scrubber with a fixed salt, so a fake value computed in a test equals the
 * one the rebuild writes. Other tests hold the shortcuts (target reading with a reach, tuple
 * counting, slice-wise rewriting, reused results) to the outcome of a plain full parse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/SQLInsertParser.h"
#include "ColumnRules.h"

namespace veilbrook {
namespace {

using Dialect = SQLInsertParser::Dialect;
using ParsedInsert = SQLInsertParser::ParsedInsert;

// The function-local static is built on first use and then shared, so a fakeEmail or shiftDate
// call made by a test uses the same salt as the rebuild it is compared with. A second scrubber
// with another salt would break those comparisons.
const DeterministicScrubber& testScrubber() {
    static const DeterministicScrubber scrubber("parser-test-salt");
    return scrubber;
}

// Bundles the two results of a rebuild, because rebuildInsertLine returns the counts but delivers
// the text through an output parameter.
struct Rebuilt {
    std::string text;
    SQLInsertParser::RebuildCounts counts;
};

// Rules are matched to values by position: rules[0] goes with the first value of a row, and so on.
// A null pointer, or a list shorter than the row, leaves the value as it was written, so an empty
// list rebuilds without scrubbing.
Rebuilt rebuild(const ParsedInsert& parsed, const std::vector<const ColumnRule*>& rules, Dialect dialect) {
    Rebuilt rebuilt;
    // The call appends to its output, so the text has to start out empty here for the result to be
    // the statement alone.
    rebuilt.counts = SQLInsertParser::rebuildInsertLine(parsed, rules, testScrubber(), dialect, rebuilt.text);
    return rebuilt;
}

// Parses a one-value line and returns that value's rebuilt text under `rule`.
std::string rebuildSingleValue(std::string_view valueSQL, const ColumnRule& rule, Dialect dialect) {
    // The value is the sole one in a single tuple, so the rebuild adds no separators around it and
    // its text can be cut out by length alone.
    const std::string line = "INSERT INTO t VALUES (" + std::string(valueSQL) + ");";
    const auto parsed = SQLInsertParser::parseInsertLine(line, dialect);
    // The marker text matches no expected value, so a failed parse shows up as an ordinary
    // mismatch in the caller instead of a dereference of an empty optional.
    if (!parsed) return "<no parse>";
    const std::string text = rebuild(*parsed, {&rule}, dialect).text;
    const std::string head = "INSERT INTO t VALUES (";
    // Cuts off the 22 characters of the head and the closing ");". For the value 42 the rebuilt
    // line has 26 characters, so 26 - 22 - 2 = 2 are kept. This relies on the prefix being copied
    // unchanged.
    return text.substr(head.size(), text.size() - head.size() - 2);
}

// MARK: Statement shape

TEST(SQLInsertParserTests, SplitsALineWithCRLFIntoItsParts) {
    // The blanks after the commas are deliberate: they belong to neither the values nor the
    // suffix, so the rebuild below is expected to drop them.
    const std::string line = "INSERT INTO t (a, b) VALUES (1, 'x'), (2, NULL);\r\n";
    const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::postgres);
    ASSERT_TRUE(parsed);
    // The prefix runs up to the first tuple's opening parenthesis and includes the blank before
    // it, which lets a rebuild copy the header verbatim.
    EXPECT_EQ(parsed->prefix, "INSERT INTO t (a, b) VALUES ");
    EXPECT_EQ(parsed->table, "t");
    EXPECT_EQ(parsed->columns, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(parsed->rowCount(), 2u);
    EXPECT_EQ(parsed->row(0)[0].rawSQL, "1");
    EXPECT_EQ(parsed->row(0)[1].unquotedString(), "x");
    EXPECT_TRUE(parsed->row(1)[1].isNull);
    // The line ending is part of the suffix, so CRLF survives a rebuild without special handling.
    EXPECT_EQ(parsed->suffix, ";\r\n");
    EXPECT_FALSE(parsed->isTupleListOpen);

    const Rebuilt rebuilt = rebuild(*parsed, {}, Dialect::postgres);
    // The tuples come out in compact form: "(1, 'x'), (2, NULL)" turns into "(1,'x'),(2,NULL)",
    // while header and suffix keep their bytes.
    EXPECT_EQ(rebuilt.text, "INSERT INTO t (a, b) VALUES (1,'x'),(2,NULL);\r\n");
    // The counts are rows first, then changed values: two rows were written and, with no rules, no
    // value changed.
    EXPECT_EQ(rebuilt.counts, (SQLInsertParser::RebuildCounts{2, 0}));
}

// One header and its expected reading. The fields after parses matter only when it is true. An
// absent columns value means the statement has no column list, which is different from a list
// holding an empty name.
struct HeaderCase {
    std::string line;
    bool parses;
    std::string table;
    std::optional<std::vector<std::string>> columns;
    std::string prefix;
};

TEST(SQLInsertParserTests, RecognisesTheStatementHeader) {
    // Keyword lookalikes inside quoted names must not end the header, as in `a values b`. In
    // column lists an item with nothing in it is dropped but a blank one becomes an empty name:
    // (a,,b, ,c) gives a, b, "", c. Hence () and (,) yield no names and fail to parse, while ( )
    // yields one empty name and parses. The last row shows that Unicode spaces around names are
    // trimmed but stay in the prefix.
    const std::vector<HeaderCase> cases{
        {"INSERT INTO t(a)VALUES(1);", true, "t", std::vector<std::string>{"a"}, "INSERT INTO t(a)VALUES"},
        {"insert into t values (1);\n", true, "t", std::nullopt, "insert into t values "},
        {" \tINSERT INTO t VALUES (1);\n", true, "t", std::nullopt, " \tINSERT INTO t VALUES "},
        {"INSERT  INTO t VALUES (1);", true, "t", std::nullopt, "INSERT  INTO t VALUES "},
        {"INSERT\tINTO t VALUES (1);", true, "t", std::nullopt, "INSERT\tINTO t VALUES "},
        {"REPLACE INTO `t` VALUES (1);", true, "t", std::nullopt, "REPLACE INTO `t` VALUES "},
        {"INSERT IGNORE INTO t VALUES (1);", true, "t", std::nullopt, "INSERT IGNORE INTO t VALUES "},
        {"insert low_priority ignore t values (1);", true, "t", std::nullopt, "insert low_priority ignore t values "},
        {"INSERT INTO intolerance VALUES (1);", true, "intolerance", std::nullopt, "INSERT INTO intolerance VALUES "},
        {"INSERTS INTO t VALUES (1);", false, "", std::nullopt, ""},
        {"INSERT INTO t VALUE (1);", true, "t", std::nullopt, "INSERT INTO t VALUE "},
        {"INSERT INTO t VALUE;", false, "", std::nullopt, ""},
        {"INSERT INTO value VALUE (1);", true, "value", std::nullopt, "INSERT INTO value VALUE "},
        {"LOAD DATA INFILE 'x' INTO TABLE t VALUES (1);", false, "", std::nullopt, ""},
        {"INSERT INTO t VALUES\n", false, "", std::nullopt, ""},
        {"INSERT INTO t VALUES ;\n", false, "", std::nullopt, ""},
        {"INSERT INTO t SELECT ' VALUES (1)';", false, "", std::nullopt, ""},
        {"UPDATE t SET a = 1;", false, "", std::nullopt, ""},
        {"INSERT INTO `a values b` VALUES (1);", true, "a values b", std::nullopt, "INSERT INTO `a values b` VALUES "},
        {"INSERT INTO \"a values b\" VALUES (1);", true, "a values b", std::nullopt, "INSERT INTO \"a values b\" VALUES "},
        {"INSERT INTO `t` (`values`, \"VALUES\") VALUES (1, 2);", true, "t",
         std::vector<std::string>{"values", "VALUES"}, "INSERT INTO `t` (`values`, \"VALUES\") VALUES "},
        {"INSERT INTO \"public\".\"users\" (id) VALUES (1);", true, "public.users", std::vector<std::string>{"id"},
         "INSERT INTO \"public\".\"users\" (id) VALUES "},
        {"INSERT INTO t (a,,b, ,c) VALUES (1);", true, "t", std::vector<std::string>{"a", "b", "", "c"},
         "INSERT INTO t (a,,b, ,c) VALUES "},
        {"INSERT INTO t () VALUES (1);", false, "", std::nullopt, ""},
        {"INSERT INTO t (,) VALUES (1);", false, "", std::nullopt, ""},
        {"INSERT INTO t ( ) VALUES (1);", true, "t", std::vector<std::string>{""}, "INSERT INTO t ( ) VALUES "},
        {"INSERT INTO `` VALUES (1);", false, "", std::nullopt, ""},
        {"INSERT INTO \u00A0t\u00A0 (\u00A0`a`\u2003,\tb\n) VALUES (1);", true, "t",
         std::vector<std::string>{"a", "b"}, "INSERT INTO \u00A0t\u00A0 (\u00A0`a`\u2003,\tb\n) VALUES "},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The whole table is read as MySQL, including the rows with double-quoted names, so those
        // must be accepted as identifiers in this dialect too.
        const auto parsed = SQLInsertParser::parseInsertLine(c.line, Dialect::mysql);
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed) continue;
        EXPECT_EQ(parsed->table, c.table);
        EXPECT_EQ(parsed->columns, c.columns);
        EXPECT_EQ(parsed->prefix, c.prefix);
    }
}

// A reader takes the reading of a statement start for every line that shares its reach: any
// text cut anywhere past the reach and continued otherwise must read the same.
TEST(SQLInsertParserTests, TargetReadingHoldsForEveryTextSharingItsReach) {
    // The bounded flag says whether the reading is expected to report a nonzero reach. A reach of
    // zero makes no promise about other continuations, so those rows skip the cutting loop further
    // down.
    const struct {
        std::string_view statement;
        bool isStart;
        std::string_view table;  // empty: no name
        bool bounded;
    } cases[] = {
        {"INSERT INTO public.customers (id, email) VALUES (1, 'a');\n", true, "public.customers", true},
        {"INSERT INTO public.c VALUES (1, 'a');\n", true, "public.c", true},
        {"INSERT INTO \"public\".\"Cust omers\" VALUES (1);\n", true, "public.Cust omers", true},
        {"\xEF\xBB\xBFinsert into t values (1, 2, 3, 4, 5);\n", true, "t", true},
        {"INSERT IGNOR VALUES (1, 2, 3, 4, 5);\n", true, "IGNOR", true},
        {"INSERT HIGH_PRIORIT VALUES (1, 2, 3, 4, 5);\n", true, "HIGH_PRIORIT", true},
        {"REPLACE DELAYED INTO t VALUES (1, 2, 3);\n", true, "t", true},
        {"INSERT INTO (a) VALUES (1, 2, 3, 4, 5);\n", true, "", true},
        {"INSERT INTO t VALUES (1);", true, "t", false},
        {"INSERT INTO \"unclosed VALUES (1, 2, 3, 4, 5);\n", true, "unclosed VALUES (1, 2, 3, 4, 5);", false},
        {"LOAD DATA INFILE 'x' INTO TABLE t (a, b, c, d, e);\n", true, "t", false},
        {"UPDATE customers SET a = 1;\n", false, "", false},
    };
    // Continuations picked to change the reading if the reach were too short. Cut right after
    // "INSERT IGNOR", the tail "E INTO x (" would complete the modifier IGNORE and make x the
    // table. "2" and "_x" would lengthen a bare name, ".x " would turn it into a qualifier, and
    // "\" " could close a quoted one.
    const std::string_view tails[] = {"", "2", "_x", ".x ", "\" ", "E INTO x (", " INTO x (", "\n"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // Starts with stale content so that a named reading has to replace it. For a reading
        // without a name the content is not checked.
        std::string table = "left over";
        const SQLInsertParser::TargetReading reading = SQLInsertParser::readTargetTableWithReach(c.statement, table);
        EXPECT_EQ(reading.isStart, c.isStart);
        // Both entry points must agree on what starts a data statement, since the loop below
        // checks the cut texts through the other one.
        EXPECT_EQ(reading.isStart, SQLInsertParser::isDataStatementStart(c.statement));
        if (!c.isStart) continue;
        EXPECT_EQ(reading.isNamed, !c.table.empty());
        if (reading.isNamed) {
            EXPECT_EQ(table, c.table);
        }
        EXPECT_EQ(reading.reach != 0, c.bounded);
        // A reach beyond the end would make the loop below run zero times and the case would pass
        // without testing anything, so this stops the test instead.
        ASSERT_LE(reading.reach, c.statement.size());
        if (!c.bounded) continue;
        // Starts at the reach itself, the tightest cut still covered by the promise, and ends with
        // the complete statement, so tails are also tried after the full text.
        for (std::size_t cut = reading.reach; cut <= c.statement.size(); ++cut) {
            for (const std::string_view tail : tails) {
                const std::string text = std::string(c.statement.substr(0, cut)) + std::string(tail);
                SCOPED_TRACE(text);
                EXPECT_TRUE(SQLInsertParser::isDataStatementStart(text));
                // The separate reader reports a missing name as an empty optional. Mapping that to
                // an empty string matches how the table of cases writes it.
                EXPECT_EQ(SQLInsertParser::readTargetTable(text).value_or(""), c.table);
            }
        }
    }
}

// The clause after the tuples is kept as text and never read as tuples, even when it contains
// VALUES(a) as in the MySQL case, so the row count stays at one.
TEST(SQLInsertParserTests, KeepsTextAfterTheTuplesAsSuffixButLosesTheBlankBeforeIt) {
    const std::vector<std::pair<std::string, Dialect>> cases{
        {"INSERT INTO t VALUES (1,'a') ON CONFLICT DO NOTHING;\n", Dialect::postgres},
        {"INSERT INTO t VALUES (1,'a') ON DUPLICATE KEY UPDATE a=VALUES(a);\n", Dialect::mysql},
    };
    for (const auto& [line, dialect] : cases) {
        SCOPED_TRACE(line);
        const auto parsed = SQLInsertParser::parseInsertLine(line, dialect);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->rowCount(), 1u);
        // Finds the blank before ON. The suffix begins one character later, and erasing just that
        // blank gives the expected rebuild: "(1,'a') ON CONFLICT" turns into "(1,'a')ON CONFLICT".
        const std::size_t clause = line.find(" ON ");
        EXPECT_EQ(parsed->suffix, line.substr(clause + 1));
        std::string expected = line;
        expected.erase(clause, 1);
        EXPECT_EQ(rebuild(*parsed, {}, dialect).text, expected);
    }
}

TEST(SQLInsertParserTests, ReadsEmptyTuplesAndRunsUnbalancedInputToTheEnd) {
    // An empty tuple counts as a row with zero values. It does not vanish from the row count, nor
    // does it become a row with one empty value.
    const auto empty = SQLInsertParser::parseInsertLine("INSERT INTO t VALUES (), (1);", Dialect::mysql);
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->rowCount(), 2u);
    EXPECT_TRUE(empty->row(0).empty());

    // Neither the quote nor the parenthesis is closed. The value runs to the end of the text, but
    // the final line break goes to the suffix, so the decoded string is abc without it.
    const auto open = SQLInsertParser::parseInsertLine("INSERT INTO t VALUES (1, 'abc\n", Dialect::mysql);
    ASSERT_TRUE(open);
    ASSERT_EQ(open->rowCount(), 1u);
    EXPECT_TRUE(open->isTupleListOpen);
    EXPECT_EQ(open->row(0)[1].unquotedString(), "abc");
    EXPECT_EQ(open->suffix, "\n");
    // The rebuild writes the raw value followed by its own closing parenthesis. The quote stays
    // open because an unruled value is copied, not quoted again.
    EXPECT_EQ(rebuild(*open, {}, Dialect::mysql).text, "INSERT INTO t VALUES (1,'abc)\n");
    const ColumnRule redact = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    // With a rule the value is decoded and quoted afresh, so the result now has the closing quote
    // that the input lacked.
    EXPECT_EQ(rebuild(*open, {nullptr, &redact}, Dialect::mysql).text, "INSERT INTO t VALUES (1,'[REDACTED]')\n");

    // A comma after the last tuple promises another one, so the list counts as open although its
    // one tuple is complete.
    const auto trailingComma = SQLInsertParser::parseInsertLine("INSERT INTO t VALUES (1),", Dialect::mysql);
    ASSERT_TRUE(trailingComma);
    EXPECT_TRUE(trailingComma->isTupleListOpen);
}

// MARK: Values

struct ValueCase {
    // One value as written, with its expected classification. rawSQL is the trimmed source text
    // including quotes, prefix and cast. unquoted is the decoded content, or the raw text for an
    // unquoted value, and is absent for NULL.
    std::string sql;
    Dialect dialect;
    std::string rawSQL;
    bool isNull;
    bool isQuoted;
    std::optional<std::string> unquoted;
    std::string typeCastSuffix;
};

TEST(SQLInsertParserTests, ClassifiesAndDecodesValues) {
    // The dialect decides what a backslash means: plain '...' decodes it in MySQL and keeps it in
    // Postgres, where only the E form decodes. An escape without a special meaning loses its
    // backslash, so \x gives x. Blanks between a string and its cast remain in rawSQL but not in
    // typeCastSuffix. The decoded control-character case is built with the length 5, as its
    // leading NUL would otherwise end the string at once.
    const std::vector<ValueCase> cases{
        {"42", Dialect::mysql, "42", false, false, "42", ""},
        {"NULL", Dialect::mysql, "NULL", true, false, std::nullopt, ""},
        {"null", Dialect::postgres, "null", true, false, std::nullopt, ""},
        {"Null", Dialect::mysql, "Null", true, false, std::nullopt, ""},
        {"'NULL'", Dialect::mysql, "'NULL'", false, true, "NULL", ""},
        {"now()", Dialect::postgres, "now()", false, false, "now()", ""},
        {"coalesce(1, (2))", Dialect::postgres, "coalesce(1, (2))", false, false, "coalesce(1, (2))", ""},
        {"'it\\'s'", Dialect::mysql, "'it\\'s'", false, true, "it's", ""},
        {"'it''s'", Dialect::postgres, "'it''s'", false, true, "it's", ""},
        {"'a\\nb'", Dialect::postgres, "'a\\nb'", false, true, "a\\nb", ""},
        {"E'a\\nb'", Dialect::postgres, "E'a\\nb'", false, true, "a\nb", ""},
        {"'\\0\\r\\t\\\"\\x'", Dialect::mysql, "'\\0\\r\\t\\\"\\x'", false, true, std::string("\0\r\t\"x", 5), ""},
        {"'2024-01-01'::date", Dialect::postgres, "'2024-01-01'::date", false, true, "2024-01-01", "::date"},
        {"'{}'  ::jsonb \t", Dialect::postgres, "'{}'  ::jsonb", false, true, "{}", "::jsonb"},
        {"'1.50'::numeric(10,2)", Dialect::postgres, "'1.50'::numeric(10,2)", false, true, "1.50", "::numeric(10,2)"},
        {"42\u00A0", Dialect::mysql, "42", false, false, "42", ""},
        {"'Jos\u00E9, Ana'", Dialect::mysql, "'Jos\u00E9, Ana'", false, true, "Jos\u00E9, Ana", ""},
        // Quoted stretches inside an unquoted value are not split.
        {"_binary 'a,b  c)'", Dialect::mysql, "_binary 'a,b  c)'", false, false, "_binary 'a,b  c)'", ""},
        {"_utf8mb4'x\\',y'", Dialect::mysql, "_utf8mb4'x\\',y'", false, false, "_utf8mb4'x\\',y'", ""},
        {"X'00,11'", Dialect::mysql, "X'00,11'", false, false, "X'00,11'", ""},
        {"lower(E'c\\'),d')", Dialect::postgres, "lower(E'c\\'),d')", false, false, "lower(E'c\\'),d')", ""},
        // National-character literals are quoted strings.
        {"N'Lu\u00EDs'", Dialect::mysql, "N'Lu\u00EDs'", false, true, "Lu\u00EDs", ""},
        {"n'O''Hara'", Dialect::postgres, "n'O''Hara'", false, true, "O'Hara", ""},
        {"N", Dialect::mysql, "N", false, false, "N", ""},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.sql);
        // A second value after the one under test proves the split lands in the right place.
        const std::string line = "INSERT INTO t VALUES (" + c.sql + ", 7);";
        const auto parsed = SQLInsertParser::parseInsertLine(line, c.dialect);
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->rowCount(), 1u);
        // Exactly two values means that no comma inside the value under test was taken as a
        // separator, and that the real one was found.
        ASSERT_EQ(parsed->row(0).size(), 2u);
        const SQLInsertParser::SQLValue& value = parsed->row(0)[0];
        EXPECT_EQ(value.rawSQL, c.rawSQL);
        EXPECT_EQ(value.isNull, c.isNull);
        EXPECT_EQ(value.isQuotedString, c.isQuoted);
        EXPECT_EQ(value.unquotedString(), c.unquoted);
        EXPECT_EQ(value.typeCastSuffix, c.typeCastSuffix);
        EXPECT_EQ(parsed->row(0)[1].rawSQL, "7");
    }
}

// Moves the escape and the closing quote independently of each other, because a scan that handles
// several bytes at a time can fail at one alignment and work at the rest. The 20 leading lengths,
// 12 trailing lengths and two escapes give 480 lines.
TEST(SQLInsertParserTests, FindsEscapesAndClosingQuotesAtEveryOffset) {
    for (std::size_t before = 0; before < 20; ++before) {
        for (std::size_t after = 0; after < 12; ++after) {
            const std::string head(before, 'x');
            const std::string tail(after, 'y');
            // Pairs each escape with a dialect that reads it: a backslash before the quote for
            // MySQL, a doubled quote for Postgres.
            for (const auto& [escape, dialect] : {std::pair<std::string, Dialect>{"\\'", Dialect::mysql},
                                                  std::pair<std::string, Dialect>{"''", Dialect::postgres}}) {
                SCOPED_TRACE(std::to_string(before) + "/" + std::to_string(after) + " " + escape);
                const std::string line = "INSERT INTO t VALUES ('" + head + escape + tail + "',7);";
                const auto parsed = SQLInsertParser::parseInsertLine(line, dialect);
                ASSERT_TRUE(parsed);
                ASSERT_EQ(parsed->row(0).size(), 2u);
                // Both spellings must decode to a single quote with the filler on either side
                // complete, so a byte lost or repeated at a block edge shows up.
                EXPECT_EQ(parsed->row(0)[0].unquotedString(), head + "'" + tail);
                EXPECT_EQ(parsed->row(0)[1].rawSQL, "7");
            }
        }
    }
}

// Commas, parentheses and comment openers inside every kind of quoting stay inside their value,
// wherever they fall against the scan's 64-byte windows.
TEST(SQLInsertParserTests, KeepsQuotedDelimitersInsideTheirValueAtEveryOffset) {
    // The backslash makes the two lists differ. In Postgres 'b\' is a complete string, and so is
    // the literal in nowE'c\', because there the E ends a longer word. In 1||E'f''\'),(' the E
    // follows an operator, so it does start an escape string and the \' inside does not close it.
    const std::vector<std::pair<std::vector<std::string>, Dialect>> cases{
        {{"'a\\'),(b'", "\"c\\\"),(\"", "`d),(`", "_binary 'e,f'", "'#--/*'", "(1,(2))", "-1"}, Dialect::mysql},
        {{"E'a''\\'),('", "'b\\'", "nowE'c\\'", "\"d),(\"", "X'00'", "'e'::numeric(1,2)", "1||E'f''\\'),('"}, Dialect::postgres},
    };
    // The padded first value pushes the rest along one byte at a time. With 130 lengths the shift
    // covers more than two windows of 64 bytes.
    for (std::size_t pad = 0; pad < 130; ++pad) {
        const std::string first = "'" + std::string(pad, 'x') + "'";
        for (const auto& [values, dialect] : cases) {
            std::string line = "INSERT INTO t VALUES (" + first;
            for (const std::string& value : values) line += "," + value;
            // The second tuple is a check on the first one's end: a parenthesis taken from inside
            // a quote would change the row count or the number of values.
            line += "),(9);\n";
            SCOPED_TRACE(line);
            const auto parsed = SQLInsertParser::parseInsertLine(line, dialect);
            ASSERT_TRUE(parsed);
            ASSERT_EQ(parsed->rowCount(), 2u);
            // One more than the list, for the padded string in front.
            ASSERT_EQ(parsed->row(0).size(), values.size() + 1);
            for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(parsed->row(0)[i + 1].rawSQL, values[i]);
            // The counting scan gets the same lines. The comment openers here sit inside quotes,
            // so they must not make the statement count as malformed.
            const auto counted = SQLInsertParser::countTuples(line, dialect, false);
            EXPECT_EQ(counted->tupleCount, 2u);
            EXPECT_TRUE(counted->isWellFormed);
        }
    }
}

TEST(SQLInsertParserTests, MarksEscapeAndNationalPrefixesByDialect) {
    // Prefix letters work in either case, and the flags are exclusive: a national string is not
    // also an escape string, which matters because the two treat backslashes differently.
    const auto postgres = SQLInsertParser::parseInsertLine("INSERT INTO t VALUES (E'a', e'b', N'c');", Dialect::postgres);
    ASSERT_TRUE(postgres);
    EXPECT_TRUE(postgres->row(0)[0].isPostgresEscapeString);
    EXPECT_TRUE(postgres->row(0)[1].isPostgresEscapeString);
    EXPECT_TRUE(postgres->row(0)[2].isNationalString);
    EXPECT_FALSE(postgres->row(0)[2].isPostgresEscapeString);

    // In MySQL E'…' is no escape string: the E is an unquoted value's first letter.
    const auto mysql = SQLInsertParser::parseInsertLine("INSERT INTO t VALUES (E'a');", Dialect::mysql);
    ASSERT_TRUE(mysql);
    EXPECT_FALSE(mysql->row(0)[0].isPostgresEscapeString);
    EXPECT_FALSE(mysql->row(0)[0].isQuotedString);
    // The prefix letter and the literal stay together as one value, so an unruled column is still
    // written back exactly as it came.
    EXPECT_EQ(mysql->row(0)[0].rawSQL, "E'a'");
}

// The overload with a scratch buffer copies only when it has to. Its result is a view, so the line
// must outlive a plain value's view, and the scratch string must stay unchanged while a decoded
// view is in use.
TEST(SQLInsertParserTests, DecodedViewPointsIntoTheLineUnlessEscapesWereDecoded) {
    const std::string line = "INSERT INTO t VALUES ('plain', 'it''s');";
    const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::postgres);
    ASSERT_TRUE(parsed);
    std::string scratch;
    const auto plain = parsed->row(0)[0].unquotedString(scratch);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "plain");
    // The pointer has to fall inside the line's own buffer. Comparing the text alone would also
    // pass for a copy.
    EXPECT_GE(plain->data(), line.data());
    EXPECT_LT(plain->data(), line.data() + line.size());
    const auto decoded = parsed->row(0)[1].unquotedString(scratch);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "it's");
    // Decoding 'it''s' shortens it to it's, which exists nowhere in the line, so the view refers
    // to the scratch buffer. Reusing that buffer for another decoded value would replace what this
    // view shows.
    EXPECT_EQ(decoded->data(), scratch.data());
}

// MARK: Rebuilding

struct RequoteCase {
    // One value put through one rule. preserveNull decides whether a NULL is left alone or treated
    // as a value to scrub, and expected is the full SQL text including quotes, prefix and cast.
    std::string valueSQL;
    Dialect dialect;
    ScrubStrategy strategy;
    bool preserveNull;
    std::string expected;
};

TEST(SQLInsertParserTests, RewritesRuledValuesByTheValueRule) {
    // Computed instead of spelled out, because the fake address depends on the salt of the shared
    // scrubber.
    const std::string fakeMail = testScrubber().fakeEmail("a@b.com");
    // What surrounds the content follows the value's form. A cast and the N prefix, in its
    // original case, are kept around the new text, but an introducer such as _binary belongs to an
    // unquoted value and is replaced along with it. A number becomes a quoted string only if its
    // text changes: 42 stays 42 under dateShift and becomes '[REDACTED]' under redaction. The
    // nullify strategy writes a bare NULL without quotes.
    const std::vector<RequoteCase> cases{
        // dateShift leaves these texts alone, so they show the re-quoting by itself.
        {"'it\\'s'", Dialect::mysql, ScrubStrategy::dateShift, true, "'it\\'s'"},
        {"'it''s'", Dialect::postgres, ScrubStrategy::dateShift, true, "'it''s'"},
        {"E'a\\nb'", Dialect::postgres, ScrubStrategy::dateShift, true, "E'a\\nb'"},
        {"'a\\nb'", Dialect::postgres, ScrubStrategy::dateShift, true, "'a\\nb'"},
        {"42", Dialect::mysql, ScrubStrategy::dateShift, true, "42"},
        {"42", Dialect::mysql, ScrubStrategy::constantRedact, true, "'[REDACTED]'"},
        {"'2024-01-01'::date", Dialect::postgres, ScrubStrategy::constantRedact, true, "'[REDACTED]'::date"},
        {"'a@b.com'", Dialect::mysql, ScrubStrategy::deterministicEmail, true, "'" + fakeMail + "'"},
        {"'x'", Dialect::mysql, ScrubStrategy::nullify, true, "NULL"},
        {"NULL", Dialect::mysql, ScrubStrategy::constantRedact, true, "NULL"},
        {"NULL", Dialect::postgres, ScrubStrategy::constantRedact, false, "'[REDACTED]'"},
        {"N'Lu\u00EDs'", Dialect::mysql, ScrubStrategy::constantRedact, true, "N'[REDACTED]'"},
        {"n'Lu\u00EDs'", Dialect::postgres, ScrubStrategy::constantRedact, true, "n'[REDACTED]'"},
        {"_binary 'x'", Dialect::mysql, ScrubStrategy::constantRedact, true, "'[REDACTED]'"},
    };
    for (const RequoteCase& c : cases) {
        SCOPED_TRACE(c.valueSQL);
        EXPECT_EQ(rebuildSingleValue(
                      c.valueSQL,
                      testing::makeRule(
                          {.name = "c", .strategy = c.strategy, .enabled = true, .preserveNull = c.preserveNull}),
                      c.dialect),
                  c.expected);
    }
}

TEST(SQLInsertParserTests, CountsOnlyValuesWhoseTextChanged) {
    // The columns cover the ways a value can go uncounted: no rule at all, a NULL that its rule
    // preserves, and text that the strategy returns unchanged. Having a rule is therefore not
    // enough to be counted.
    const std::string line = "INSERT INTO t VALUES (1, 'a@b.com', NULL, 'keep'), (2, NULL, 'x', '2024-01-01');\n";
    const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::mysql);
    ASSERT_TRUE(parsed);
    const ColumnRule email =
        testing::makeRule({.name = "c", .strategy = ScrubStrategy::deterministicEmail}); // NULL stays NULL
    const ColumnRule redactNulls = testing::makeRule(
        {.name = "c", .strategy = ScrubStrategy::constantRedact, .preserveNull = false}); // NULL becomes text
    const ColumnRule unchanged =
        testing::makeRule({.name = "c", .strategy = ScrubStrategy::dateShift}); // 'keep' stays; the date moves
    // Position alone links rules to values, which is why the three rules can share the name c. The
    // null pointer passes the first column through.
    const Rebuilt rebuilt = rebuild(*parsed, {nullptr, &email, &redactNulls, &unchanged}, Dialect::mysql);
    // a@b.com, the NULL in column 3, 'x', and the shifted date.
    EXPECT_EQ(rebuilt.counts, (SQLInsertParser::RebuildCounts{2, 4}));
    EXPECT_NE(rebuilt.text.find("(1,'" + testScrubber().fakeEmail("a@b.com") + "','[REDACTED]','keep')"),
              std::string::npos);
    EXPECT_NE(rebuilt.text.find("(2,NULL,'[REDACTED]','" + testScrubber().shiftDate("2024-01-01") + "')"),
              std::string::npos);
}

TEST(SQLInsertParserTests, CastWithACommaKeepsLaterValuesInTheirColumns) {
    // A split at the comma in numeric(10,2) would move 'secret' from index 1 to a later one, where
    // no rule applies, and it would be written out in clear.
    const std::string line = "INSERT INTO t VALUES ('1.50'::numeric(10,2), 'secret'), (3, 'other');\n";
    const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::postgres);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->rowCount(), 2u);
    EXPECT_EQ(parsed->suffix, ";\n");
    const ColumnRule redact = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    // The second row has no cast, so it shows that the rule lands on the same column in rows of
    // different form.
    EXPECT_EQ(rebuild(*parsed, {nullptr, &redact}, Dialect::postgres).text,
              "INSERT INTO t VALUES ('1.50'::numeric(10,2),'[REDACTED]'),(3,'[REDACTED]');\n");
}

TEST(SQLInsertParserTests, IntroducedStringsKeepLaterValuesInTheirColumns) {
    // The first row hides commas in introduced strings and the second a closing parenthesis.
    // Misreading either would shift or cut off the third value, the only one with a rule.
    const std::string line = "INSERT INTO `t` VALUES (_binary 'a,b',X'0A,0B','mail@x.org'),(_utf8mb4'c)d',NULL,'z@x.org');\n";
    const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::mysql);
    ASSERT_TRUE(parsed);
    const ColumnRule redact = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    // The values without rules are copied with introducer, spacing and case intact, so just the
    // two addresses differ from the input.
    EXPECT_EQ(rebuild(*parsed, {nullptr, nullptr, &redact}, Dialect::mysql).text,
              "INSERT INTO `t` VALUES (_binary 'a,b',X'0A,0B','[REDACTED]'),(_utf8mb4'c)d',NULL,'[REDACTED]');\n");
}

// A long statement rewritten a few tuples at a time: the bytes, the counts and the row an error
// names are those of the rewrite of its whole parse.
TEST(SQLInsertParserTests, RewritesInSlicesAsFromTheWholeParse) {
    // The statements further down have no column list when the JSON rule is used, so the column b
    // named in the error has to come from the rule.
    const ColumnRule mail = testing::makeRule({.name = "b", .strategy = ScrubStrategy::deterministicEmail});
    const ColumnRule json =
        testing::makeRule({.name = "b", .strategy = ScrubStrategy::jsonbPathScrub, .preserveNull = false});
    const std::vector<const ColumnRule*> rules{nullptr, &mail};
    // Arrays nested 600 levels deep, which the JSON path strategy is expected to refuse with
    // UnscrubbableValueError.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    // The flag selects multi-line reading. The cases include rows longer and shorter than the two
    // rules, lists ending in a comma, and a statement without tuples that must fail to parse. In
    // the second case the \' inside the E string does not close it, so it runs on past what looks
    // like the start of a third tuple and a slice must not be cut there.
    const std::vector<std::tuple<std::string, Dialect, bool>> cases{
        {"INSERT INTO t VALUES (1,'a@b.c'),(2,NULL),(3,'x\\'y'),(4,'d@e.f',9),(5);\n", Dialect::mysql, false},
        {"INSERT INTO t (a, b) VALUES (1, 'a@b.c'), (2, E'q\\'),(3,'z') ON CONFLICT DO NOTHING;\r\n", Dialect::postgres,
         false},
        {"INSERT INTO t VALUES\n(1,'a@b.c'),\n(2,'b@c.d') ,\n  (3,'c@d.e');\n", Dialect::mysql, true},
        {"INSERT INTO t VALUES (1,'a'),(2,'b'), ;\n", Dialect::mysql, false},
        {"INSERT INTO t VALUES (1,'a'),(2,'b'),\n", Dialect::mysql, false},
        {"INSERT INTO t VALUES ;\n", Dialect::mysql, false},
    };
    for (const auto& [text, dialect, multiLine] : cases) {
        // The full parse made by the matching entry point is the reference for each slice size.
        const auto whole = multiLine ? SQLInsertParser::parseInsertStatement(text, dialect)
                                     : SQLInsertParser::parseInsertLine(text, dialect);
        // Sizes 1 to 3 put slice borders at different tuples, while 1000 exceeds the tuple count
        // of these cases and so handles them in one slice.
        for (const std::size_t tuplesPerSlice : {1, 2, 3, 1000}) {
            SCOPED_TRACE(text + " / " + std::to_string(tuplesPerSlice));
            SQLInsertParser::ParsedInsert slice;
            // The marker proves two things: successful output is appended after it, and a failed
            // rewrite leaves the buffer as it was.
            std::string out = "before";
            const auto counts =
                SQLInsertParser::rewriteInSlices(text, dialect, multiLine, rules, testScrubber(), out, slice, tuplesPerSlice);
            ASSERT_EQ(counts.has_value(), whole.has_value());
            if (!whole) {
                EXPECT_EQ(out, "before");
                continue;
            }
            const Rebuilt expected = rebuild(*whole, rules, dialect);
            EXPECT_EQ(out, "before" + expected.text);
            EXPECT_EQ(*counts, expected.counts);
        }
    }
    const std::string nested = "INSERT INTO t VALUES (1,'{}'),(2,'{}'),(3,'" + deep + "'),(4,'{}');\n";
    const std::vector<const ColumnRule*> jsonRules{nullptr, &json};
    // Row numbers must count across slices. The deep value is in row 3, which is the first row of
    // its slice at sizes 1 and 2. A count restarted for each slice would report row 1 there, and
    // just the size of 1000 would hide that.
    for (const std::size_t tuplesPerSlice : {1, 2, 1000}) {
        SQLInsertParser::ParsedInsert slice;
        std::string out;
        try {
            SQLInsertParser::rewriteInSlices(nested, Dialect::mysql, false, jsonRules, testScrubber(), out, slice,
                                             tuplesPerSlice);
            // Reached when nothing was thrown, which would otherwise let the test pass without
            // checking the message.
            ADD_FAILURE() << "no error";
        } catch (const UnscrubbableValueError& error) {
            EXPECT_NE(std::string(error.what()).find("(row 3 of the statement, column b)"), std::string::npos)
                << error.what();
        }
    }
}

// Two rebuilds into one buffer show that earlier content is kept and that rebuilding does not use
// up the parsed statement.
TEST(SQLInsertParserTests, AppendsToTheCallersBuffer) {
    const auto parsed = SQLInsertParser::parseInsertLine("INSERT INTO t VALUES (1);\n", Dialect::mysql);
    ASSERT_TRUE(parsed);
    std::string out = "kept|";
    SQLInsertParser::rebuildInsertLine(*parsed, {}, testScrubber(), Dialect::mysql, out);
    SQLInsertParser::rebuildInsertLine(*parsed, {}, testScrubber(), Dialect::mysql, out);
    EXPECT_EQ(out, "kept|INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (1);\n");
}

TEST(SQLInsertParserTests, QuotesStringsPerDialect) {
    // The NUL is added as a separate one-byte string, because a text built from a literal without
    // a length would stop there. Together the input has nine bytes.
    const std::string text = std::string("a'b\\c\n\r\t", 8) + std::string(1, '\0');
    EXPECT_EQ(SQLInsertParser::quoteSQLString(text, Dialect::mysql, false), "'a\\'b\\\\c\\n\\r\\t\\0'");
    // A plain Postgres string gives the backslash no meaning, so only the quote is doubled and the
    // control characters stay as raw bytes.
    EXPECT_EQ(SQLInsertParser::quoteSQLString(text, Dialect::postgres, false),
              std::string("'a''b\\c\n\r\t", 10) + std::string(1, '\0') + "'");
    // The E form must double the backslash, as it would otherwise start an escape. The NUL stays a
    // raw byte here, whereas MySQL gets \0.
    EXPECT_EQ(SQLInsertParser::quoteSQLString(text, Dialect::postgres, true),
              std::string("E'a''b\\\\c\\n\\r\\t") + std::string(1, '\0') + "'");
}

TEST(SQLInsertParserTests, QuotesEachEscapedByteAtEveryOffset) {
    // One input byte with its two escaped forms. The plain Postgres form has no field, since it
    // follows from the byte: a quote is doubled and anything else is kept.
    struct EscapeCase {
        char byte;
        std::string_view mysql;
        std::string_view postgresEscapeString;
    };
    // The NUL's Postgres form needs an explicit length, or the view would be empty. The last three
    // bytes must pass unchanged. 0x0B is the sharpest of them: it lies between line feed and
    // carriage return, so a check for a whole range of codes would wrongly catch it.
    const std::vector<EscapeCase> cases{
        {'\'', "\\'", "''"}, {'\\', "\\\\", "\\\\"}, {'\n', "\\n", "\\n"},
        {'\r', "\\r", "\\r"}, {'\t', "\\t", "\\t"},    {'\0', "\\0", std::string_view("\0", 1)},
        {'\x0B', "\x0B", "\x0B"}, {'\x1A', "\x1A", "\x1A"}, {'~', "~", "~"}};
    // Both sides of the eight-byte steps the quoting takes over plain text.
    for (std::size_t pad = 0; pad < 20; ++pad) {
        const std::string before(pad, 'x');
        // Keeps the text at 20 bytes, pad + 1 + (19 - pad), so the tested byte visits each
        // position of two full eight-byte steps and of the four bytes left over.
        const std::string after(19 - pad, 'y');
        for (const EscapeCase& c : cases) {
            SCOPED_TRACE(pad);
            const std::string text = before + std::string(1, c.byte) + after;
            EXPECT_EQ(SQLInsertParser::quoteSQLString(text, Dialect::mysql, false),
                      "'" + before + std::string(c.mysql) + after + "'");
            EXPECT_EQ(SQLInsertParser::quoteSQLString(text, Dialect::postgres, true),
                      "E'" + before + std::string(c.postgresEscapeString) + after + "'");
            EXPECT_EQ(SQLInsertParser::quoteSQLString(text, Dialect::postgres, false),
                      "'" + before + (c.byte == '\'' ? std::string("''") : std::string(1, c.byte)) + after + "'");
        }
    }
}

// MARK: Reuse and multi-line statements

TEST(SQLInsertParserTests, ReusedResultTakesEachStatementAfresh) {
    ParsedInsert parsed;
    ASSERT_TRUE(SQLInsertParser::parseInsertLine("INSERT INTO a (x, y, z) VALUES (1, 2, 3), (4, 5, 6);", Dialect::mysql,
                                                 parsed));
    ASSERT_TRUE(SQLInsertParser::parseInsertLine("INSERT INTO b VALUES ('q');", Dialect::mysql, parsed));
    // Comparing with a fresh parse covers the whole result, including parts that the checks below
    // do not name.
    EXPECT_EQ(parsed, *SQLInsertParser::parseInsertLine("INSERT INTO b VALUES ('q');", Dialect::mysql));
    EXPECT_EQ(parsed.table, "b");
    EXPECT_FALSE(parsed.columns);
    ASSERT_EQ(parsed.rowCount(), 1u);
    EXPECT_EQ(parsed.row(0).size(), 1u);
}

TEST(SQLInsertParserTests, ReusedResultReadsEachColumnListAsWritten) {
    // A list equal to the one before, one that differs in a name, in quoting or in length, and
    // a statement without a list in between.
    const std::vector<std::string> lines{
        "INSERT INTO a (x, y) VALUES (1, 2);",     "INSERT INTO a (x, y) VALUES (3, 4);",
        "INSERT INTO a (x, z) VALUES (1, 2);",     "INSERT INTO a (x, `z`) VALUES (1, 2);",
        "INSERT INTO a (x) VALUES (1);",           "INSERT INTO b VALUES (1);",
        "INSERT INTO a (x) VALUES (1);",           "INSERT INTO a (x, y, w) VALUES (1, 2, 3);",
        "INSERT INTO a (x, y) VALUES (1, 2);",
    };
    // Declared outside the loop so that each line is parsed over the leftovers of the one before.
    // The order of the lines is therefore part of the test.
    ParsedInsert parsed;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(SQLInsertParser::parseInsertLine(line, Dialect::mysql, parsed));
        EXPECT_EQ(parsed.columns, SQLInsertParser::parseInsertLine(line, Dialect::mysql)->columns);
        // The header-only entry point is run on both the reused result and an empty one, because
        // it must not depend on earlier content either.
        ParsedInsert header;
        ASSERT_TRUE(SQLInsertParser::parseStatementHeader(line, Dialect::mysql, false, parsed));
        ASSERT_TRUE(SQLInsertParser::parseStatementHeader(line, Dialect::mysql, false, header));
        EXPECT_EQ(parsed.columns, header.columns);
    }
}

TEST(SQLInsertParserTests, StatementKeepsLineBreaksBetweenTuples) {
    // The tuples contain no blanks around their values, so the layout to be kept is just what
    // stands between and after them, and an unruled rebuild must return the input byte for byte.
    const std::vector<std::string> statements{
        "INSERT INTO t VALUES\n    (1,'a'),\n    (2,'b');\n",
        "INSERT INTO t VALUES\r\n\t(1,'a'),\r\n\t(2,'b');\r\n",
        "INSERT INTO t VALUES (1,'a')\n,(2,'b')\n;\n",
        "INSERT INTO t (\n  a,\n  b\n)\nVALUES\n(1,'a'),\n(2,'b')\nON DUPLICATE KEY UPDATE b=VALUES(b);\n",
    };
    const ColumnRule redact = testing::makeRule({.name = "c", .strategy = ScrubStrategy::constantRedact});
    for (const std::string& statement : statements) {
        SCOPED_TRACE(statement);
        const auto parsed = SQLInsertParser::parseInsertStatement(statement, Dialect::mysql);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->rowCount(), 2u);
        EXPECT_EQ(rebuild(*parsed, {}, Dialect::mysql).text, statement);
        std::string expected = statement;
        for (const std::string_view original : {"'a'", "'b'"}) {
            // Searching with the quotes included matters for the last statement, whose column
            // names a and b would otherwise be found first.
            expected.replace(expected.find(original), original.size(), "'[REDACTED]'");
        }
        EXPECT_EQ(rebuild(*parsed, {nullptr, &redact}, Dialect::mysql).text, expected);
    }
    // The last statement also spreads its column list over several lines. The breaks and
    // indentation around the names must not end up in them.
    const auto header = SQLInsertParser::parseInsertStatement(statements[3], Dialect::mysql);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->columns, (std::vector<std::string>{"a", "b"}));
}

TEST(SQLInsertParserTests, StatementValuesMayHoldOrBeSurroundedByLineBreaks) {
    // A line break inside the quotes is data and is kept, while those around the values are layout
    // and go away when the tuple is written in compact form.
    const std::string statement = "INSERT INTO t VALUES (\n  NULL,\n  'line1\nline2',\n  42\n);\n";
    const auto parsed = SQLInsertParser::parseInsertStatement(statement, Dialect::postgres);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->rowCount(), 1u);
    const auto row = parsed->row(0);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_TRUE(row[0].isNull);
    EXPECT_EQ(row[1].unquotedString(), "line1\nline2");
    // The line break and indentation near a string must not be mistaken for a cast.
    EXPECT_EQ(row[1].typeCastSuffix, "");
    EXPECT_EQ(row[2].rawSQL, "42");
    EXPECT_EQ(rebuild(*parsed, {}, Dialect::postgres).text, "INSERT INTO t VALUES (NULL,'line1\nline2',42);\n");

    // The same text read as a single line does not see VALUES followed by a line break.
    EXPECT_FALSE(SQLInsertParser::parseInsertLine("INSERT INTO t VALUES\n(1);\n", Dialect::postgres));
    EXPECT_TRUE(SQLInsertParser::parseInsertStatement("INSERT INTO t VALUES\n(1);\n", Dialect::postgres));
}

TEST(SQLInsertParserTests, ReadsPostgresIdentityOverrides) {
    // The first clause ends in the word VALUE, which elsewhere is accepted in place of VALUES.
    // Here it must not end the header, and the clause has to stay in the prefix so that a rebuild
    // repeats it.
    for (const std::string_view clause : {"OVERRIDING SYSTEM VALUE", "overriding user value"}) {
        const std::string line = "INSERT INTO public.t (id, name) " + std::string(clause) + " VALUES (1, 'a');\n";
        SCOPED_TRACE(line);
        const auto parsed = SQLInsertParser::parseInsertLine(line, Dialect::postgres);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->table, "public.t");
        EXPECT_EQ(parsed->columns, (std::vector<std::string>{"id", "name"}));
        // The search text "(1," skips the column list, which opens with "(id", and finds the first
        // tuple.
        EXPECT_EQ(parsed->prefix, line.substr(0, line.find("(1,")));
    }
}

// A copied statement is counted by the parse's own value scan: the same tuples, the same suffix
// and the same judgement of whether it is well formed, without collecting a value.
TEST(SQLInsertParserTests, CountsTuplesAsTheParseReadsThem) {
    // Holds malformed statements next to good ones: unclosed quotes, comments outside quotes, a
    // second statement, empty names. No verdict is written down for them, since the test only
    // demands that the counting scan and the parse agree.
    std::vector<std::pair<std::string, SQLInsertParser::Dialect>> cases{
        {"INSERT INTO t VALUES (1,'a'),(2,'b\\'),(c'),(),(3, _binary 'x,y', X'00', now());\n", Dialect::mysql},
        {"INSERT INTO t (a) VALUES (E'it\\'s'), ('x''y')::text, (N'z') ON CONFLICT DO NOTHING;\r\n", Dialect::postgres},
        {"REPLACE INTO t VALUES (1, 'open\n", Dialect::mysql},
        {"INSERT INTO t VALUES (1), ,(2);\n", Dialect::mysql},
        {"INSERT INTO t VALUES (1 /* x */);\n", Dialect::mysql},
        {"INSERT INTO t VALUES (1); DROP TABLE t;\n", Dialect::mysql},
        {"INSERT INTO t () VALUES (1);\n", Dialect::mysql},
        {"INSERT INTO t (,) VALUES (1);\n", Dialect::mysql},
        {"INSERT INTO t ( ) VALUES (1);\n", Dialect::mysql},
        {"INSERT INTO \"\" VALUES (1);\n", Dialect::postgres},
        {"INSERT INTO \u00A0`` VALUES (1);\n", Dialect::mysql},
        {"INSERT INTO t SELECT 1;\n", Dialect::mysql},
        {"INSERT INTO t VALUES (1,(2,')'),\"a\\\"),\",`b)`,'#',' -- ','/*'),(-1,2-3,'\\\\'),(4);\n", Dialect::mysql},
        {"INSERT INTO t VALUES (1 # note\n", Dialect::mysql},
        {"INSERT INTO t VALUES (1,'x')#c\n", Dialect::mysql},
        {"INSERT INTO t VALUES (1,2--3),(4);\n", Dialect::mysql},
        {"INSERT INTO t VALUES (1,'x\\\n", Dialect::mysql},
        {"INSERT INTO t VALUES (\"open\n", Dialect::mysql},
        {"INSERT INTO t VALUES ('a\\'),('b'),(nowE'c\\'),(E'd\\'e'),(\"f\\\"),('#');\n", Dialect::postgres},
        {"INSERT INTO t VALUES (1 # 2), (3 -- 4\n", Dialect::postgres},
    };
    // Every stop byte on each side of the scan's 64-byte windows.
    for (std::size_t pad = 0; pad < 140; ++pad) {
        const std::string filler(pad, 'x');
        cases.emplace_back("INSERT INTO t VALUES ('" + filler + "\\'','(',\")\\\"\",`'`,-1),(2,'x'),('\\\\');\n",
                           Dialect::mysql);
        // In the last value the E ends a word, so the backslash is literal and the two quotes
        // after it read as one doubled quote. The string thus stays open to the end of the text.
        cases.emplace_back("INSERT INTO t VALUES (" + filler + "'a''b\\',E'\\'',(')')),(x" + filler + "E'\\'');\n",
                           Dialect::postgres);
        cases.emplace_back("INSERT INTO t VALUES (" + filler + "-- c\n", Dialect::mysql);
        // The length of a backslash run decides whether a quote closes. After three backslashes
        // the quote is escaped and "),(" is still content. After two the quote ends the string.
        cases.emplace_back("INSERT INTO t VALUES ('" + filler + "\\\\\\'),(\\\\'),(2),((3,')')),(-4) ;\n", Dialect::mysql);
        // Four backslashes form two escaped pairs, so the quote after them closes the string, and
        // the comma after the tuple then leaves the list open.
        cases.emplace_back("INSERT INTO t VALUES (" + filler + ",'\\\\\\\\'),\n", Dialect::mysql);
    }
    for (const auto& [text, dialect] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = SQLInsertParser::parseInsertLine(text, dialect);
        const auto counted = SQLInsertParser::countTuples(text, dialect, false);
        // A header the parse rejects must be rejected by the count as well. After that there is
        // nothing left to compare.
        ASSERT_EQ(counted.has_value(), parsed.has_value());
        if (!parsed) continue;
        EXPECT_EQ(counted->tupleCount, parsed->rowCount());
        EXPECT_EQ(counted->suffix, parsed->suffix);
        EXPECT_EQ(counted->isTupleListOpen, parsed->isTupleListOpen);
        // The count judges while scanning, whereas the parse is judged afterwards from its
        // collected values, so this ties two separate paths to one answer.
        EXPECT_EQ(counted->isWellFormed, SQLInsertParser::isWellFormed(*parsed, dialect));
    }
}

}  // namespace
}  // namespace veilbrook
