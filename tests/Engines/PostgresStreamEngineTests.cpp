/*
 * Tests the PostgreSQL engine from its small parsers up to whole dumps. The first part calls the
 * COPY helpers directly: statement headers and options, the end marker, field escapes, and
 * rewriting one row by a list of rules that matches the fields by position. The later part writes
 * a dump to a scratch folder and either inspects it, which gives tables, columns, counts and
 * samples, or scrubs it and compares bytes and metrics. Expected fakes come from the same salted
 * scrubber the engine is given, so they can be computed instead of stored. The failure tests
 * expect an error naming table and line, with no output file left behind.
 */
#include "Engines/PostgresStreamEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "Engines/DemoDumpGenerator.h"
#include "Engines/PsqlConnectCommand.h"
#include "Models/VeilbrookError.h"
#include "ColumnRules.h"
#include "EngineTestSupport.h"
#include "ScratchDirectory.h"
#include "TemporaryDirectoryOverride.h"

namespace veilbrook {
namespace {

using PostgresStreamEngine::CopyHeader;
using PostgresStreamEngine::CopyOptions;
using PostgresStreamEngine::CopyStatement;
using testing::columnNames;
using testing::ScrubRun;

TableSchema table(std::string name, std::vector<ColumnRule> columns) {
    return testing::tableSchema(std::move(name), std::move(columns));
}

// One scrubber for all tests. Fakes depend on the salt, so the expected values have to come from
// the same scrubber that the engine uses.
const DeterministicScrubber& testScrubber() {
    static const DeterministicScrubber scrubber("postgres-engine-test-salt");
    return scrubber;
}

std::string fakeEmail(std::string_view value) { return testScrubber().fakeEmail(value); }

// Scrubs `input` through files in `dir` and returns the output with its metrics and progress
// reports. The lambda captures by reference, so it is valid just for the duration of this call.
ScrubRun runScrub(const testing::ScratchDirectory& dir, std::string_view input, const std::vector<TableSchema>& tables,
                  std::stop_token stop = {}) {
    return testing::scrubFixture(dir, "input.sql", input, "output.sql",
                                 [&](const auto& in, const auto& out, const ScrubProgressCallback& onProgress) {
                                     return PostgresStreamEngine::scrub({.inputPath = in,
                                                                         .outputPath = out,
                                                                         .tables = tables,
                                                                         .scrubber = testScrubber(),
                                                                         .onProgress = onProgress,
                                                                         .stopToken = stop});
                                 });
}

// Inspects the text from a file of its own, so a test can inspect and scrub the same dump in one
// scratch folder.
DumpInspectionResult inspectText(const testing::ScratchDirectory& dir, std::string_view input) {
    return PostgresStreamEngine::inspect(dir.write("inspect.sql", input));
}

// MARK: COPY header

struct HeaderCase {
    const char* name;
    std::string line;
    // Empty when the line must be refused, which keeps a refusal apart from a header with no
    // columns.
    std::optional<CopyHeader> expected;
};

// GoogleTest finds this function by argument-dependent lookup and prints the name in messages,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class CopyHeaderParsing : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CopyHeaderParsing, ReadsTableAndColumns) {
    EXPECT_EQ(PostgresStreamEngine::parseCopyHeader(GetParam().line), GetParam().expected);
}

// Table and column names lose their quotes, and a comma or parenthesis inside quotes does not
// split or end the list. A header needs a table name, at least one column, and FROM stdin in any
// case. The last argument turns the case name into the test name, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    PostgresCopyFormat, CopyHeaderParsing,
    ::testing::Values(
        HeaderCase{"pgDumpHeader", "COPY public.users (id, email) FROM stdin;\n",
                   CopyHeader{"public.users", {"id", "email"}}},
        HeaderCase{"quotedNamesLoseTheirQuotes", "COPY \"Sales\".\"Customer List\" (\"Email\", \"id\") FROM stdin;\r\n",
                   CopyHeader{"Sales.Customer List", {"Email", "id"}}},
        HeaderCase{"lowerCaseKeywords", "copy t (a,b) from STDIN;", CopyHeader{"t", {"a", "b"}}},
        HeaderCase{"emptyPiecesDropped", "COPY t (a,,b,) FROM stdin;", CopyHeader{"t", {"a", "b"}}},
        HeaderCase{"parenthesisAndCommaInsideAQuotedName", "COPY t (\"a)b\", \"c,d\") FROM stdin;",
                   CopyHeader{"t", {"a)b", "c,d"}}},
        HeaderCase{"noColumnList", "COPY public.users FROM stdin;", std::nullopt},
        HeaderCase{"copyToStdout", "COPY public.users (id) TO stdout;", std::nullopt},
        HeaderCase{"emptyColumnList", "COPY t () FROM stdin;", std::nullopt},
        HeaderCase{"noTableName", "COPY (a) FROM stdin;", std::nullopt},
        HeaderCase{"closingBeforeOpening", "COPY t ) a ( FROM stdin;", std::nullopt},
        HeaderCase{"copyWithoutSpace", "COPYt (a) FROM stdin;", std::nullopt},
        HeaderCase{"notACopy", "CREATE TABLE t (a int);", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: COPY statements and their options

struct StatementCase {
    const char* name;
    std::string text;
    CopyStatement::Kind kind;
    // Compared only for a data block. The default stands for the text format with its usual
    // delimiter and null string.
    CopyOptions options = {};
    // Why the statement is unsupported, in the words that later appear in the error message. Empty
    // for the other kinds.
    std::string problem = {};
};

void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

class CopyStatementReading : public ::testing::TestWithParam<StatementCase> {};

TEST_P(CopyStatementReading, ReadsKindAndOptions) {
    const StatementCase& c = GetParam();
    const CopyStatement statement = PostgresStreamEngine::readCopyStatement(c.text);
    EXPECT_EQ(statement.kind, c.kind);
    // The options of a statement that is not read as a data block are left unchecked, because no
    // data would be read with them.
    if (c.kind == CopyStatement::Kind::dataBlock) {
        EXPECT_EQ(statement.header.options, c.options);
    }
    EXPECT_EQ(statement.problem, c.problem);
}

// The defaults are those of CSV in PostgreSQL: comma, empty null string, and a double quote that
// also serves as the escape.
CopyOptions csvOptions(char delimiter = ',', std::string null = "", char quote = '"', char escape = '"',
                       bool header = false) {
    CopyOptions options;
    options.format = CopyOptions::Format::csv;
    options.delimiter = delimiter;
    options.nullString = std::move(null);
    options.quote = quote;
    options.escape = escape;
    options.header = header;
    return options;
}

// Leaves `format` at its default, which is text.
CopyOptions textOptions(char delimiter, std::string null) {
    CopyOptions options;
    options.delimiter = delimiter;
    options.nullString = std::move(null);
    return options;
}

// Takes the options by value, so it can be wrapped around `csvOptions` without changing anything
// the caller holds.
CopyOptions withForced(CopyOptions options, std::vector<std::string> notNull, std::vector<std::string> null) {
    options.forceNotNull = std::move(notNull);
    options.forceNull = std::move(null);
    return options;
}

using Kind = CopyStatement::Kind;

// Covers the WITH (...) list and the older keyword style, which must give the same options. SQL
// quoting is undone first, so QUOTE '''' is one apostrophe and E'\t' is a tab. `incomplete` asks
// for more lines: "COPY t (a, b)" may still continue with FROM stdin. A stray word is taken for an
// option, so "stdin 1" is refused as "the 1 option" instead of its data being guessed at.
INSTANTIATE_TEST_SUITE_P(
    PostgresCopyFormat, CopyStatementReading,
    ::testing::Values(
        StatementCase{"pgDumpDefault", "COPY public.t (a) FROM stdin;\n", Kind::dataBlock},
        StatementCase{"csvOptionList",
                      "COPY t (a, b) FROM STDIN WITH (FORMAT csv, HEADER true, DELIMITER ';', NULL 'NULL', "
                      "QUOTE '''', ESCAPE '\\', FORCE_NOT_NULL (a), FORCE_NULL (\"b\"));",
                      Kind::dataBlock, withForced(csvOptions(';', "NULL", '\'', '\\', true), {"a"}, {"b"})},
        StatementCase{"csvDefaults", "copy t (a) from stdin (format CSV);", Kind::dataBlock, csvOptions()},
        StatementCase{"olderCsvOptions",
                      "COPY t (a, b) FROM stdin WITH DELIMITER AS '|' NULL AS 'x' CSV HEADER QUOTE AS '\"' "
                      "ESCAPE AS '\\' FORCE NOT NULL a, b;",
                      Kind::dataBlock, withForced(csvOptions('|', "x", '"', '\\', true), {"a", "b"}, {})},
        StatementCase{"textDelimiterAndNull", "COPY t (a) FROM stdin WITH (DELIMITER '|', NULL '');", Kind::dataBlock,
                      textOptions('|', "")},
        StatementCase{"escapeStringDelimiter", "COPY t (a) FROM stdin DELIMITER E'\\t' NULL AS '-';",
                      Kind::dataBlock, textOptions('\t', "-")},
        StatementCase{"harmlessOptions", "COPY t (a) FROM stdin WITH (FREEZE, ENCODING 'LATIN1', FORMAT text);",
                      Kind::dataBlock},
        StatementCase{"spreadOverLines", "COPY t (a,\n  b)\n  FROM stdin; -- load\n", Kind::dataBlock},
        StatementCase{"statementGoesOn", "COPY t (a, b)\n", Kind::incomplete},
        StatementCase{"semicolonMissingSoFar", "COPY t (a) FROM stdin\n", Kind::incomplete},
        StatementCase{"toStdout", "COPY t (a) TO stdout;", Kind::notCopyFromStdin},
        StatementCase{"fromAFile", "COPY t (a) FROM '/tmp/t.csv';", Kind::notCopyFromStdin},
        StatementCase{"query", "COPY (SELECT 1) TO stdout;", Kind::notCopyFromStdin},
        StatementCase{"anotherStatement", "CREATE TABLE t (a int);", Kind::notCopyFromStdin},
        StatementCase{"binary", "COPY t (a) FROM stdin WITH (FORMAT binary);", Kind::unsupported, {},
                      "FORMAT binary"},
        StatementCase{"whereClause", "COPY t (a) FROM stdin WHERE a > 1;", Kind::unsupported, {}, "a WHERE clause"},
        StatementCase{"defaultOption", "COPY t (a) FROM stdin (DEFAULT 'd');", Kind::unsupported, {},
                      "the DEFAULT option"},
        StatementCase{"quoteInTextFormat", "COPY t (a) FROM stdin (QUOTE '\"');", Kind::unsupported, {},
                      "CSV options in a text-format COPY"},
        StatementCase{"longDelimiter", "COPY t (a) FROM stdin (DELIMITER '||');", Kind::unsupported, {},
                      "DELIMITER other than one single-byte character"},
        StatementCase{"dataOnTheSameLine", "COPY t (a) FROM stdin 1\n", Kind::unsupported, {},
                      "the 1 option"}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: End marker

TEST(PostgresCopyFormat, EndMarkerIsBackslashFullStopAloneOnItsLine) {
    // The marker may end in LF, in CRLF or with the input itself.
    for (const std::string_view line : {"\\.", "\\.\n", "\\.\r\n"}) {
        EXPECT_TRUE(PostgresStreamEngine::isCopyTerminator(line)) << line;
    }
    // A CR belongs to the line end only if an LF follows, so a marker with a lone CR is data. A
    // space before or after the marker also makes the line data.
    for (const std::string_view line : {"\\.\r", "\\. \n", " \\.\n", "\\.x\n", "\\\n", "", "\\.\n\n"}) {
        EXPECT_FALSE(PostgresStreamEngine::isCopyTerminator(line)) << line;
    }
}

// MARK: Field escapes

struct EscapeCase {
    const char* name;
    std::string escaped;
    std::string value;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class CopyFieldEscapes : public ::testing::TestWithParam<EscapeCase> {};

// Checks both directions with the same pair, which works for text in its canonical escaped form.
// Forms that unescape but are never produced are tested separately below.
TEST_P(CopyFieldEscapes, UnescapeAndEscapeAreInverse) {
    EXPECT_EQ(PostgresStreamEngine::unescapeCopyField(GetParam().escaped), GetParam().value);
    EXPECT_EQ(PostgresStreamEngine::escapeCopyField(GetParam().value), GetParam().escaped);
}

// The doubled backslash in \\N makes it the two characters \N as text, not a null. In the long
// case the first escape follows 16 plain bytes, and the bytes 0x01 and 0x7F pass through unchanged
// in both directions.
INSTANTIATE_TEST_SUITE_P(
    PostgresCopyFormat, CopyFieldEscapes,
    ::testing::Values(EscapeCase{"plain", "Zoë Ångström", "Zoë Ångström"},
                      EscapeCase{"tab", "a\\tb", "a\tb"},
                      EscapeCase{"lineBreaks", "line1\\nline2\\r\\n", "line1\nline2\r\n"},
                      EscapeCase{"backslash", "C:\\\\temp\\\\x", "C:\\temp\\x"},
                      EscapeCase{"controlCharacters", "\\b\\f\\v", "\b\f\v"},
                      EscapeCase{"escapedNullMarkerIsText", "\\\\N", "\\N"},
                      EscapeCase{"byteaHex", "\\\\x4869", "\\x4869"},
                      EscapeCase{"escapesPastTheFirstWord", "abcdefghijklmnop\\tqrstuvwx\x01yz\x7f\\\\",
                                 "abcdefghijklmnop\tqrstuvwx\x01yz\x7f\\"},
                      EscapeCase{"jsonEscapeInsideCopy", "{\"a\": \"x\\\\ny\"}", "{\"a\": \"x\\ny\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// These inputs do not survive a round trip, because escaping would double the backslashes that
// were kept.
TEST(PostgresCopyFormat, UnknownEscapesAndATrailingBackslashStayAsWritten) {
    EXPECT_EQ(PostgresStreamEngine::unescapeCopyField("\\x41\\q\\"), "\\x41\\q\\");
    // Unescaping knows nothing of nulls. Whoever reads a field has to compare it with the null
    // string first, or a null would turn into this text.
    EXPECT_EQ(PostgresStreamEngine::unescapeCopyField("\\N"), "\\N");
    // The backslash stands before a two-byte character. Both of its bytes are kept and the
    // following \t is still decoded.
    EXPECT_EQ(PostgresStreamEngine::unescapeCopyField("\\é\\t"), "\\é\t");
}

// MARK: Data rows

TEST(PostgresCopyFormat, ParseCopyRowReadsNullsEscapesAndEmptyFields) {
    using Row = std::vector<OptionalText>;
    // Five fields: plain text, a null, an escaped tab, an empty text and the text \N. An empty
    // field is not null in the default format.
    EXPECT_EQ(PostgresStreamEngine::parseCopyRow("1\t\\N\ta\\tb\t\t\\\\N\n", 5),
              (Row{"1", std::nullopt, "a\tb", "", "\\N"}));
    EXPECT_EQ(PostgresStreamEngine::parseCopyRow("1\tx\r\n", 2), (Row{"1", "x"}));
    // Here a CR at the very end is dropped even without an LF, whereas `scrubCopyLine` keeps it in
    // the last field.
    EXPECT_EQ(PostgresStreamEngine::parseCopyRow("1\tx\r", 2), (Row{"1", "x"}));
    // The second argument does not pad the row: an empty line is one empty field although 2 is
    // passed.
    EXPECT_EQ(PostgresStreamEngine::parseCopyRow("\n", 2), (Row{""}));
    // The invalid byte becomes U+FFFD, the bytes EF BF BD. The literals are split because a hex
    // escape would otherwise take in the following b as a digit.
    EXPECT_EQ(PostgresStreamEngine::parseCopyRow("a\xff" "b\n", 1), (Row{"a\xEF\xBF\xBD" "b"}));
}

// MARK: Scrubbing one COPY line

struct CopyLineRun {
    std::string line;
    // Fields whose value really changed, not fields that had a rule.
    std::int64_t changed = 0;
};

// `rules` goes by field position and a null pointer leaves its field alone. The rules are borrowed
// and must outlive the call.
CopyLineRun scrubLine(std::string_view line, const std::vector<const ColumnRule*>& rules) {
    CopyLineRun run;
    run.changed = PostgresStreamEngine::scrubCopyLine(line, rules, testScrubber(), run.line);
    return run;
}

TEST(PostgresCopyLine, RewritesOnlyRuledFieldsAndKeepsTheLineEnd) {
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    const std::string fake = fakeEmail("ann@example.com");

    // The unruled third field keeps its \t escape as written instead of being decoded and encoded
    // again, and the CRLF comes back unchanged.
    const CopyLineRun crlf = scrubLine("7\tann@example.com\tnote\\twith tab\r\n", {nullptr, &email});
    EXPECT_EQ(crlf.line, "7\t" + fake + "\tnote\\twith tab\r\n");
    EXPECT_EQ(crlf.changed, 1);

    // The ruled field is the last one: the CR belongs to the line end, not to the value.
    const CopyLineRun last = scrubLine("7\tann@example.com\r\n", {nullptr, &email});
    EXPECT_EQ(last.line, "7\t" + fake + "\r\n");

    // Without a final LF nothing is set aside, so a lone CR is part of the last field.
    const CopyLineRun loneCR = scrubLine("7\tann@example.com\r", {nullptr, &email});
    EXPECT_EQ(loneCR.line, "7\t" + fakeEmail("ann@example.com\r"));

    // Extra fields beyond the rules stay; a short line simply has fewer fields.
    EXPECT_EQ(scrubLine("1\tann@example.com\textra\\\\\t\\N\n", {nullptr, &email, nullptr}).line,
              "1\t" + fake + "\textra\\\\\t\\N\n");
    // The ruled field does not exist in this row, and none is made up for it. Whether a short row
    // is an error is decided elsewhere, not in this function.
    EXPECT_EQ(scrubLine("1\n", {nullptr, &email}).line, "1\n");
    // No line end in the input, so none in the output.
    EXPECT_EQ(scrubLine("ann@example.com", {&email}).line, fake);
}

TEST(PostgresCopyLine, UnescapesARuledFieldBeforeScrubbingAndEscapesTheResult) {
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    // The rule has to see the real tab and not the two characters \t, or the same address would
    // get different fakes depending on how it was written.
    EXPECT_EQ(scrubLine("a\\tb@example.com\n", {&email}).line,
              PostgresStreamEngine::escapeCopyField(fakeEmail("a\tb@example.com")) + "\n");

    // A value the rule leaves as it is comes back with the same escapes and does not count.
    const ColumnRule date = testing::makeRule({.name = "born", .strategy = ScrubStrategy::dateShift});
    // The text is no date, so the date rule hands it back unchanged.
    const CopyLineRun kept = scrubLine("x\\ty\\\\z\\nw\t1\n", {&date});
    EXPECT_EQ(kept.line, "x\\ty\\\\z\\nw\t1\n");
    EXPECT_EQ(kept.changed, 0);
}

struct NullFieldCase {
    const char* name;
    ScrubStrategy strategy;
    // Whether the rule asks to leave nulls alone.
    bool preserveNull;
    // Whether the field holds text afterwards, which also decides if it counts as changed.
    bool becomesText;
};

void PrintTo(const NullFieldCase& c, std::ostream* os) { *os << c.name; }

class PostgresCopyNullField : public ::testing::TestWithParam<NullFieldCase> {};

TEST_P(PostgresCopyNullField, FollowsTheRule) {
    const NullFieldCase& c = GetParam();
    const ColumnRule r =
        testing::makeRule({.name = "c", .strategy = c.strategy, .enabled = true, .preserveNull = c.preserveNull});
    const CopyLineRun run = scrubLine("1\t\\N\n", {nullptr, &r});
    if (c.becomesText) {
        // Asks the scrubber itself what it makes of a null, so the check does not depend on the
        // wording of the fake.
        const std::optional<std::string> fake = testScrubber().scrub(std::nullopt, r);
        ASSERT_TRUE(fake.has_value());
        EXPECT_EQ(run.line, "1\t" + PostgresStreamEngine::escapeCopyField(*fake) + "\n");
        EXPECT_EQ(run.changed, 1);
    } else {
        EXPECT_EQ(run.line, "1\t\\N\n");
        EXPECT_EQ(run.changed, 0);
    }
}

// A null turns into text when the rule does not preserve nulls, except with `nullify`, which has
// nothing left to do: \N stays \N and is not counted.
INSTANTIATE_TEST_SUITE_P(
    PostgresCopyFormat, PostgresCopyNullField,
    ::testing::Values(NullFieldCase{"preservedNull", ScrubStrategy::deterministicEmail, true, false},
                      NullFieldCase{"fakedNull", ScrubStrategy::deterministicEmail, false, true},
                      NullFieldCase{"redactedNull", ScrubStrategy::constantRedact, false, true},
                      NullFieldCase{"nullifiedNull", ScrubStrategy::nullify, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PostgresCopyLine, TextTurnedToNullCounts) {
    const ColumnRule gone = testing::makeRule({.name = "c", .strategy = ScrubStrategy::nullify});
    const CopyLineRun run = scrubLine("secret\t\\N\n", {&gone, &gone});
    EXPECT_EQ(run.line, "\\N\t\\N\n");
    // Two ruled fields but one change, because the second was null already.
    EXPECT_EQ(run.changed, 1);
}

TEST(PostgresCopyLine, InvalidUtf8IsReplacedOnlyInRuledFields) {
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    // The first field has no rule, so its two invalid bytes come back as they were. In the ruled
    // one the bad byte is replaced before the fake is computed, and the fake belongs to the
    // replaced text.
    const CopyLineRun run = scrubLine("\xff\xfe\tann\xff@example.com\n", {nullptr, &email});
    EXPECT_EQ(run.line, "\xff\xfe\t" + fakeEmail("ann\xEF\xBF\xBD@example.com") + "\n");
}

// MARK: Inspection

TEST(PostgresInspection, CopyBlockGivesColumnsExactCountAndSamples) {
    testing::ScratchDirectory dir;
    const auto result = inspectText(dir,
                                    "SET client_encoding = 'UTF8';\n"
                                    "CREATE TABLE public.users (id integer, email text);\n"
                                    "COPY public.users (id, email) FROM stdin;\n"
                                    "1\tann@example.com\n"
                                    "2\t\\N\n"
                                    "\\.\n");
    EXPECT_EQ(result.format, DumpFormat::postgresSQL);
    // A delimiter is reported for CSV files, not for a dump.
    EXPECT_EQ(result.csvDelimiter, std::nullopt);
    ASSERT_EQ(result.tables.size(), 1u);
    const TableSchema& users = result.tables[0];
    EXPECT_EQ(users.name, "public.users");
    EXPECT_EQ(columnNames(users), (std::vector<std::string>{"id", "email"}));
    // Two rows were read to the end marker, so despite the field's name the count is exact.
    EXPECT_EQ(users.estimatedRowCount, 2);
    EXPECT_EQ(users.sourceKind, TableSourceKind::copy);
    // The \N in the second row is sampled as a missing value, not as text.
    EXPECT_EQ(users.sampleRows, (std::vector<SampleRow>{{"1", "ann@example.com"}, {"2", std::nullopt}}));
    EXPECT_EQ(users.columns[1].detectedCategory, PIICategory::email);
}

TEST(PostgresInspection, ValuesAreSampledUnderTheirColumnNamesAndEveryNamedColumnIsListed) {
    testing::ScratchDirectory dir;
    const auto result = inspectText(dir,
                                    "COPY public.t (a, b) FROM stdin;\n"
                                    "1\tx\n"
                                    "\\.\n"
                                    "INSERT INTO public.t (b, a) VALUES ('y', 2), ('z', 3);\n"
                                    "INSERT INTO bare VALUES (1, 'p', NULL);\n"
                                    "insert into bare (x, y, z) values (2, 'q', 'r');\n"
                                    "INSERT INTO ins (k) VALUES (E'a\\tb');\n");
    ASSERT_EQ(result.tables.size(), 3u);
    EXPECT_EQ(result.tables[0].name, "public.t");
    EXPECT_EQ(result.tables[0].sourceKind, TableSourceKind::mixed);
    EXPECT_EQ(columnNames(result.tables[0]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(result.tables[0].estimatedRowCount, 3);
    // The INSERT names its columns as (b, a), so ('y', 2) is sampled as a = 2 and b = y, in the
    // order the COPY set up. Samples filed by position would mix the columns.
    EXPECT_EQ(result.tables[0].sampleRows, (std::vector<SampleRow>{{"1", "x"}, {"2", "y"}, {"3", "z"}}));

    // The scrub looks values up by name, so names first seen later are columns too.
    EXPECT_EQ(result.tables[1].name, "bare");
    EXPECT_EQ(result.tables[1].sourceKind, TableSourceKind::insert);
    // The first INSERT has no column list and the dump has no CREATE TABLE for it, so its values
    // are called col_1 to col_3. The names of the second INSERT are added behind them and not
    // matched to them by position.
    EXPECT_EQ(columnNames(result.tables[1]), (std::vector<std::string>{"col_1", "col_2", "col_3", "x", "y", "z"}));
    EXPECT_EQ(result.tables[1].sampleRows,
              (std::vector<SampleRow>{{"1", "p", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                      {std::nullopt, std::nullopt, std::nullopt, "2", "q", "r"}}));

    // The E prefix turns on backslash escapes, so the value holds a real tab.
    EXPECT_EQ(result.tables[2].sampleRows, (std::vector<SampleRow>{{"a\tb"}}));
}

TEST(PostgresInspection, IndentedAndLowerCaseStatementsAreReadAndDataLinesStayData) {
    testing::ScratchDirectory dir;
    const auto result = inspectText(dir,
                                    " COPY indented (a) FROM stdin;\n"
                                    "INSERT INTO inside (a) VALUES (1);\n"
                                    "COPY inside (a) FROM stdin;\n"
                                    "\\.\r\n"
                                    "\tinsert into indented2 (a) values (1);\n"
                                    "COPY nolist FROM stdin;\n"
                                    "1\n"
                                    "\\.\n"
                                    "INSERT INTO broken (a) VALUES;\n"
                                    "copy u (a) from stdin;\n"
                                    "\\.\n");
    // The names missing here are as telling as those present: "inside" appears only in data lines,
    // "nolist" has no columns to name, and the statement for "broken" has no values.
    ASSERT_EQ(result.tables.size(), 3u);
    EXPECT_EQ(result.tables[0].name, "indented");
    // Both lines look like statements, but inside a block everything up to the end marker is data.
    // An engine that looked at the line start alone would invent a table.
    EXPECT_EQ(result.tables[0].estimatedRowCount, 2);
    EXPECT_EQ(result.tables[0].sampleRows,
              (std::vector<SampleRow>{{"INSERT INTO inside (a) VALUES (1);"}, {"COPY inside (a) FROM stdin;"}}));
    EXPECT_EQ(result.tables[1].name, "indented2");
    EXPECT_EQ(result.tables[1].estimatedRowCount, 1);
    // A COPY without a column list has nothing to name its columns by; its rows stay data.
    EXPECT_EQ(result.tables[2].name, "u");
    // A block that ends at once still gives a table, since its header names the columns.
    EXPECT_EQ(result.tables[2].estimatedRowCount, 0);
}

TEST(PostgresInspection, CountsEveryRowButSamplesOnlyTheFirst) {
    testing::ScratchDirectory dir;
    std::string dump = "COPY big (n, email) FROM stdin;\n";
    for (int i = 0; i < 70; ++i) dump += std::to_string(i) + "\tu" + std::to_string(i) + "@example.com\n";
    dump += "\\.\nINSERT INTO many (n) VALUES ";
    // One statement with 60 tuples, so the count has to come from the tuples and not from the
    // statements.
    for (int i = 0; i < 60; ++i) dump += (i > 0 ? ",(" : "(") + std::to_string(i) + ")";
    dump += ";\n";
    const auto result = inspectText(dir, dump);
    ASSERT_EQ(result.tables.size(), 2u);
    EXPECT_EQ(result.tables[0].estimatedRowCount, 70);
    ASSERT_EQ(result.tables[0].sampleRows.size(), 20u);
    // Index 19 is the last of 20 samples and comes from the 20th row, so the samples are the first
    // rows in order.
    EXPECT_EQ(result.tables[0].sampleRows[19], (SampleRow{"19", "u19@example.com"}));
    EXPECT_EQ(result.tables[1].estimatedRowCount, 60);
    EXPECT_EQ(result.tables[1].sampleRows.size(), 20u);
}

// pg_dump --inserts writes a value holding a line break with the break itself inside the quotes.
constexpr std::string_view multiLineInserts =
    "INSERT INTO public.people (id, email, bio) VALUES (1, 'ann@example.com', 'line one\n"
    "line two');\n"
    "INSERT INTO public.people (id, email, bio) VALUES (2, 'bob@example.com\n"
    "', 'x');\n"
    "INSERT INTO public.people VALUES\n"
    "    (3, 'cy@example.com', 'y'),\n"
    "    (4, 'di@example.com', 'z');\n";

TEST(PostgresInspection, MultiLineStatementsAreCountedAndSampled) {
    testing::ScratchDirectory dir;
    const auto result = inspectText(dir, multiLineInserts);
    ASSERT_EQ(result.tables.size(), 1u);
    // Three statements, the last with two tuples. Counting lines or statements would give another
    // number.
    EXPECT_EQ(result.tables[0].estimatedRowCount, 4);
    ASSERT_GE(result.tables[0].sampleRows.size(), 2u);
    // Stands for a column that a row has no value for. The named and the list-less statements use
    // different columns, so each sample has three of these.
    const std::optional<std::string> none;
    EXPECT_EQ(result.tables[0].sampleRows[0], (SampleRow{"1", "ann@example.com", "line one\nline two", none, none, none}));
    // The line break before the closing quote is part of the address and must stay in the value.
    EXPECT_EQ(result.tables[0].sampleRows[1], (SampleRow{"2", "bob@example.com\n", "x", none, none, none}));
    EXPECT_EQ(result.tables[0].sampleRows[2], (SampleRow{none, none, none, "3", "cy@example.com", "y"}));
}

// Points TMPDIR at a scratch folder while the demo is written.
class PostgresDemoInspection : public ::testing::Test {
protected:
    // Declared before the override, whose path lies inside it. Members are destroyed in reverse
    // order, so TMPDIR is set back before the folder goes.
    testing::ScratchDirectory dir_;
    testing::TemporaryDirectoryOverride temporaryDirectory_{dir_.file("tmp")};
};

TEST_F(PostgresDemoInspection, FindsTheThreeDemoTables) {
    // Written under the overridden TMPDIR, so the demo file goes away with the scratch folder.
    const auto path = DemoDumpGenerator::generate(DemoDumpGenerator::DemoKind::postgresEcommerce);
    const auto result = PostgresStreamEngine::inspect(path);
    ASSERT_EQ(result.tables.size(), 3u);
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"public.users", 8}, {"public.orders", 6}, {"public.events", 4}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.tables[i].name, expected[i].first);
        EXPECT_EQ(result.tables[i].estimatedRowCount, expected[i].second);
    }
    const TableSchema& users = result.tables[0];
    const auto names = columnNames(users);
    // Position of the column, or the number of columns if it is missing. The assertion below
    // catches that case before the value is used as an index.
    const auto phone = std::find(names.begin(), names.end(), "phone") - names.begin();
    ASSERT_LT(static_cast<std::size_t>(phone), names.size());
    ASSERT_GE(users.sampleRows.size(), 3u);
    // The third demo user has no phone number, which must show up as a null and not as an empty
    // text.
    EXPECT_EQ(users.sampleRows[2][static_cast<std::size_t>(phone)], std::nullopt);
    EXPECT_EQ(users.sampleRows[0][static_cast<std::size_t>(phone)], "+1 (555) 010-4821");
}

// MARK: Scrub

TEST(PostgresScrub, RewritesRuledCopyAndInsertDataAndCopiesEverythingElse) {
    testing::ScratchDirectory dir;
    const std::string dump =
        "-- PostgreSQL database dump\n"
        "SET standard_conforming_strings = on;\n"
        "COPY public.users (id, email, note) FROM stdin;\n"
        "1\tann@example.com\tfirst\\tnote\n"
        "2\t\\N\tsecond\r\n"
        "\\.\n"
        "COPY public.plain (id, email) FROM stdin;\n"
        "1\tann@example.com\n"
        "\\.\n"
        "INSERT INTO public.users (id, email, note) VALUES (3, 'bob@example.com', 'n'), (4, NULL, 'm');\n"
        "INSERT INTO public.plain (id, email) VALUES (5, 'ann@example.com');\n"
        "\n";
    // Three kinds of rule: `id` is enabled but has no strategy and stays as it is, `email` is
    // active, and the rule on public.plain is disabled, which makes that table count as unruled.
    const ScrubRun run = runScrub(
        dir, dump,
        {table("public.users", {testing::makeRule({.name = "id", .enabled = true}),
                                testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}),
         table(
             "public.plain",
             {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail, .enabled = false})})});
    // An INSERT of a ruled table is written anew, so the spaces between its values and tuples are
    // gone. The INSERT into public.plain keeps its spaces because it is copied and not rebuilt.
    const std::string expected =
        "-- PostgreSQL database dump\n"
        "SET standard_conforming_strings = on;\n"
        "COPY public.users (id, email, note) FROM stdin;\n"
        "1\t" + fakeEmail("ann@example.com") + "\tfirst\\tnote\n"
        "2\t\\N\tsecond\r\n"
        "\\.\n"
        "COPY public.plain (id, email) FROM stdin;\n"
        "1\tann@example.com\n"
        "\\.\n"
        "INSERT INTO public.users (id, email, note) VALUES (3,'" + fakeEmail("bob@example.com") + "','n'),(4,NULL,'m');\n"
        "INSERT INTO public.plain (id, email) VALUES (5, 'ann@example.com');\n"
        "\n";
    EXPECT_EQ(run.output, expected);
    // Every COPY row counts, ruled or not; INSERT rows only of ruled tables.
    EXPECT_EQ(run.metrics.rowsProcessed, 2 + 1 + 2);
    // The two addresses in public.users. The nulls are preserved and do not count.
    EXPECT_EQ(run.metrics.cellsScrubbed, 2);
    EXPECT_EQ(run.metrics.outputBytes, static_cast<std::int64_t>(expected.size()));
    ASSERT_FALSE(run.reports.empty());
    // Throughput depends on the clock, so the expected value takes it from the report itself,
    // which leaves the other fields to be compared.
    EXPECT_EQ(run.reports.back(), (ScrubProgress{.bytesProcessed = static_cast<std::int64_t>(dump.size()),
                                                 .totalBytes = static_cast<std::int64_t>(dump.size()),
                                                 .rowsProcessed = 5,
                                                 .throughputMBPerSec = run.reports.back().throughputMBPerSec,
                                                 .currentTable = "Complete"}));
}

TEST(PostgresScrub, WithoutActiveRulesTheOutputIsTheInputByteForByte) {
    testing::ScratchDirectory dir;
    std::string dump = "COPY t (a, email) FROM stdin;\r\n";
    // The byte 0xFF is no valid UTF-8 and the lines end in CRLF, so decoding or normalising
    // anything would show in the comparison.
    for (int i = 0; i < 3000; ++i) dump += std::to_string(i) + "\tu\xff" + std::to_string(i) + "@example.com\r\n";
    dump += "\\.\r\nINSERT INTO t (a, email) VALUES (1, 'x\n\ny');\n"
            "INSERT INTO t (a, email) VALUES (2, 'no line end')";
    // Neither rule is active: one is enabled without a strategy, the other has a strategy but is
    // disabled. The table is therefore copied, including the blank line inside the string and the
    // last statement without a semicolon.
    const ScrubRun run =
        runScrub(dir, dump,
                 {table("t", {testing::makeRule({.name = "email", .enabled = true}),
                              testing::makeRule({.name = "a", .strategy = ScrubStrategy::phone, .enabled = false})})});
    EXPECT_EQ(run.output, dump);
    // The COPY rows alone. The INSERTs belong to a table without active rules, so their rows are
    // not counted.
    EXPECT_EQ(run.metrics.rowsProcessed, 3000);
    EXPECT_EQ(run.metrics.cellsScrubbed, 0);
}

TEST(PostgresScrub, MultiLineInsertsAreScrubbedAndCounted) {
    testing::ScratchDirectory dir;
    // Two rules on one table: `email` reaches the statements with a column list, and `col_2` the
    // one without, where the address is the second value.
    const ScrubRun run =
        runScrub(dir, multiLineInserts,
                 {table("public.people",
                        {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                         testing::makeRule({.name = "col_2", .strategy = ScrubStrategy::deterministicEmail})})});
    for (const char* original : {"ann@example.com", "bob@example.com", "cy@example.com", "di@example.com"}) {
        EXPECT_EQ(run.output.find(original), std::string::npos) << original;
    }
    EXPECT_NE(run.output.find("'line one\nline two'"), std::string::npos);
    // The fake is made from the whole value with its line break. Looking for the fake of the bare
    // address would find nothing.
    EXPECT_NE(run.output.find("'" + fakeEmail("bob@example.com\n") + "'"), std::string::npos);
    EXPECT_NE(run.output.find("'" + fakeEmail("cy@example.com") + "'"), std::string::npos);
    EXPECT_EQ(run.metrics.rowsProcessed, 4);
    EXPECT_EQ(run.metrics.cellsScrubbed, 4);
}

TEST(PostgresScrub, StatementsWithoutColumnListMatchOnlyPositionalNames) {
    testing::ScratchDirectory dir;
    const std::string dump = "INSERT INTO t VALUES (1, 'ann@example.com');\n";
    const ScrubRun named = runScrub(
        dir, dump, {table("t", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})});
    // No value has changed, yet the space after the comma is gone: the table has an active rule,
    // so its statement is parsed and written anew.
    EXPECT_EQ(named.output, "INSERT INTO t VALUES (1,'ann@example.com');\n");
    EXPECT_EQ(named.metrics.rowsProcessed, 1);
    // Nothing says that the second value is an e-mail address, so a rule by that name finds no
    // column. The positional name below does.
    EXPECT_EQ(named.metrics.cellsScrubbed, 0);

    const ScrubRun positional = runScrub(
        dir, dump, {table("t", {testing::makeRule({.name = "col_2", .strategy = ScrubStrategy::deterministicEmail})})});
    EXPECT_EQ(positional.output, "INSERT INTO t VALUES (1,'" + fakeEmail("ann@example.com") + "');\n");
}

TEST(PostgresScrub, RuleMapTakesTheLaterRuleAndKeepsARuledTableAgainstAnUnruledTwin) {
    testing::ScratchDirectory dir;
    const std::string dump = "COPY t (email) FROM stdin;\nann@example.com\n\\.\n";
    // Within a table the later rule for a column wins, so the address is redacted and not faked.
    // The second entry for t has no active rule and must not replace the first, or the address
    // would be copied.
    const ScrubRun run = runScrub(
        dir, dump,
        {table("t", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                     testing::makeRule({.name = "email", .strategy = ScrubStrategy::constantRedact})}),
         table("t", {testing::makeRule(
                        {.name = "email", .strategy = ScrubStrategy::deterministicEmail, .enabled = false})})});
    EXPECT_EQ(run.output, "COPY t (email) FROM stdin;\n[REDACTED]\n\\.\n");
}

// MARK: COPY blocks in other formats

TEST(PostgresScrub, CsvCopyKeepsQuotingAndRewritesOnlyRuledFields) {
    testing::ScratchDirectory dir;
    const std::string dump =
        "COPY public.users (id, email, bio) FROM stdin WITH (FORMAT csv, HEADER, NULL 'NULL');\n"
        "id,email,bio\n"
        "1,ann@example.com,\"line one\n"
        "line two, with comma\tand tab\"\n"
        "2,\"bob@example.com\",NULL\n"
        "3,NULL,\"say \"\"hi\"\"\"\n"
        "\\.\n"
        "COPY public.plain (id, email) FROM stdin CSV;\n"
        "1,\"ann@example.com\"\n"
        "\\.\n";
    // The rule for public.bio names a table the dump does not have. It must not reach the column
    // `bio` of public.users, where the matching part is the column and not the table.
    const ScrubRun run = runScrub(
        dir, dump,
        {table("public.users", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}),
         table("public.bio", {testing::makeRule({.name = "bio", .strategy = ScrubStrategy::constantRedact})})});
    // The header line is copied and not scrubbed. Bob's address loses its quotes because the field
    // is written anew and the fake needs none, while unruled fields keep theirs along with the
    // doubled quotes and the line break.
    EXPECT_EQ(run.output,
              "COPY public.users (id, email, bio) FROM stdin WITH (FORMAT csv, HEADER, NULL 'NULL');\n"
              "id,email,bio\n"
              "1," + fakeEmail("ann@example.com") + ",\"line one\n"
              "line two, with comma\tand tab\"\n"
              "2," + fakeEmail("bob@example.com") + ",NULL\n"
              "3,NULL,\"say \"\"hi\"\"\"\n"
              "\\.\n"
              "COPY public.plain (id, email) FROM stdin CSV;\n"
              "1,\"ann@example.com\"\n"
              "\\.\n");
    // Three records in the first block and one in the second. The header line and the break inside
    // a quoted field add no rows.
    EXPECT_EQ(run.metrics.rowsProcessed, 4);
    EXPECT_EQ(run.metrics.cellsScrubbed, 2);

    const auto result = inspectText(dir, dump);
    ASSERT_EQ(result.tables.size(), 2u);
    EXPECT_EQ(result.tables[0].estimatedRowCount, 3);
    // The inspection undoes CSV quoting: "say ""hi""" is sampled as say "hi". The unquoted NULL
    // equals the block's null string and becomes a missing value.
    EXPECT_EQ(result.tables[0].sampleRows,
              (std::vector<SampleRow>{{"1", "ann@example.com", "line one\nline two, with comma\tand tab"},
                                      {"2", "bob@example.com", std::nullopt},
                                      {"3", std::nullopt, "say \"hi\""}}));
}

TEST(PostgresScrub, CsvEscapesAndForcedColumnsReadAsPostgreSQLReadsThem) {
    testing::ScratchDirectory dir;
    // The row holds x"y, with the quote escaped by a backslash, and then an empty field after the
    // semicolon.
    const std::string dump =
        "COPY t (a, b) FROM stdin WITH (FORMAT csv, DELIMITER ';', ESCAPE '\\', FORCE_NOT_NULL (b));\n"
        "\"x\\\"y\";\n"
        "\\.\n";
    const ScrubRun run = runScrub(
        dir, dump,
        {table("t",
               {testing::makeRule({.name = "a", .strategy = ScrubStrategy::constantRedact}),
                testing::makeRule({.name = "b", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})})});
    // FORCE_NOT_NULL makes b's empty field the empty text, which the rule redacts.
    EXPECT_EQ(run.output, "COPY t (a, b) FROM stdin WITH (FORMAT csv, DELIMITER ';', ESCAPE '\\', FORCE_NOT_NULL (b));\n"
                          "[REDACTED];[REDACTED]\n"
                          "\\.\n");
    // The empty field is sampled as an empty text, not as a missing value, so the inspection
    // follows FORCE_NOT_NULL as well.
    EXPECT_EQ(inspectText(dir, dump).tables[0].sampleRows, (std::vector<SampleRow>{{"x\"y", ""}}));
}

TEST(PostgresScrub, TextCopyWithItsOwnDelimiterAndNullString) {
    testing::ScratchDirectory dir;
    // With NULL '' an empty field is a null, so the second row has no address. In the first row \|
    // is a bar inside the note and does not start another field.
    const std::string dump = "COPY public.users (id, email, note) FROM stdin WITH (DELIMITER '|', NULL '');\n"
                             "1|ann@example.com|a\\|b\n"
                             "2||x\n"
                             "\\.\n";
    const ScrubRun run = runScrub(
        dir, dump,
        {table("public.users", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                                testing::makeRule({.name = "note", .strategy = ScrubStrategy::constantRedact})})});
    // The empty address stays empty, because it is a null and the rule preserves nulls. Had it
    // been read as an empty text, a fake would stand there.
    EXPECT_EQ(run.output, "COPY public.users (id, email, note) FROM stdin WITH (DELIMITER '|', NULL '');\n"
                          "1|" + fakeEmail("ann@example.com") + "|[REDACTED]\n"
                          "2||[REDACTED]\n"
                          "\\.\n");
    EXPECT_EQ(inspectText(dir, dump).tables[0].sampleRows,
              (std::vector<SampleRow>{{"1", "ann@example.com", "a|b"}, {"2", std::nullopt, "x"}}));
}

TEST(PostgresCopyLine, ABackslashEscapedDelimiterIsData) {
    // The first tab follows a backslash and is data, so the fields are "a<tab>b" and "c".
    EXPECT_EQ(PostgresStreamEngine::countCopyTextFields("a\\\tb\tc\n", '\t'), 2u);
    // Here the backslash is itself escaped, so the tab separates.
    EXPECT_EQ(PostgresStreamEngine::countCopyTextFields("a\\\\\tb\n", '\t'), 2u);
    // Three backslashes are an escaped backslash and one that escapes the tab. Looking just one
    // byte back would not tell this from the case before.
    EXPECT_EQ(PostgresStreamEngine::countCopyTextFields("\\\\\\\t\n", '\t'), 1u);
    // An empty line is one empty field, the same answer as `parseCopyRow` gives.
    EXPECT_EQ(PostgresStreamEngine::countCopyTextFields("\r\n", '\t'), 1u);
}

// MARK: Bytes in other encodings

TEST(PostgresScrub, Latin1TextIsReadAsBytesAndOnlyRuledValuesAreDecoded) {
    testing::ScratchDirectory dir;
    // 0xE9 stands for an accented letter in Latin-1 but is invalid here as UTF-8. The row in the
    // COPY block splits its literal because the next letter, e, would be read as a hex digit.
    const std::string dump =
        "SET client_encoding = 'LATIN1';\n"
        "INSERT INTO public.people (id, name, email) VALUES (1, 'Jos\xe9', 'jos\xe9@example.com');\n"
        "COPY public.people (id, name, email) FROM stdin;\n"
        "2\tRen\xe9" "e\trene\xe9@example.com\n"
        "\\.\n";
    const auto result = inspectText(dir, dump);
    ASSERT_EQ(result.tables.size(), 1u);
    EXPECT_EQ(result.tables[0].estimatedRowCount, 2);
    EXPECT_EQ(result.tables[0].sourceKind, TableSourceKind::mixed);
    // Samples are meant to be shown, so the invalid byte is replaced in them. The scrub below
    // keeps the same byte in the unruled name.
    EXPECT_EQ(result.tables[0].sampleRows[0], (SampleRow{"1", "Jos\xEF\xBF\xBD", "jos\xEF\xBF\xBD@example.com"}));

    const ScrubRun run =
        runScrub(dir, dump,
                 {table("public.people",
                        {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})});
    // The names keep their original byte because they are never decoded. The ruled addresses are
    // decoded first, so their fakes come from the text with the replacement character.
    EXPECT_EQ(run.output,
              "SET client_encoding = 'LATIN1';\n"
              "INSERT INTO public.people (id, name, email) VALUES (1,'Jos\xe9','" +
                  fakeEmail("jos\xEF\xBF\xBD@example.com") + "');\n"
              "COPY public.people (id, name, email) FROM stdin;\n"
              "2\tRen\xe9" "e\t" + fakeEmail("rene\xEF\xBF\xBD@example.com") + "\n"
              "\\.\n");
    EXPECT_EQ(run.metrics.cellsScrubbed, 2);
}

TEST(PostgresScrub, CommentsHoldingQuotesEndNothing) {
    testing::ScratchDirectory dir;
    // Each comment holds a single apostrophe. Taken for the start of a string, it would swallow
    // the following statements and let their addresses through.
    const std::string dump = "INSERT INTO public.users (id, email) VALUES (1, 'ann@example.com'); -- Alice's account\n"
                             "-- it's a note\n"
                             "/* Bob's */ COPY public.users (id, email) FROM stdin;\n"
                             "2\tbob@example.com\n"
                             "\\.\n"
                             "INSERT INTO public.users (id, email) VALUES (3, 'cy@example.com');\n"
                             "INSERT INTO public.other (id, email) VALUES (4, 'di@example.com'); -- Di's\n";
    // The COPY after the block comment is read and scrubbed. An INSERT in the same position is
    // refused, as the case insertAfterAComment below shows.
    const ScrubRun run = runScrub(
        dir, dump,
        {table("public.users", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})});
    for (const char* original : {"ann@example.com", "bob@example.com", "cy@example.com"}) {
        EXPECT_EQ(run.output.find(original), std::string::npos) << original;
    }
    // The table without rules is copied as it came, comment and all.
    EXPECT_NE(run.output.find("INSERT INTO public.other (id, email) VALUES (4, 'di@example.com'); -- Di's\n"),
              std::string::npos);
    // The INSERT into public.other is not counted, because that table has no rules.
    EXPECT_EQ(run.metrics.rowsProcessed, 3);
    EXPECT_EQ(inspectText(dir, dump).tables[0].estimatedRowCount, 3);
}

// MARK: Schema that holds statements

TEST(PostgresScrub, FunctionBodiesAreSchemaAndStayByteIdentical) {
    testing::ScratchDirectory dir;
    // Lines that look like data statements, placed where they are not: in a $$ body, in a $_$ body
    // that itself contains $$ and a quoted string, in a string with doubled quotes, and in a block
    // comment. Each has to be skipped to its own end mark.
    const std::string body =
        "CREATE FUNCTION public.log_user() RETURNS trigger\n"
        "    LANGUAGE plpgsql\n"
        "    AS $$\n"
        "BEGIN\n"
        "INSERT INTO public.users (id, email) VALUES (NEW.id, 'audit@example.com');\n"
        "COPY public.users (id, email) FROM stdin;\n"
        "  RETURN NEW;\n"
        "END;\n"
        "$$;\n"
        "CREATE FUNCTION public.f() RETURNS text LANGUAGE sql AS $_$SELECT 'it''s $$'\n"
        "INSERT INTO public.users (id, email) VALUES (2, 'x@example.com');\n"
        "$_$;\n"
        "COMMENT ON TABLE public.users IS 'first line\n"
        "INSERT INTO public.users (id, email) VALUES (3, ''y@example.com'');\n"
        "';\n"
        "/* a comment\n"
        "COPY public.users (id, email) FROM stdin;\n"
        "*/\n";
    // One real statement after all of that. It is found only if every construct before it was
    // closed at the right place.
    const std::string dump = body + "INSERT INTO public.users (id, email) VALUES (1, 'ann@example.com');\n";
    const auto result = inspectText(dir, dump);
    ASSERT_EQ(result.tables.size(), 1u);
    EXPECT_EQ(result.tables[0].estimatedRowCount, 1);

    const ScrubRun run = runScrub(
        dir, dump,
        {table("public.users", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})});
    // The body comes first in the expected text exactly as written, so even a changed space inside
    // a function would fail.
    EXPECT_EQ(run.output,
              body + "INSERT INTO public.users (id, email) VALUES (1,'" + fakeEmail("ann@example.com") + "');\n");
    EXPECT_EQ(run.metrics.rowsProcessed, 1);
}

// MARK: Column names from the dump's definitions

constexpr std::string_view definedPeople =
    "CREATE TABLE public.people (\n"
    "    id integer NOT NULL,\n"
    "    first_name text,\n"
    "    email character varying(255)\n"
    ");\n"
    "CREATE TABLE public.child (\n"
    "    extra text\n"
    ")\nINHERITS (public.people);\n"
    "INSERT INTO public.people VALUES (1, 'Ann', 'ann@example.com');\n"
    "COPY public.people FROM stdin;\n"
    "2\tBob\tbob@example.com\n"
    "\\.\n"
    "INSERT INTO public.child VALUES (3, 'Cy', 'cy@example.com', 'x');\n";

TEST(PostgresInspection, StatementsWithoutColumnListTakeTheColumnsOfTheCreateTable) {
    testing::ScratchDirectory dir;
    const auto result = inspectText(dir, definedPeople);
    ASSERT_EQ(result.tables.size(), 2u);
    // The COPY and the INSERT name no columns, so their names come from the CREATE TABLE, in the
    // order of the definition.
    EXPECT_EQ(columnNames(result.tables[0]), (std::vector<std::string>{"id", "first_name", "email"}));
    // One row from the INSERT and one from the COPY.
    EXPECT_EQ(result.tables[0].estimatedRowCount, 2);
    EXPECT_EQ(result.tables[0].sourceKind, TableSourceKind::mixed);
    EXPECT_EQ(result.tables[0].columns[2].detectedCategory, PIICategory::email);
    // Inherited columns come first in the values: names that do not fit in number are not used.
    EXPECT_EQ(columnNames(result.tables[1]), (std::vector<std::string>{"col_1", "col_2", "col_3", "col_4"}));
}

TEST(PostgresScrub, StatementsWithoutColumnListAreRuledByTheirDefinedNames) {
    testing::ScratchDirectory dir;
    // The child table defines one column but its rows have four values, so its address is ruled as
    // `col_3`. In public.people the defined name `email` works although neither statement lists
    // it.
    const ScrubRun run = runScrub(
        dir, definedPeople,
        {table("public.people", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}),
         table("public.child", {testing::makeRule({.name = "col_3", .strategy = ScrubStrategy::deterministicEmail})})});
    for (const char* original : {"ann@example.com", "bob@example.com", "cy@example.com"}) {
        EXPECT_EQ(run.output.find(original), std::string::npos) << original;
    }
    // One address from each of the two statements for public.people and one from the child table.
    EXPECT_EQ(run.metrics.cellsScrubbed, 3);
}

// MARK: Dumps of several databases

TEST(PostgresDumpText, ConnectLinesNameTheirDatabase) {
    using PostgresStreamEngine::connectedDatabase;
    EXPECT_EQ(connectedDatabase("\\connect shop\n"), "shop");
    EXPECT_EQ(connectedDatabase("\\c shop\r\n"), "shop");
    // A doubled quote inside a quoted name stands for one quote.
    EXPECT_EQ(connectedDatabase("\\connect \"Shop\"\"s\"\n"), "Shop\"s");
    // Options are skipped, and the quoted argument is a connection string from which the dbname
    // value is taken, space included.
    EXPECT_EQ(connectedDatabase("\\connect -reuse-previous=on \"dbname='crm db'\"\n"), "crm db");
    // Inside a connection string a quote is escaped by a backslash, not by doubling it, and the
    // settings after the name are ignored.
    EXPECT_EQ(connectedDatabase("\\connect -reuse-previous=on \"dbname='it\\'s' host=x\"\n"), "it's");
    EXPECT_EQ(connectedDatabase("\\connect\n"), std::nullopt);
    // A dash, like a missing argument, names no new database.
    EXPECT_EQ(connectedDatabase("\\connect -\n"), std::nullopt);
    EXPECT_EQ(connectedDatabase("\\copy t from 'x'\n"), std::nullopt);
    // The command has to end after its name, so a longer word that begins with it does not count.
    EXPECT_EQ(connectedDatabase("\\connectx\n"), std::nullopt);
    EXPECT_EQ(connectedDatabase("SELECT 1;\n"), std::nullopt);
}

// Two databases with a table of the same name but different columns, plus a connection to
// template1 that brings no data. The second table is filled by a COPY and an INSERT, so both kinds
// of statement have to follow the current database.
constexpr std::string_view clusterDump =
    "--\n-- PostgreSQL database cluster dump\n--\n"
    "CREATE ROLE app;\n"
    "\\connect template1\n"
    "\\connect shop\n"
    "COPY public.users (id, email) FROM stdin;\n"
    "1\tann@example.com\n"
    "\\.\n"
    "\\connect -reuse-previous=on \"dbname='crm db'\"\n"
    "COPY public.users (id, nickname) FROM stdin;\n"
    "1\tann@example.com\n"
    "\\.\n"
    "INSERT INTO public.users (id, nickname) VALUES (2, 'bob@example.com');\n";

TEST(PostgresInspection, EveryDatabaseOfAClusterDumpHasItsOwnTables) {
    testing::ScratchDirectory dir;
    const auto result = inspectText(dir, clusterDump);
    ASSERT_EQ(result.tables.size(), 2u);
    // With data from several databases the name gets the database in front, which keeps the two
    // tables apart. template1 has no rows and gives no table.
    EXPECT_EQ(result.tables[0].name, "shop.public.users");
    EXPECT_EQ(columnNames(result.tables[0]), (std::vector<std::string>{"id", "email"}));
    EXPECT_EQ(result.tables[1].name, "crm db.public.users");
    EXPECT_EQ(columnNames(result.tables[1]), (std::vector<std::string>{"id", "nickname"}));
    // The COPY row and the INSERT row of the second database. The row in shop is not added to
    // them.
    EXPECT_EQ(result.tables[1].estimatedRowCount, 2);
}

TEST(PostgresScrub, TablesOfTheSameNameInOtherDatabasesKeepTheirOwnRules) {
    testing::ScratchDirectory dir;
    // The rule on the second database has no strategy, so that table is copied and its address
    // stays. Matching on public.users alone would fake it with the rule meant for shop.
    const ScrubRun run =
        runScrub(dir, clusterDump,
                 {table("shop.public.users",
                        {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}),
                  table("crm db.public.users", {testing::makeRule({.name = "id", .enabled = true})})});
    std::string expected(clusterDump);
    // `find` gives the first occurrence, which is the one in shop, and 15 is the length of the
    // address. The same address further down stays in the expected text.
    expected.replace(expected.find("ann@example.com"), 15, fakeEmail("ann@example.com"));
    EXPECT_EQ(run.output, expected);

    const ScrubRun crm =
        runScrub(dir, clusterDump,
                 {table("crm db.public.users",
                        {testing::makeRule({.name = "nickname", .strategy = ScrubStrategy::constantRedact})})});
    EXPECT_EQ(crm.output.find("bob@example.com"), std::string::npos);
    // The first and the last occurrence are at the same place, so at most one copy is left: the
    // one in shop, for which this run has no rule.
    EXPECT_EQ(crm.output.find("ann@example.com"), crm.output.rfind("ann@example.com"));
    // Ann's entry from the COPY and Bob's from the INSERT.
    EXPECT_EQ(crm.metrics.cellsScrubbed, 2);
}

TEST(PostgresInspection, ADumpOfOneDatabaseKeepsItsTableNames) {
    testing::ScratchDirectory dir;
    const std::string dump = "CREATE DATABASE shop;\n\\connect shop\nCOPY public.users (id, email) FROM stdin;\n"
                             "1\tann@example.com\n\\.\n";
    const auto result = inspectText(dir, dump);
    ASSERT_EQ(result.tables.size(), 1u);
    // A single database needs nothing to tell its tables apart, so the name has no prefix even
    // though the dump connects to it by name. Rules for public.users match as usual.
    EXPECT_EQ(result.tables[0].name, "public.users");
    const ScrubRun run = runScrub(
        dir, dump,
        {table("public.users", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})});
    EXPECT_EQ(run.output.find("ann@example.com"), std::string::npos);
}

// MARK: Failing closed

struct FailureCase {
    const char* name;
    std::string dump;
    // Compared in full, so the wording, the table and the line number are all fixed by the table
    // of cases.
    std::string message;
    // The fault is in the dump itself, so the inspection fails too; otherwise only a scrub
    // with rules on the table that would leak fails.
    bool inspectionFails;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PostgresUnreadableData : public ::testing::TestWithParam<FailureCase> {};

// Runs each broken dump with an active rule on public.users. The error must say where the data
// could not be read, and a partly written output must not remain.
TEST_P(PostgresUnreadableData, FailsNamingTableAndLineAndLeavesNoOutput) {
    const FailureCase& c = GetParam();
    testing::ScratchDirectory dir;
    const auto in = dir.write("input.sql", c.dump);
    const auto out = dir.file("output.sql");
    const std::vector<TableSchema> tables{
        table("public.users", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})};
    // On one thread and on several, where the reader or a worker meets the fault.
    for (const std::size_t threads : {1, 4}) {
        try {
            PostgresStreamEngine::scrub(
                {.inputPath = in, .outputPath = out, .tables = tables, .scrubber = testScrubber(), .threads = threads});
            ADD_FAILURE() << "the scrub succeeded on " << threads << " threads";
        } catch (const VeilbrookError& error) {
            // The same message for both thread counts: which thread meets the fault first must not
            // change the error.
            EXPECT_EQ(std::string(error.what()), c.message) << threads << " threads";
        }
        // The check is repeated for each thread count with the same path, so a file left by the
        // first run would also be noticed.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    if (c.inspectionFails) {
        try {
            PostgresStreamEngine::inspect(in);
            ADD_FAILURE() << "the inspection succeeded";
        } catch (const VeilbrookError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    } else {
        // The inspection has no rules to satisfy, so it accepts dumps in which a scrub would have
        // to leave a ruled value unread.
        EXPECT_NO_THROW(PostgresStreamEngine::inspect(in));
    }
}

constexpr std::string_view usersCopy = "COPY public.users (id, email) FROM stdin;\n";
// Start of the message, completed in the cases by the line number and the reason below.
constexpr std::string_view misplacedMessage = "Could not read the data of table public.users (line ";
constexpr std::string_view misplacedReason =
    "): the statement starts after another statement or a comment on its line, or inside a statement that has not "
    "ended, and cannot be read";

// The line named depends on the fault. A short row gives its own line: the header is 1, the first
// row 2 and the row "2" is 3. A block that is cut off gives the last line read, while a cut-off
// INSERT gives the line it starts on, so the two-line one reports 1. A tuple with three values for
// two columns and a dollar-quoted value holding a comma are refused, since a value could be put
// under the wrong column.
INSTANTIATE_TEST_SUITE_P(
    PostgresFailClosed, PostgresUnreadableData,
    ::testing::Values(
        FailureCase{"rowWithTooFewFields", std::string(usersCopy) + "1\tann@example.com\n2\n\\.\n",
                    "Could not read the data of table public.users (line 3): the row has 1 field where the COPY "
                    "names 2 columns",
                    true},
        FailureCase{"cutOffInsideCopy", std::string(usersCopy) + "1\tann@example.com\n2\tbob@exa",
                    "The dump ends inside the data of table public.users (line 3)", true},
        FailureCase{"cutOffInsideCopyAfterAWholeRow", std::string(usersCopy) + "1\tann@example.com\n",
                    "The dump ends inside the data of table public.users (line 2)", true},
        FailureCase{"cutOffInsideAString",
                    "SET x = 1;\nINSERT INTO public.users (id, email) VALUES (1, 'ann@exa",
                    "The dump ends inside the data of table public.users (line 2)", true},
        FailureCase{"cutOffInsideAMultiLineStatement",
                    "INSERT INTO public.users (id, email) VALUES\n(1, 'ann@example.com'),\n",
                    "The dump ends inside the data of table public.users (line 1)", true},
        FailureCase{"cutOffInsideAQuotedCsvField",
                    "COPY public.users (id, email) FROM stdin WITH (FORMAT csv);\n1,\"ann@example.com\n2,x\n",
                    "The dump ends inside the data of table public.users (line 3)", true},
        FailureCase{"binaryCopy", "COPY public.users (id, email) FROM stdin WITH (FORMAT binary);\n\\.\n",
                    "Could not read the data of table public.users (line 1): FORMAT binary is not supported",
                    true},
        FailureCase{"olderBinaryOption", "COPY public.users (id, email) FROM stdin BINARY;\n\\.\n",
                    "Could not read the data of table public.users (line 1): the BINARY option is not supported",
                    true},
        FailureCase{"insertAfterAnotherStatementOnItsLine",
                    "SET search_path = public; INSERT INTO public.users (id, email) VALUES (1, 'ann@example.com');\n",
                    std::string(misplacedMessage) + "1" + std::string(misplacedReason), false},
        FailureCase{"insertAfterAComment", "/* Bob's */ INSERT INTO public.users (id, email) VALUES (1, 'a@b.c');\n",
                    std::string(misplacedMessage) + "1" + std::string(misplacedReason), false},
        FailureCase{"insertInsideAStatementThatHasNotEnded",
                    "SELECT 1\nINSERT INTO public.users (id, email) VALUES (1, 'a@b.c');\n",
                    std::string(misplacedMessage) + "2" + std::string(misplacedReason), false},
        FailureCase{"copyInsideAStatementThatHasNotEnded",
                    "SELECT 1\n" + std::string(usersCopy) + "1\tann@example.com\n\\.\n",
                    std::string(misplacedMessage) + "2" + std::string(misplacedReason), false},
        FailureCase{"insertFromAQuery", "INSERT INTO public.users SELECT 1, 'ann@example.com';\n",
                    "Could not read the data of table public.users (line 1): the statement could not be parsed",
                    false},
        FailureCase{"dollarQuotedValueWithAComma",
                    "INSERT INTO public.users (id, email) VALUES ($$1, 2$$, 'ann@example.com');\n",
                    "Could not read the data of table public.users (line 1): the statement could not be parsed",
                    false},
        FailureCase{"tupleWithAValueMore",
                    "INSERT INTO public.users (id, email) VALUES (1, 'ann@example.com'), (2, 'x', "
                    "'bob@example.com');\n",
                    "Could not read the data of table public.users (line 1): the statement could not be parsed",
                    false},
        FailureCase{"ruledCopyWithoutColumnList", "COPY public.users FROM stdin;\n1\tann@example.com\n\\.\n",
                    "Could not read the data of table public.users (line 1): the COPY names no columns, so its "
                    "ruled columns cannot be found",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PostgresScrub, RowsOfTablesWithoutRulesAreCheckedByTheInspectionAndCopiedByTheScrub) {
    testing::ScratchDirectory dir;
    // Three fields under two column names, in a table that no rule mentions.
    const std::string dump = "COPY public.other (id, note) FROM stdin;\n1\tx\ty\n\\.\n";
    try {
        inspectText(dir, dump);
        ADD_FAILURE() << "the inspection succeeded";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(std::string(error.what()), "Could not read the data of table public.other (line 2): the row has 3 "
                                             "fields where the COPY names 2 columns");
    }
    // The scrub has no rule for public.other and copies its rows without counting fields. No rule
    // could have been applied to the wrong field there.
    EXPECT_EQ(runScrub(dir, dump,
                       {table("public.users",
                              {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})})
                  .output,
              dump);
}

TEST(PostgresScrub, AOneColumnBlockThatRunsIntoARuledTableFails) {
    testing::ScratchDirectory dir;
    // The first block has no end marker. It has one column, so the COPY line of the next table
    // passes for a row and a field count would not reveal the mistake. The address below it would
    // then be copied as a note.
    const std::string dump = "COPY public.notes (body) FROM stdin;\nhello\n"
                             "COPY public.users (email) FROM stdin;\nann@example.com\n\\.\n";
    const auto in = dir.write("input.sql", dump);
    const auto out = dir.file("output.sql");
    try {
        PostgresStreamEngine::scrub(
            {.inputPath = in,
             .outputPath = out,
             .tables = {table("public.users", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})},
             .scrubber = testScrubber()});
        ADD_FAILURE() << "the scrub succeeded";
    } catch (const VeilbrookError& error) {
        // Names the table whose block is open, the line that looks like a statement, and the ruled
        // table that it would have swallowed.
        EXPECT_EQ(std::string(error.what()),
                  "Could not read the data of table public.notes (line 3): the block has no end marker (\\.) "
                  "before the data of table public.users");
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    // So does a block of several columns, and an INSERT of the ruled table, indented or not.
    for (const std::string swallowed : {"COPY public.users (email) FROM stdin;\n", "  insert into public.users (email)\n"}) {
        // This block has two columns, and the swallowed line is followed by an address with one
        // field. The lower-case, indented INSERT shows that neither case nor leading spaces hide a
        // statement.
        const auto in2 = dir.write("input2.sql", "COPY public.notes (id, body) FROM stdin;\n1\thello\n" + swallowed +
                                                     "ann@example.com\n\\.\n");
        EXPECT_THROW(PostgresStreamEngine::scrub(
                         {.inputPath = in2,
                          .outputPath = out,
                          .tables = {table("public.users", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})})},
                          .scrubber = testScrubber()}),
                     VeilbrookError)
            << swallowed;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Without rules on the table it runs into, the line is one more row of the first table.
    EXPECT_EQ(runScrub(dir, dump, {}).output, dump);
}

TEST(PostgresScrub, CancellationAtTheEndOfTheInputDeletesTheOutput) {
    testing::ScratchDirectory dir;
    std::stop_source stop;
    // Stopped before the scrub begins, and the input is three short lines. The cancellation must
    // be noticed even though the end of the input comes almost at once.
    stop.request_stop();
    const auto in = dir.write("input.sql", "COPY t (a) FROM stdin;\n1\n\\.\n");
    const auto out = dir.file("output.sql");
    // Stays false because a cancelled scrub sends no report, not even a final one.
    bool reported = false;
    try {
        PostgresStreamEngine::scrub({.inputPath = in,
                                     .outputPath = out,
                                     .tables = {},
                                     .scrubber = testScrubber(),
                                     .onProgress = [&](const ScrubProgress&) { reported = true; },
                                     .stopToken = stop.get_token()});
        ADD_FAILURE() << "a cancelled scrub completed";
    } catch (const VeilbrookError& error) {
        // The kind tells a cancellation from a read failure, which is thrown as the same type.
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(reported);
}

TEST(PostgresScrub, MissingInputThrowsBeforeCreatingTheOutput) {
    testing::ScratchDirectory dir;
    const auto out = dir.file("output.sql");
    // A missing file gives the filesystem library's own exception and not a `VeilbrookError`, so
    // callers have to handle both types.
    EXPECT_THROW(
        PostgresStreamEngine::scrub(
            {.inputPath = dir.file("absent.sql"), .outputPath = out, .tables = {}, .scrubber = testScrubber()}),
        std::filesystem::filesystem_error);
    // The input is opened or measured before the output is created, so a wrong path leaves no
    // empty file behind.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_THROW(PostgresStreamEngine::inspect(dir.file("absent.sql")), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace veilbrook
