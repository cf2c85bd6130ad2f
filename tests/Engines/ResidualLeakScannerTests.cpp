/*
 * Tests the search for original sample values that survive in a scrubbed output. Needles are
 * gathered from the samples of the column rules, then looked for either line by line in a text
 * file or through queries on a SQLite database; scanForResidualLeaks joins the two steps and picks
 * the scan from the dump format. The tests follow that path: needle selection, text scan, SQLite
 * scan. The two scans are bounded differently: text stops after the line with the tenth hit or the
 * line that crosses 64 MiB, while SQLite stops after two hundred rows of a table and has no hit
 * limit. A result counts the needles found, not their occurrences.
 */
#include "Engines/ResidualLeakScanner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ColumnRules.h"
#include "EngineTestSupport.h"
#include "ScratchDirectory.h"
#include "SqliteTestDatabase.h"

namespace veilbrook {
namespace {

using ResidualLeakScanner::Result;

TableSchema table(std::string name, std::vector<ColumnRule> columns) {
    return testing::tableSchema(std::move(name), std::move(columns));
}

// Wraps the rule in a single table, so whatever comes back was contributed by that rule alone.
std::vector<std::string> needlesOf(const ColumnRule& rule) { return ResidualLeakScanner::collectNeedles({table("t", {rule})}); }

// MARK: needles

TEST(ResidualLeakNeedles, KeepTrimmedSamplesLongerThanFiveCharacters) {
    const ColumnRule rule = testing::makeRule(
        {.name = "v",
         .category = PIICategory::genericPII,
         .strategy = ScrubStrategy::hmacHash,
         .samples = {"abcde", "abcdef", "  ann@x.io \n", "\t12345\t",
                     // five characters of two code points each
                     "e\u0301e\u0301e\u0301e\u0301e\u0301", "e\u0301e\u0301e\u0301e\u0301e\u0301e", "abcdef"}});
    // Length is measured after trimming and in user-visible characters: "\t12345\t" shrinks to
    // five and is dropped, and so is the string of five accented letters, although it holds ten
    // code points. The comparison is ordered, so it also requires sorted output with the repeated
    // "abcdef" merged.
    EXPECT_EQ(needlesOf(rule),
              (std::vector<std::string>{"abcdef", "ann@x.io", "e\u0301e\u0301e\u0301e\u0301e\u0301e"}));
}

TEST(ResidualLeakNeedles, OnlyEnabledMutatingRulesOfDetectedColumnsContribute) {
    ColumnRule disabled = testing::makeRule({.name = "a",
                                             .category = PIICategory::genericPII,
                                             .strategy = ScrubStrategy::hmacHash,
                                             .samples = {"disabled-value"}});
    // Apart from its name and sample this rule matches the contributing one, "d", so the cleared
    // flag is what keeps its sample out.
    disabled.isEnabled = false;
    const ColumnRule kept = testing::makeRule(
        {.name = "b", .category = PIICategory::genericPII, .enabled = true, .samples = {"kept-value"}});
    const ColumnRule undetected =
        testing::makeRule({.name = "c", .strategy = ScrubStrategy::hmacHash, .samples = {"undetected-value"}});
    const ColumnRule scanned = testing::makeRule({.name = "d",
                                                  .category = PIICategory::genericPII,
                                                  .strategy = ScrubStrategy::hmacHash,
                                                  .samples = {"scanned-value"}});
    // The contributing rule sits in the second table, so collection has to go on past a table that
    // yields nothing.
    EXPECT_EQ(ResidualLeakScanner::collectNeedles({table("t", {disabled, kept, undetected}), table("u", {scanned})}),
              std::vector<std::string>{"scanned-value"});
}

TEST(ResidualLeakNeedles, AtMostFortyDistinctNeedles) {
    std::vector<std::string> samples;
    // Gives 100 samples but only 50 distinct ones, with each duplicate next to its twin.
    for (int i = 0; i < 50; ++i) {
        samples.push_back("needle-" + std::to_string(i));
        samples.push_back("needle-" + std::to_string(i));
    }
    const std::vector<std::string> needles = needlesOf(testing::makeRule(
        {.name = "v", .category = PIICategory::genericPII, .strategy = ScrubStrategy::hmacHash, .samples = samples}));
    // The cap has to count distinct values. Cutting the list to its first 40 samples before
    // removing duplicates would leave just needle-0 to needle-19, which is 20 needles.
    EXPECT_EQ(needles.size(), ResidualLeakScanner::maximumNeedles);
    EXPECT_EQ(std::set<std::string>(needles.begin(), needles.end()).size(), needles.size());
}

TEST(ResidualLeakNeedles, JsonSamplesContributeTheirSensitiveStringMembers) {
    const ColumnRule rule = testing::makeRule(
        {.name = "profile",
         .category = PIICategory::jsonb,
         .strategy = ScrubStrategy::jsonbPathScrub,
         .samples = {
             R"({"user": {"contact": {"email": "ann@example.com"}}, "tags": ["plain-string-in-list"], "note": "harmless note"})",
             R"([{"password": "hunter2hunter2"}, {"pin": "12345"}])",
             R"({"token": "abcde"})",             // sensitive key, value of only 5 characters
             R"({"comment": "bob@example.org"})", // no sensitive key, but the value looks personal
             R"("ann.top.level@example.com")",    // top level neither object nor array
             R"({"email": "broken@example.com")", // does not parse
             "   \n"}});
    // JSON members obey the same length rule as plain samples, so the five-character pin and token
    // are dropped even though "password" in the same array is kept. The list entry and the note
    // contribute nothing, and the sample that fails to parse is skipped whole rather than searched
    // as raw text.
    EXPECT_EQ(needlesOf(rule), (std::vector<std::string>{"ann@example.com", "bob@example.org", "hunter2hunter2"}));
}

TEST(ResidualLeakNeedles, DeeplyNestedJsonIsWalkedWithoutRecursion) {
    const int depth = 200000;
    // Puts one object inside 200,000 arrays. A walk that used a call frame for each level would
    // risk exhausting the stack before it reached the address in the middle.
    const std::string nested = std::string(depth, '[') + R"({"email": "deep@example.com"})" + std::string(depth, ']');
    const ColumnRule rule = testing::makeRule({.name = "doc",
                                               .category = PIICategory::jsonb,
                                               .strategy = ScrubStrategy::jsonbPathScrub,
                                               .samples = {nested}});
    EXPECT_EQ(needlesOf(rule), std::vector<std::string>{"deep@example.com"});
}

TEST(ResidualLeakNeedles, JsonCollectionDescendsObjectsAndArraysButSkipsBareStrings) {
    std::set<std::string> found;
    // Results are added to the caller's set, which merges duplicates. The walk goes a, array
    // element, b, email; the address in "list" has no key of its own and is skipped despite
    // looking personal, as are the number and the null.
    ResidualLeakScanner::collectSensitiveStrings(
        nlohmann::json::parse(R"({"a": [{"b": {"email": "deep@example.com"}}], "list": ["ann@example.com", 42, null]})"),
        found);
    EXPECT_EQ(found, (std::set<std::string>{"deep@example.com"}));
}

// MARK: text outputs

TEST(ResidualLeakTextScan, CountsEveryNeedleOfTheLineThatReachesTenHits) {
    testing::ScratchDirectory scratch;
    std::vector<std::string> needles;
    std::string firstLine;
    for (int i = 0; i < 12; ++i) {
        needles.push_back("leaked-value-" + std::to_string(i));
        firstLine += needles.back() + ",";
    }
    // All twelve needles share the first line, so the tenth hit comes in the middle of it and the
    // remaining two must still be counted.
    const auto path = scratch.write("out.sql", firstLine + "\n" + "more text\n");
    const Result result = ResidualLeakScanner::scanTextForNeedles(path, needles);
    // Each needle counts once however often it occurs: "leaked-value-1" also matches inside
    // "leaked-value-10" and "leaked-value-11", so counting occurrences would give 14.
    EXPECT_EQ(result.count, 12);
    EXPECT_EQ(result.samples.size(), 12u);
    // The needles were passed in numeric order, with 10 after 9, which is not string order, so the
    // scan has to sort its samples itself.
    EXPECT_TRUE(std::is_sorted(result.samples.begin(), result.samples.end()));
}

TEST(ResidualLeakTextScan, StopsAfterTheLineWithTheTenthHit) {
    testing::ScratchDirectory scratch;
    std::vector<std::string> needles;
    std::string text;
    // Starting at 10 gives every needle two digits. None is then a prefix of another, so each row
    // is exactly one hit, and string order equals row order.
    for (int i = 10; i < 25; ++i) {
        needles.push_back("leaked-value-" + std::to_string(i));
        text += "row " + needles.back() + "\n";
    }
    const Result result = ResidualLeakScanner::scanTextForNeedles(scratch.write("out.csv", text), needles);
    // Rows 10 to 19 supply the ten hits; the five rows after them hold needles too but are not
    // reached.
    EXPECT_EQ(result.count, 10);
    EXPECT_EQ(result.samples.front(), "leaked-value-10");
    EXPECT_EQ(result.samples.back(), "leaked-value-19");
}

// Lines are searched in blocks of a megabyte, on any number of threads: the tenth hit still ends
// the scan after its own line, whichever needle comes first there and in whichever block, and an
// invalid byte in a block does not hide the needles around it.
TEST(ResidualLeakTextScan, HitsAreCountedLineByLineAcrossBlocks) {
    testing::ScratchDirectory scratch;
    std::vector<std::string> needles;
    for (int i = 0; i < 12; ++i) needles.push_back("leaked-value-" + std::string(1, static_cast<char>('a' + i)));
    const std::string filler = std::string(999, 'x') + "\n";
    std::string text = "bad byte \xFF here\n";
    for (int i = 0; i < 9; ++i) {
        // Writes the needles from "i" down to "a", the reverse of their order in the list, so file
        // order and needle order cannot be confused.
        text += "row " + needles[static_cast<std::size_t>(8 - i)] + "\n";
        // Each needle row is followed by 150,000 bytes of filler. The eighth row therefore starts
        // at about 1.05 million bytes, past the first block, and the hits before the limit are
        // spread over more than one block.
        for (int line = 0; line < 150; ++line) text += filler;
    }
    text += "row " + needles[11] + " and " + needles[9] + "\n";  // the tenth and eleventh hit
    text += "row " + needles[10] + "\n";                        // after the scan's end
    const auto path = scratch.write("out.sql", text);
    // Expects "a" to "j" plus "l". Needle "k" is missing because its row follows the one with the
    // tenth hit, even though it sorts before "l".
    std::vector<std::string> expected(needles.begin(), needles.begin() + 10);
    expected.push_back(needles[11]);
    // Several threads each search a share of the needles, with the same result.
    for (const std::size_t threads : {1, 2, 5, 64}) {
        // The thread counts include 5, which does not divide the twelve needles evenly, and 64,
        // which exceeds them.
        EXPECT_EQ(ResidualLeakScanner::scanTextForNeedles(path, needles, threads).samples, expected) << threads;
    }
}

TEST(ResidualLeakTextScan, ReadsUpToTheLineThatCrossesSixtyFourMiB) {
    testing::ScratchDirectory scratch;
    const auto path = scratch.file("big.sql");
    {
        // Binary mode keeps each newline at one byte, which the offsets below rely on. The
        // surrounding block closes the stream, so everything is written out before the scan opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        const std::string megabyteLine = std::string(1024 * 1024 - 1, 'x') + "\n";
        for (int i = 0; i < 63; ++i) {
            out << megabyteLine;
        }
        // 63 lines of 1,048,576 bytes plus this one of 1,048,575 make 67,108,863 bytes, one short
        // of 64 MiB. Changing any of these lengths moves the next line off the bound.
        out << std::string(1024 * 1024 - 2, 'x') << "\n";  // ends one byte before 64 MiB
        out << "crossing-needle\n";                          // starts before the bound, ends after it
        out << "beyond-needle\n";                            // starts after the bound
    }
    // The needle past the bound is listed first, so its absence from the result comes from its
    // position in the file and not from its place in the list.
    const Result result = ResidualLeakScanner::scanTextForNeedles(path, {"beyond-needle", "crossing-needle"});
    EXPECT_EQ(result.samples, std::vector<std::string>{"crossing-needle"});
}

TEST(ResidualLeakTextScan, InvalidBytesAreDecodedWithReplacementAndMissingFilesFindNothing) {
    testing::ScratchDirectory scratch;
    // \xFF cannot occur in UTF-8, and \xC3 starts a sequence that the newline cuts short. Neither
    // may spoil the match between them.
    const auto path = scratch.write("out.sql", "prefix \xFF secret-value \xC3\n");
    EXPECT_EQ(ResidualLeakScanner::scanTextForNeedles(path, {"secret-value"}).count, 1);
    // Comparing with a default Result checks both the count and the samples, and shows that an
    // unreadable path is reported as no hits rather than by an exception.
    EXPECT_EQ(ResidualLeakScanner::scanTextForNeedles(scratch.file("missing.sql"), {"secret-value"}), Result{});
    EXPECT_EQ(ResidualLeakScanner::scanTextForNeedles(scratch.file(""), {"secret-value"}), Result{});
}

TEST(ResidualLeakTextScan, NoNeedlesFindNothingWithoutReading) {
    testing::ScratchDirectory scratch;
    const auto path = scratch.write("out.sql", "anything\n");
    // The only sample has three characters, too few to become a needle, so the scan is left with
    // nothing to search for.
    const std::vector<TableSchema> tables{table("t", {testing::makeRule({.name = "v",
                                                                         .category = PIICategory::genericPII,
                                                                         .strategy = ScrubStrategy::hmacHash,
                                                                         .samples = {"abc"}})})};
    EXPECT_EQ(ResidualLeakScanner::scanForResidualLeaks(path, DumpFormat::postgresSQL, tables), Result{});
}

// MARK: SQLite outputs

class ResidualLeakSQLiteScan : public ::testing::Test {
protected:
    void SetUp() override {
        // One transaction around the inserts avoids a separate commit for each of the more than
        // two hundred rows.
        std::string script =
            "CREATE TABLE people (id INTEGER PRIMARY KEY, email TEXT, note TEXT);"
            "CREATE TABLE \"odd \"\"name\" (secret TEXT);"
            "CREATE TABLE untouched (email TEXT);"
            "BEGIN;";
        // Writes 201 rows, one more than the scan reads from a table, so the last row tests the
        // limit.
        for (int row = 1; row <= 201; ++row) {
            script += "INSERT INTO people (email, note) VALUES ('person-" + std::to_string(row) +
                      "@example.com', 'note-leak-" + std::to_string(row) + "');";
        }
        script += "INSERT INTO \"odd \"\"name\" VALUES ('quoted-leak');"
                  "INSERT INTO untouched VALUES ('person-7@example.com-untouched');"
                  "COMMIT;";
        testing::runScript(database, script);
    }

    std::vector<TableSchema> tables() const {
        // "people" has a rule for email but none for note, and "untouched" has no rules at all;
        // the tests depend on both gaps. Keep "people" first with email as its first column,
        // because FormatChoosesTheScan reaches it by index. The samples are empty since most tests
        // pass their needles directly.
        return {table("people", {testing::makeRule({.name = "email",
                                                    .category = PIICategory::genericPII,
                                                    .strategy = ScrubStrategy::hmacHash,
                                                    .samples = {}})}),
                table("odd \"name", {testing::makeRule({.name = "secret",
                                                        .category = PIICategory::genericPII,
                                                        .strategy = ScrubStrategy::hmacHash,
                                                        .samples = {}})}),
                table("untouched", {})};
    }

    testing::ScratchDirectory scratch;
    // Must stay declared after scratch, because members are initialized in declaration order and
    // this initializer calls scratch.
    std::filesystem::path database = scratch.file("out.sqlite");
};

TEST_F(ResidualLeakSQLiteScan, ReadsTwoHundredRowsOfRuledColumnsOnly) {
    const Result result = ResidualLeakScanner::scanSQLiteForNeedles(
        database,
        {"person-200@example.com", "person-201@example.com", "note-leak-3", "quoted-leak", "-untouched"}, tables());
    // Row 201 lies past the limit, note-leak-3 is in a column without a rule and "-untouched" in a
    // table without rules. Finding quoted-leak requires the scan to escape the quote inside the
    // table name.
    EXPECT_EQ(result.samples, (std::vector<std::string>{"person-200@example.com", "quoted-leak"}));
    EXPECT_EQ(result.count, 2);
}

TEST_F(ResidualLeakSQLiteScan, HasNoHitLimitAndSkipsTablesThatCannotBeRead) {
    std::vector<std::string> needles;
    for (int row = 1; row <= 15; ++row) {
        needles.push_back("person-" + std::to_string(row) + "@example.com");
    }
    std::vector<TableSchema> withMissing = tables();
    // The missing table goes first, so a failed query that ended the scan would lose all fifteen
    // hits behind it.
    withMissing.insert(withMissing.begin(),
                       table("no_such_table", {testing::makeRule({.name = "email",
                                                                  .category = PIICategory::genericPII,
                                                                  .strategy = ScrubStrategy::hmacHash,
                                                                  .samples = {}})}));
    EXPECT_EQ(ResidualLeakScanner::scanSQLiteForNeedles(database, needles, withMissing).count, 15);
}

TEST_F(ResidualLeakSQLiteScan, OutputThatIsNoDatabaseFindsNothing) {
    const auto text = scratch.write("not-a-db.sqlite", "plain text, person-1@example.com\n");
    // The text does contain the needle, so an empty result shows that the SQLite scan does not
    // fall back to searching bytes.
    EXPECT_EQ(ResidualLeakScanner::scanSQLiteForNeedles(text, {"person-1@example.com"}, tables()), Result{});
    EXPECT_EQ(ResidualLeakScanner::scanSQLiteForNeedles(scratch.file("missing.sqlite"), {"person-1@example.com"},
                                                        tables()),
              Result{});
    // SQLite's default open mode creates a database that does not exist; looking for leaks must
    // not leave such a file behind.
    EXPECT_FALSE(std::filesystem::exists(scratch.file("missing.sqlite")));
}

TEST_F(ResidualLeakSQLiteScan, FormatChoosesTheScan) {
    // A value of an unruled column: the SQL scan never reads it, a byte scan of the pages would.
    std::vector<TableSchema> ruled = tables();
    // Planting the value as a sample of the email rule makes it a needle, while in the database it
    // occurs only in the note column.
    ruled[0].columns[0].sampleValues = {"note-leak-3"};
    EXPECT_EQ(ResidualLeakScanner::scanForResidualLeaks(database, DumpFormat::sqlite, ruled).count, 0);
    // The same file searched as text yields the needle from its raw pages. It counts once,
    // although note-leak-30 and others contain it too.
    EXPECT_EQ(ResidualLeakScanner::scanForResidualLeaks(database, DumpFormat::csv, ruled).count, 1);
}

}  // namespace
}  // namespace veilbrook
