/*
 * Tests MySQLStreamEngine from single CREATE TABLE lines up to whole dumps scrubbed on several
 * threads. inspect() yields tables with columns, row counts and samples; scrub() takes tables with
 * rules, writes a new file, reports progress on the way and returns metrics. Expected values come
 * from one shared scrubber and the parser's own quoting, so the tests fix what is replaced and
 * which bytes stay, not the look of a fake. The threaded tests take a run on one thread as the
 * reference and demand the same output, figures and errors from 2 and 16 threads.
 */
#include "Engines/MySQLStreamEngine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Engines/SQLInsertParser.h"
#include "Models/VeilbrookError.h"
#include "ColumnRules.h"
#include "EngineTestSupport.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

using testing::columnNames;
using testing::ScrubRun;

// The order of the columns matters: an INSERT without a column list is matched to them by
// position. Unruled columns have to be listed as well, or the rules after them would act on the
// wrong values.
TableSchema table(std::string name, std::vector<ColumnRule> columns) {
    return testing::tableSchema(std::move(name), std::move(columns));
}

// Built once and shared by the engine runs and the expectations. The fakes depend on the salt, so
// computing the expected ones with a differently salted scrubber would make the comparisons fail.
const DeterministicScrubber& testScrubber() {
    static const DeterministicScrubber scrubber("mysql-engine-test-salt");
    return scrubber;
}

// Asks the scrubber directly, past the engine, for the expected replacement. The result is
// dereferenced without a check, so pass only strategies that yield a value.
std::string fake(std::string_view value, ScrubStrategy strategy) {
    return *testScrubber().scrubNonNull(value, strategy, {});
}

// Uses the parser's own quoting in the MySQL dialect, so an expected literal is right even when a
// fake holds characters that need escaping.
std::string sqlQuoted(std::string_view text) {
    return SQLInsertParser::quoteSQLString(text, SQLInsertParser::Dialect::mysql, false);
}

// The pointer goes into result.tables and is valid only while that vector lives unchanged. Null
// means that no table has this name.
const TableSchema* findTable(const DumpInspectionResult& result, std::string_view name) {
    for (const TableSchema& t : result.tables) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// scrubFixture supplies the two paths and the progress callback, and the lambda adds the rest of
// the engine's arguments. A default stop token belongs to no stop source, so it can never ask for
// a stop.
ScrubRun runScrub(const testing::ScratchDirectory& dir, std::string_view input, const std::vector<TableSchema>& tables,
                  std::stop_token stop = {}) {
    return testing::scrubFixture(dir, "dump.sql", input, "scrubbed.sql",
                                 [&](const auto& in, const auto& out, const ScrubProgressCallback& onProgress) {
                                     return MySQLStreamEngine::scrub({.inputPath = in,
                                                                      .outputPath = out,
                                                                      .tables = tables,
                                                                      .scrubber = testScrubber(),
                                                                      .onProgress = onProgress,
                                                                      .stopToken = stop});
                                 });
}

// MARK: CREATE TABLE lines

TEST(MySQLCreateTableParsing, TableNames) {
    // Backticks and double quotes are stripped, the name keeps its case, and a qualified name
    // becomes database and table joined by a dot, the form in which the two-database rules further
    // down address their tables. An empty quoted name counts as no name.
    const struct {
        std::string_view line;
        std::optional<std::string> name;
    } cases[] = {
        {"CREATE TABLE `users` (", "users"},
        {"CREATE TABLE IF NOT EXISTS `users` (", "users"},
        {"create table if not exists\t\"users\"(", "users"},
        {"CREATE TABLE `shop`.`orders` (", "shop.orders"},
        {"CREATE TABLE `Customer`", "Customer"},
        {"CREATE TABLE (", std::nullopt},
        {"CREATE TABLE ``", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MySQLStreamEngine::parseCreateTableName(c.line), c.name) << c.line;
    }
}

TEST(MySQLCreateTableParsing, ColumnNames) {
    // Quoting decides between a name and a keyword: "key" in backticks is a column, a bare KEY
    // starts an index definition. An index line taken for a column would add a position that no
    // value of an INSERT without a column list belongs to.
    const struct {
        std::string_view line;
        std::optional<std::string> name;
    } cases[] = {
        {"`id` int(11) NOT NULL AUTO_INCREMENT,", "id"},
        {"`full name` varchar(80) DEFAULT NULL,", "full name"},
        {"`key` varchar(10),", "key"},
        {"email TEXT,", "email"},
        {"\"email\" TEXT,", "email"},
        {"PRIMARY KEY (`id`),", std::nullopt},
        {"KEY `idx_email` (`email`),", std::nullopt},
        {"UNIQUE KEY `u` (`email`),", std::nullopt},
        {"CONSTRAINT `fk` FOREIGN KEY (`a`) REFERENCES `b` (`id`)", std::nullopt},
        {"FULLTEXT KEY `ft` (`bio`)", std::nullopt},
        {"index idx (a),", std::nullopt},
        {"CHECK (json_valid(`doc`))", std::nullopt},
        // The body's opening parenthesis on its own line, or right before the first column.
        {"(", std::nullopt},
        {"(`CustomerId` INT NOT NULL,", "CustomerId"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MySQLStreamEngine::parseCreateTableColumn(c.line), c.name) << c.line;
    }
}

// MARK: Inspection

TEST(MySQLStreamEngineInspect, NamesColumnsFromListThenCreateTableThenPosition) {
    // The two key lines after the columns must not count as columns, or the table would seem to
    // have four.
    const std::string createUsers =
        "CREATE TABLE `users` (\n"
        "  `id` int(11) NOT NULL,\n"
        "  `email` varchar(255) DEFAULT NULL,\n"
        "  PRIMARY KEY (`id`),\n"
        "  KEY `idx_email` (`email`)\n"
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n";
    const std::string insert = "INSERT INTO `users` VALUES (1,'ann@example.com'),(2,'bob@example.org');\n";
    // When both sources are present the INSERT's own list wins: the third dump gives uid and mail
    // although its CREATE TABLE says id and email. With neither, names are made from the position,
    // starting at col_1.
    const struct {
        std::string dump;
        std::vector<std::string> columns;
    } cases[] = {
        {createUsers + insert, {"id", "email"}},
        {insert, {"col_1", "col_2"}},
        {createUsers + "INSERT INTO `users` (`uid`, `mail`) VALUES (1,'ann@example.com'),(2,'b@example.org');\n",
         {"uid", "mail"}},
    };
    for (const auto& c : cases) {
        testing::ScratchDirectory dir;
        const auto path = dir.write("dump.sql", c.dump);
        const DumpInspectionResult result = MySQLStreamEngine::inspect(path);
        EXPECT_EQ(result.format, DumpFormat::mysqlSQL);
        EXPECT_EQ(result.fileSizeBytes, static_cast<std::int64_t>(c.dump.size()));
        ASSERT_EQ(result.tables.size(), 1u) << c.dump;
        const TableSchema& users = result.tables[0];
        EXPECT_EQ(users.name, "users");
        EXPECT_EQ(columnNames(users), c.columns) << c.dump;
        EXPECT_EQ(users.estimatedRowCount, 2);
        EXPECT_EQ(users.sourceKind, TableSourceKind::insert);
        // Holds under the name col_2 as well, which says nothing about its content, so there the
        // category has to come from the values.
        EXPECT_EQ(users.columns[1].detectedCategory, PIICategory::email);
    }
}

TEST(MySQLStreamEngineInspect, ReadsMultiLineAndIndentedStatementsWithTheirCreateTableColumns) {
    // Written as some public sample databases are: the body's "(" on a line of its own, one
    // tuple per line, N'' literals, and a further statement indented.
    const std::string dump =
        "CREATE TABLE `Customer`\n"
        "(\n"
        "    `CustomerId` INT NOT NULL,\n"
        "    `Email` NVARCHAR(60) NOT NULL,\n"
        "    `Note` NVARCHAR(60),\n"
        "    CONSTRAINT `PK_Customer` PRIMARY KEY  (`CustomerId`)\n"
        ");\n"
        "\n"
        "INSERT INTO `Customer` VALUES\n"
        "    (1, N'luis@embraer.com.br', N'Line one\\nline two'),\n"
        "    (2, N'leone@surfeu.de', NULL);\n"
        "  INSERT INTO `Customer` VALUES (3, 'O\\'Brien@example.com', _binary 'x,y');\n";
    testing::ScratchDirectory dir;
    const DumpInspectionResult result = MySQLStreamEngine::inspect(dir.write("dump.sql", dump));
    ASSERT_EQ(result.tables.size(), 1u);
    const TableSchema& customer = result.tables[0];
    // The "(" on its own line must not end the column list, and the indented CONSTRAINT line must
    // not add a fourth column.
    EXPECT_EQ(columnNames(customer), (std::vector<std::string>{"CustomerId", "Email", "Note"}));
    EXPECT_EQ(customer.estimatedRowCount, 3);
    // Samples are decoded values, not SQL text: the N prefix is gone, an escaped n is a line
    // break, an escaped quote a plain one, and NULL an empty optional. The _binary literal is
    // shown as written, and the comma inside it does not split the tuple.
    const std::vector<SampleRow> expectedRows = {
        {"1", "luis@embraer.com.br", "Line one\nline two"},
        {"2", "leone@surfeu.de", std::nullopt},
        {"3", "O'Brien@example.com", "_binary 'x,y'"},
    };
    EXPECT_EQ(customer.sampleRows, expectedRows);
    EXPECT_EQ(customer.columns[1].detectedCategory, PIICategory::email);
}

TEST(MySQLStreamEngineInspect, OneLineCreateTableDoesNotHideTheInsertsAfterIt) {
    // The first body closes on the line that opens it, and the LIKE form has no body. A parser
    // that waited for a closing line of its own would take the INSERTs after them for part of the
    // definition.
    const std::string dump =
        "CREATE TABLE t (id int, email text);\n"
        "INSERT INTO t VALUES (1,'a@example.com');\n"
        "CREATE TABLE IF NOT EXISTS u LIKE t;\n"
        "INSERT INTO u VALUES (2,'b@example.com');\n";
    testing::ScratchDirectory dir;
    const DumpInspectionResult result = MySQLStreamEngine::inspect(dir.write("dump.sql", dump));
    ASSERT_EQ(result.tables.size(), 2u);
    EXPECT_EQ(result.tables[0].name, "t");
    EXPECT_EQ(result.tables[1].name, "u");
    EXPECT_EQ(result.tables[1].estimatedRowCount, 1);
}

TEST(MySQLStreamEngineInspect, CountsEveryRowKeepsTwentySamplesAndListsTablesByFirstInsert) {
    std::string dump = "INSERT INTO `b` VALUES (1);\n";
    for (int statement = 0; statement < 3; ++statement) {
        dump += "INSERT INTO `a` (`n`) VALUES ";
        // The numbers run from 0 to 74 over the three statements, so the text of a sample tells
        // which row it came from.
        for (int i = 0; i < 25; ++i) {
            dump += (i > 0 ? "," : "") + std::string("(") + std::to_string(statement * 25 + i) + ")";
        }
        dump += ";\n";
    }
    // Values are read on bytes: a statement holding bytes that are no UTF-8 counts too, and
    // its samples show them replaced.
    dump += "INSERT INTO `a` (`n`) VALUES ('\xFF\xFE');\n";
    // 0xC3 announces a two-byte sequence, but 0x28 is no continuation byte. The sample therefore
    // shows U+FFFD for the first byte and keeps the second, which is "(".
    dump += "INSERT INTO `c` VALUES ('\xC3\x28');\n";
    testing::ScratchDirectory dir;
    const DumpInspectionResult result = MySQLStreamEngine::inspect(dir.write("dump.sql", dump));
    ASSERT_EQ(result.tables.size(), 3u);
    // The order is that of the first INSERT into each table, so "b" leads although "a" has far
    // more rows.
    EXPECT_EQ(result.tables[0].name, "b");
    const TableSchema& a = result.tables[1];
    EXPECT_EQ(a.name, "a");
    // Three statements of 25 rows and the one with invalid bytes make 76. The samples stop at 20,
    // which the first statement fills alone with 0 to 19.
    EXPECT_EQ(a.estimatedRowCount, 76);
    ASSERT_EQ(a.sampleRows.size(), 20u);
    EXPECT_EQ(a.sampleRows.front(), SampleRow{"0"});
    EXPECT_EQ(a.sampleRows.back(), SampleRow{"19"});
    const TableSchema* c = findTable(result, "c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sampleRows, std::vector<SampleRow>{SampleRow{"\uFFFD("}});
}

// MARK: Scrub

TEST(MySQLStreamEngineScrub, CopiesTablesWithoutActiveRulesByteForByteAndCountsTheirRows) {
    // Mixed line ends and the blanks around commas and semicolons would be lost if the tuples were
    // parsed and written again, so equality with the input shows that the bytes were copied.
    const std::string dump =
        "-- MariaDB dump\r\n"
        "/*!40101 SET NAMES utf8mb4 */;\n"
        "INSERT INTO `orders` VALUES (1, 'a@example.com') , (2,'Zoë')  ;\r\n"
        "INSERT INTO `users` VALUES\n"
        "  (1, 'x@example.com'),\n"
        "  (2, NULL);\n"
        "INSERT INTO `ghost` VALUES (7,'\xFF');\n"
        "INSERT INTO `broken` VALUES\n"
        "trailing text without a final line feed";
    // None of these rules is active: some are enabled but have only the strategy makeRule sets by
    // default, and one names a strategy but is disabled. The tables ghost and broken are not
    // listed at all.
    const std::vector<TableSchema> tables = {
        table("users",
              {testing::makeRule({.name = "id", .enabled = true}),
               testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail, .enabled = false})}),
        table("orders", {testing::makeRule({.name = "id", .enabled = true}),
                         testing::makeRule({.name = "email", .enabled = true})}),
    };
    testing::ScratchDirectory dir;
    const ScrubRun run = runScrub(dir, dump, tables);
    // Copying does not stop the counting: two rows in orders, two in users and one in ghost make
    // the 5 expected below, and the cut-off statement adds none.
    EXPECT_EQ(run.output, dump);
    // Values are read on bytes: the row holding a byte that is no UTF-8 counts too. The
    // statement the end of the file cuts off belongs to a table without rules and stays as it is.
    EXPECT_EQ(run.metrics, (ScrubMetrics{.rowsProcessed = 5, .cellsScrubbed = 0,
                                         .outputBytes = static_cast<std::int64_t>(dump.size())}));
    ASSERT_FALSE(run.reports.empty());
    EXPECT_EQ(run.reports.back().currentTable, "Complete");
    EXPECT_EQ(run.reports.back().bytesProcessed, static_cast<std::int64_t>(dump.size()));
    EXPECT_EQ(run.reports.back().rowsProcessed, 5);
}

TEST(MySQLStreamEngineScrub, RewritesRuledValuesByColumnName) {
    const std::string dump =
        "INSERT INTO `users` (`id`, `email`, `name`, `note`) VALUES "
        "(1, 'ann@example.com', 'O\\'Brien', 'keep \\'me\\''), (2, NULL, 'Zoë', NULL);\n";
    const std::vector<TableSchema> tables = {
        table("users", {testing::makeRule({.name = "id", .enabled = true}),
                        testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                        testing::makeRule({.name = "name", .strategy = ScrubStrategy::hmacHash}),
                        testing::makeRule({.name = "note", .strategy = ScrubStrategy::fullName, .enabled = false})})};
    testing::ScratchDirectory dir;
    const ScrubRun run = runScrub(dir, dump, tables);
    // The rewritten statement loses the blanks between values and between tuples, while the note
    // keeps its literal with the escapes as they were written. Its rule names a strategy but is
    // disabled and must not act.
    const std::string expected = "INSERT INTO `users` (`id`, `email`, `name`, `note`) VALUES (1," +
                                 sqlQuoted(fake("ann@example.com", ScrubStrategy::deterministicEmail)) + "," +
                                 sqlQuoted(fake("O'Brien", ScrubStrategy::hmacHash)) + ",'keep \\'me\\''),(2,NULL," +
                                 sqlQuoted(fake("Zoë", ScrubStrategy::hmacHash)) + ",NULL);\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.metrics.rowsProcessed, 2);
    // Counts replaced values: one address and two names. The NULL under the email rule stays NULL
    // and is not counted.
    EXPECT_EQ(run.metrics.cellsScrubbed, 3);
    EXPECT_EQ(run.metrics.outputBytes, static_cast<std::int64_t>(expected.size()));
}

TEST(MySQLStreamEngineScrub, ValueTheRuleLeavesAloneKeepsTheByteDumpsWriteAsBackslashZ) {
    // mariadb-dump writes the byte 0x1A as \Z; a document the JSON rule cannot read comes back
    // unchanged and must be written back with that byte, not with the letter Z.
    const std::string dump = "INSERT INTO `docs` VALUES (1,'not json: a\\Zb');\n";
    const std::vector<TableSchema> tables = {
        table("docs", {testing::makeRule({.name = "id", .enabled = true}),
                       testing::makeRule({.name = "body", .strategy = ScrubStrategy::jsonbPathScrub})})};
    testing::ScratchDirectory dir;
    const ScrubRun run = runScrub(dir, dump, tables);
    // The literal is split after \x1A because a hex escape takes in all hex digits that follow,
    // and "b" is one.
    EXPECT_EQ(run.output, "INSERT INTO `docs` VALUES (1,'not json: a\x1A" "b');\n");
    // The rule was applied but gave the value back unchanged, which does not count as a scrubbed
    // cell.
    EXPECT_EQ(run.metrics.cellsScrubbed, 0);
}

TEST(MySQLStreamEngineScrub, StatementWithoutColumnListUsesTheTablesColumnsAndItsLastRules) {
    const std::string dump = "INSERT INTO `users` VALUES (1,'ann@example.com','Ann Lee');\n";
    const std::vector<TableSchema> tables = {
        table("users", {testing::makeRule({.name = "id", .enabled = true}),
                        testing::makeRule({.name = "email", .strategy = ScrubStrategy::constantRedact})}),
        // A later table of the same name replaces the columns, and its rules the earlier ones;
        // a later rule of the same column name wins.
        table("users", {testing::makeRule({.name = "id", .enabled = true}),
                        testing::makeRule({.name = "name", .strategy = ScrubStrategy::hmacHash}),
                        testing::makeRule({.name = "email", .strategy = ScrubStrategy::nullify}),
                        testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}),
        // Without active rules it replaces the columns but leaves the rules as they were.
        table("users",
              {testing::makeRule({.name = "id", .enabled = true}), testing::makeRule({.name = "name", .enabled = true}),
               testing::makeRule({.name = "email", .strategy = ScrubStrategy::nullify, .enabled = false})}),
    };
    testing::ScratchDirectory dir;
    const ScrubRun run = runScrub(dir, dump, tables);
    // The last entry sets the columns to id, name, email, while the rules stay those of the
    // second, the last entry with active ones. The address in second place is therefore hashed
    // under the name rule, and "Ann Lee" in third place gets the email fake. Position decides
    // here, not what a value looks like.
    EXPECT_EQ(run.output, "INSERT INTO `users` VALUES (1," + sqlQuoted(fake("ann@example.com", ScrubStrategy::hmacHash)) +
                              "," + sqlQuoted(fake("Ann Lee", ScrubStrategy::deterministicEmail)) + ");\n");
    EXPECT_EQ(run.metrics.cellsScrubbed, 2);
}

TEST(MySQLStreamEngineScrub, RewritesMultiLineAndIndentedStatementsTheInspectionReads) {
    // The last statement has neither a semicolon nor a line feed, so the end of the file has to
    // complete it, for the inspection as well as for the scrub.
    const std::string dump =
        "INSERT INTO `Customer` (`Id`, `Email`) VALUES\n"
        "    (1, N'luis@embraer.com.br'),\n"
        "    (2, N'leone@surfeu.de');\n"
        "  INSERT INTO `Customer` (`Id`, `Email`) VALUES (3, 'ann@example.com');\n"
        "INSERT INTO `Customer` (`Id`, `Email`) VALUES\n"
        "    (4, 'end@example.com')";
    testing::ScratchDirectory dir;
    // The inspection reads the same dump as the scrub, and both must arrive at 4 rows. A row seen
    // by one and missed by the other would be either unlisted or unscrubbed.
    const DumpInspectionResult inspection = MySQLStreamEngine::inspect(dir.write("dump.sql", dump));
    ASSERT_EQ(inspection.tables.size(), 1u);
    EXPECT_EQ(inspection.tables[0].estimatedRowCount, 4);

    const std::vector<TableSchema> tables = {
        table("Customer", {testing::makeRule({.name = "Id", .enabled = true}),
                           testing::makeRule({.name = "Email", .strategy = ScrubStrategy::deterministicEmail})})};
    const ScrubRun run = runScrub(dir, dump, tables);
    const auto email = [](std::string_view value) { return sqlQuoted(fake(value, ScrubStrategy::deterministicEmail)); };
    // Line breaks and indentation between tuples stay, while the blank after a comma inside a
    // tuple goes. The N prefix is kept in front of the new literal, and the last statement gets no
    // semicolon that it did not have.
    const std::string expected = "INSERT INTO `Customer` (`Id`, `Email`) VALUES\n    (1,N" +
                                 email("luis@embraer.com.br") + "),\n    (2,N" + email("leone@surfeu.de") +
                                 ");\n  INSERT INTO `Customer` (`Id`, `Email`) VALUES (3," + email("ann@example.com") +
                                 ");\nINSERT INTO `Customer` (`Id`, `Email`) VALUES\n    (4," +
                                 email("end@example.com") + ")";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.metrics.rowsProcessed, 4);
    EXPECT_EQ(run.metrics.cellsScrubbed, 4);
}

TEST(MySQLStreamEngineScrub, RewritesStatementsHoldingBytesThatAreNoUTF8) {
    // A default mariadb-dump writes BLOBs as raw bytes: the statement is parsed on bytes, the
    // unruled BLOB goes out byte for byte, and a ruled value with invalid bytes is decoded with
    // replacement characters and faked.
    const std::string blob = "\xFF\x00\x80\xC3\x28 \\' \x1A";
    // The first statement fits on one line and the second is gathered from three, so invalid bytes
    // are met in both forms. Each row has a ruled value in second place and an unruled one in
    // third.
    const std::string dump =
        "INSERT INTO `users` VALUES (1,'\xFF@example.com','" + blob + "');\n"
        "INSERT INTO `users` VALUES\n(2,'ok@example.com',_binary '" + blob + "'),\n(3,'\xC3\x28',NULL);\n";
    const std::vector<TableSchema> tables = {
        table("users", {testing::makeRule({.name = "id", .enabled = true}),
                        testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                        testing::makeRule({.name = "photo", .enabled = true})})};
    testing::ScratchDirectory dir;
    const ScrubRun run = runScrub(dir, dump, tables);
    const auto email = [](std::string_view value) { return sqlQuoted(fake(value, ScrubStrategy::deterministicEmail)); };
    // The fakes are those of the decoded text: 0xFF becomes U+FFFD in front of "@example.com", and
    // the pair 0xC3 0x28 becomes U+FFFD and "(". The expectation has to start from the same
    // replacement characters.
    const std::string expected =
        "INSERT INTO `users` VALUES (1," + email("\uFFFD@example.com") + ",'" + blob + "');\n"
        "INSERT INTO `users` VALUES\n(2," + email("ok@example.com") + ",_binary '" + blob + "'),\n(3," +
        email("\uFFFD(") + ",NULL);\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.metrics.rowsProcessed, 3);
    EXPECT_EQ(run.metrics.cellsScrubbed, 3);
}

TEST(MySQLStreamEngineScrub, CancellationIsSeenBeforeEvery256thLineOnly) {
    const std::vector<TableSchema> tables = {
        table("t", {testing::makeRule({.name = "v", .strategy = ScrubStrategy::hmacHash})})};
    // With 255 lines the run ends before the first check, so even a stop requested in advance goes
    // unseen. With 256 or more the check is reached.
    const struct {
        int lines;
        bool cancelled;
    } cases[] = {{255, false}, {256, true}, {300, true}};
    for (const auto& c : cases) {
        std::string dump;
        // Writes one statement with one row on each line, so c.lines is also the expected row
        // count.
        for (int i = 0; i < c.lines; ++i) dump += "INSERT INTO t VALUES ('" + std::to_string(i) + "');\n";
        testing::ScratchDirectory dir;
        const auto in = dir.write("dump.sql", dump);
        const auto out = dir.file("scrubbed.sql");
        std::stop_source stop;
        // The stop is requested before the scrub starts, so the outcome depends on whether a check
        // is reached and not on timing.
        stop.request_stop();
        std::vector<ScrubProgress> reports;
        try {
            const ScrubMetrics metrics =
                MySQLStreamEngine::scrub({.inputPath = in,
                                          .outputPath = out,
                                          .tables = tables,
                                          .scrubber = testScrubber(),
                                          .onProgress = [&](const ScrubProgress& p) { reports.push_back(p); },
                                          .stopToken = stop.get_token()});
            EXPECT_FALSE(c.cancelled) << c.lines << " lines: a cancelled scrub completed";
            EXPECT_EQ(metrics.rowsProcessed, c.lines);
            EXPECT_TRUE(std::filesystem::exists(out));
        } catch (const VeilbrookError& error) {
            EXPECT_TRUE(c.cancelled) << c.lines << " lines";
            EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled);
            // A cancelled scrub must not leave a partial file behind that could be taken for a
            // complete one.
            EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_TRUE(reports.empty());
        }
    }
}

TEST(MySQLStreamEngineScrub, MissingInputThrowsBeforeCreatingTheOutput) {
    testing::ScratchDirectory dir;
    const auto out = dir.file("scrubbed.sql");
    // A missing input surfaces as a filesystem_error, unlike cancellation, which is reported as a
    // VeilbrookError. A caller has to be ready for both.
    EXPECT_THROW(
        MySQLStreamEngine::scrub(
            {.inputPath = dir.file("absent.sql"), .outputPath = out, .tables = {}, .scrubber = testScrubber()}),
        std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// MARK: Scrub on several threads

// A dump of several megabytes (many batches) of two databases with a table of the same name in
// each, a trigger between DELIMITER lines, extended and one-tuple-a-line INSERTs, a long one,
// strings holding terminators, quotes, comment openers and line breaks, a comment in the tuples
// of a table without rules, and bytes that are no UTF-8.
std::string generatedTwoDatabaseDump() {
    std::string dump = "-- MariaDB dump\n/*!40101 SET NAMES utf8mb4 */;\n";
    // Both databases get the same table names, so an unqualified INSERT can be matched to its
    // rules only through the USE statement before it.
    for (const std::string_view database : {"shop", "crm"}) {
        dump += "CREATE DATABASE `" + std::string(database) + "`;\nUSE `" + std::string(database) + "`;\n";
        // The trigger body holds an INSERT that ends in a semicolon but is schema, not data.
        // DELIMITER moves the statement end to ";;" for its duration, and reading must return to
        // ";" afterwards.
        dump +=
            "CREATE TABLE `users` (\n  `id` int NOT NULL,\n  `email` varchar(255),\n  `name` text,\n"
            "  `avatar` blob,\n  PRIMARY KEY (`id`)\n);\n"
            "CREATE TABLE `logs` (`id` int, `message` text);\n"
            "DELIMITER ;;\n"
            "CREATE TRIGGER `audit` BEFORE INSERT ON `users` FOR EACH ROW BEGIN\n"
            "  INSERT INTO logs VALUES (NEW.id, 'user; added');\n"
            "END ;;\n"
            "DELIMITER ;\n";
        // Longer than a worker's slice of tuples, with double-quoted strings that hold escaped
        // quotes and what would be a comment outside them.
        dump += "INSERT INTO `users` VALUES ";
        // Ids from 900000 up stay clear of those in the blocks below, which end at 159529.
        for (int row = 0; row < 700; ++row) {
            const std::string id = std::to_string(900000 + row);
            if (row > 0) dump += ',';
            dump += "(" + id + ",'long" + id + "@example.net',\"dq \\\"" + id + "\\\" -- # /*\",NULL)";
        }
        dump += ";\n";
        // A comment inside the tuple list of a table without rules: copied as it is.
        if (database == "crm") dump += "INSERT INTO `logs` VALUES (1 /* a comment */,'kept'),(2,'x');\n";
        // Ids are block * 1000 plus 0 to 199 in the extended statement and plus 500 to 529 in the
        // multi-line one. They stay unique within a table, so a row can be traced back from a
        // wrong output.
        for (int block = 0; block < 160; ++block) {
            dump += "INSERT INTO `users` VALUES ";
            for (int row = 0; row < 200; ++row) {
                const std::string id = std::to_string(block * 1000 + row);
                if (row > 0) dump += ',';
                // The name holds an escaped quote, a semicolon and double quotes within one
                // single-quoted literal, so a scan for the statement's end has to follow the
                // quoting. The avatar mixes invalid UTF-8 with escape sequences.
                dump += "(" + id + ",'user" + id + "@example.com','O\\'Neil; \"" + id +
                        "\"',_binary '\xC3\x28\xFF\\0\\n" + id + "')";
            }
            dump += ";\n";
            dump += "INSERT INTO `users` (`id`, `email`) VALUES\n";
            for (int row = 0; row < 30; ++row) {
                const std::string id = std::to_string(block * 1000 + 500 + row);
                // Each tuple but the last ends its line with a comma, and the 30th carries the
                // semicolon. The statement is complete only after 31 lines, the header included.
                dump += "(" + id + ",'multi" + id + "@example.org')" + (row < 29 ? ",\n" : ";\n");
            }
            // The line break here is a real one inside the literal, so the statement goes on over
            // two lines and the semicolon after "break" does not end it.
            dump += "INSERT INTO `logs` VALUES (" + std::to_string(block) + ",'line\nbreak; kept'),(2,'x');\n";
            // The semicolons and the INSERT stand inside a comment: they are neither statement
            // ends nor data, and the row must not be counted.
            dump += "/* a comment; with INSERT INTO users VALUES (1); inside */\n";
        }
    }
    return dump;
}

const std::vector<TableSchema>& twoDatabaseRules() {
    // The two users tables differ in their rules for email and name, so rows matched to the wrong
    // database change the output. shop.logs is listed without a strategy of its own and crm.logs
    // is not listed at all; the rows of both are to be counted.
    static const std::vector<TableSchema> tables = {
        table("shop.users", {testing::makeRule({.name = "id", .enabled = true}),
                             testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                             testing::makeRule({.name = "name", .strategy = ScrubStrategy::fullName}),
                             testing::makeRule({.name = "avatar", .enabled = true})}),
        table("crm.users", {testing::makeRule({.name = "id", .enabled = true}),
                            testing::makeRule({.name = "email", .strategy = ScrubStrategy::hmacHash}),
                            testing::makeRule({.name = "name", .enabled = true}),
                            testing::makeRule({.name = "avatar", .enabled = true})}),
        table("shop.logs", {testing::makeRule({.name = "id", .enabled = true}),
                            testing::makeRule({.name = "message", .enabled = true})}),
    };
    return tables;
}

using testing::ThreadedRun;

// A failed scrub does not throw out of this helper but comes back in the error member. Callers
// have to look at error before they read anything into the output or the metrics.
ThreadedRun scrubOnThreads(std::string_view input, const std::vector<TableSchema>& tables, std::size_t threads,
                           std::stop_token stop = {}) {
    return testing::scrubDumpOnThreads(&MySQLStreamEngine::scrub, input, tables, testScrubber(), threads, stop);
}

// One thread is absent because it provides the reference that these counts are compared with.
constexpr std::size_t threadCounts[] = {2, 16};

TEST(MySQLStreamEngineThreads, EveryThreadCountWritesTheSameBytesAndFigures) {
    const std::string dump = generatedTwoDatabaseDump();
    // A dump that filled only a few batches would give several threads little to do, and the
    // equalities below would prove little.
    ASSERT_GT(dump.size(), std::size_t{4} << 20);
    const ThreadedRun reference = scrubOnThreads(dump, twoDatabaseRules(), 1);
    ASSERT_FALSE(reference.error) << *reference.error;
    // Without this check a scrub that merely copied its input on each thread count would pass the
    // comparisons.
    ASSERT_NE(reference.output, dump);
    EXPECT_GT(reference.metrics.cellsScrubbed, 0);
    // Where a run reports, it reports what the one-thread run has counted at that input position.
    std::map<std::int64_t, std::int64_t> rowsAtByte;
    // The run on one thread comes first, so its reports are in rowsAtByte before those of the
    // other runs are checked against them.
    for (const ThreadedRun& run : {reference, scrubOnThreads(dump, twoDatabaseRules(), 2),
                                   scrubOnThreads(dump, twoDatabaseRules(), 16)}) {
        ASSERT_FALSE(run.error) << *run.error;
        // Compared as a truth value, since a mismatch would otherwise print outputs of several
        // megabytes.
        EXPECT_TRUE(run.output == reference.output);
        EXPECT_EQ(run.metrics, reference.metrics);
        ASSERT_FALSE(run.reports.empty());
        // Progress has to arrive on the thread that called the scrub, whatever the number of
        // workers, so that a callback need not expect calls from elsewhere.
        EXPECT_FALSE(run.reportedOnAnotherThread);
        EXPECT_EQ(run.reports.back().currentTable, reference.reports.back().currentTable);
        EXPECT_EQ(run.reports.back().rowsProcessed, reference.metrics.rowsProcessed);
        for (const ScrubProgress& report : run.reports) {
            // emplace() leaves an existing entry alone and returns it. A position reported before
            // is thus compared with the earlier count, and a new one is stored and equals itself.
            const auto [at, added] = rowsAtByte.emplace(report.bytesProcessed, report.rowsProcessed);
            EXPECT_EQ(at->second, report.rowsProcessed) << "at byte " << report.bytesProcessed;
        }
    }
}

// The rows of tables with all their sample rows are counted on workers; a line the reader took
// for a whole statement that is not one (a string open across the line break after a ";") makes
// the inspection start again on one thread. Either way the tables are those of one thread.
TEST(MySQLStreamEngineThreads, InspectionOnEveryThreadCountListsTheSameTables) {
    std::string filled = "CREATE TABLE `logs` (`id` int, `message` text);\n";
    // 80 statements of two rows each take logs well past the 20 sample rows kept for a table. From
    // then on the rows need only be counted, which is the part that workers take over. The
    // semicolon in 'm;' sits inside a string and ends nothing.
    for (int row = 0; row < 80; ++row) filled += "INSERT INTO `logs` VALUES (" + std::to_string(row) + ",'m;'),(0,'x');\n";
    // In the second dump a line ends in a semicolon while a string is still open. In the third the
    // first semicolon stands in the middle of the line and a further tuple follows it. Neither
    // line is exactly one statement, although both end like one.
    const struct {
        std::string_view name;
        std::string dump;
    } cases[] = {
        {"two databases", generatedTwoDatabaseDump()},
        {"a string open after a terminator", filled + "INSERT INTO `logs` VALUES (1,'open;\n'),(2,'b');\n" + filled},
        {"a statement ending without its terminator", filled + "INSERT INTO `logs` VALUES (1,'a');(2,'b');\n"},
    };
    testing::ScratchDirectory dir;
    for (const auto& c : cases) {
        const std::filesystem::path path = dir.write("dump.sql", c.dump);
        const DumpInspectionResult reference = MySQLStreamEngine::inspect(path, 1);
        ASSERT_FALSE(reference.tables.empty()) << c.name;
        for (const std::size_t threads : threadCounts) {
            EXPECT_EQ(MySQLStreamEngine::inspect(path, threads).tables, reference.tables) << c.name << ", " << threads;
        }
    }
}

// The reader reads the file in pieces that end anywhere: cuts next to a piece's end, a statement
// longer than a read, CR LF line ends, a last line without LF and an empty file give the
// scrub and the inspection of one thread.
TEST(MySQLStreamEngineThreads, CutsWhereverTheReadsEndGiveTheOneThreadResult) {
    const std::string dump = generatedTwoDatabaseDump();
    std::string crlf;
    // Line breaks inside string literals become CR LF as well, so some values differ from those in
    // dump. The reference is therefore computed from this input and not reused from another test.
    for (const char c : dump) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Begins with USE because dump ends in the crm database. The long statement then falls under
    // the rules of shop.users, whose email rule is active, and has to be rewritten and not just
    // copied.
    std::string longStatement = "USE `shop`;\nINSERT INTO `users` VALUES ";
    for (int row = 0; longStatement.size() < 700 * 1024; ++row) {
        longStatement += (row > 0 ? ",(" : "(") + std::to_string(row) + ",'long" + std::to_string(row) + "@example.net',NULL,NULL)";
    }
    longStatement += ";\n";
    // The third input holds the long statement twice: after the whole dump, and again after a part
    // of it cut at the start of a line beyond 600 KiB. The two copies follow different amounts of
    // text, so they need not meet the reads at the same place.
    const struct {
        std::string_view name;
        std::string input;
    } cases[] = {
        {"CR LF", crlf},
        {"no final LF", dump.substr(0, dump.size() - 1)},
        {"statements longer than a read",
         dump + longStatement + dump.substr(0, dump.find("\nINSERT INTO `users` VALUES ", 600 * 1024) + 1) + longStatement},
        {"empty", ""},
    };
    testing::ScratchDirectory dir;
    for (const auto& c : cases) {
        const ThreadedRun reference = scrubOnThreads(c.input, twoDatabaseRules(), 1);
        const std::filesystem::path path = dir.write("dump.sql", c.input);
        const DumpInspectionResult inspected = MySQLStreamEngine::inspect(path, 1);
        for (const std::size_t threads : threadCounts) {
            const ThreadedRun run = scrubOnThreads(c.input, twoDatabaseRules(), threads);
            // The error is optional, so this also demands that a run succeeds exactly when the
            // reference does.
            EXPECT_EQ(run.error, reference.error) << c.name << ", " << threads << " threads";
            EXPECT_TRUE(run.output == reference.output) << c.name << ", " << threads << " threads";
            EXPECT_EQ(run.metrics, reference.metrics) << c.name << ", " << threads << " threads";
            EXPECT_EQ(MySQLStreamEngine::inspect(path, threads).tables, inspected.tables) << c.name << ", " << threads;
        }
    }
}

// The rows of statements of tables without rules are counted on workers; a line the reader took
// for a whole statement that is not one (a string open across the line break after a ";") makes
// the scrub start again on one thread. Either way the result is that of one thread, and the
// reports only go forward.
TEST(MySQLStreamEngineThreads, AStatementNotWholeOnItsLineGivesTheOneThreadResult) {
    const std::string dump = generatedTwoDatabaseDump();
    // The first line ends in a semicolon and looks like a complete statement, but the string that
    // began before it closes only on the next line.
    const std::string openString = "INSERT INTO `logs` VALUES (1,'open;\n'),(2,'b');\n";
    // dump ends in the crm database, whose logs table has no entry in the rules; USE moves the
    // same statement to shop.logs, which has one. Another copy of dump follows in both inputs, so
    // the odd line lies in the middle and much is still to be read after it.
    const struct {
        std::string_view name;
        std::string input;
    } cases[] = {
        {"a table without rules", dump + openString + dump},
        {"a ruled table", dump + "USE `shop`;\n" + openString + dump},
    };
    for (const auto& c : cases) {
        const ThreadedRun reference = scrubOnThreads(c.input, twoDatabaseRules(), 1);
        ASSERT_FALSE(reference.error) << c.name << ": " << *reference.error;
        for (const std::size_t threads : threadCounts) {
            const ThreadedRun run = scrubOnThreads(c.input, twoDatabaseRules(), threads);
            EXPECT_EQ(run.error, reference.error) << c.name << ", " << threads << " threads";
            EXPECT_TRUE(run.output == reference.output) << c.name << ", " << threads << " threads";
            EXPECT_EQ(run.metrics, reference.metrics) << c.name << ", " << threads << " threads";
            ASSERT_FALSE(run.reports.empty());
            EXPECT_EQ(run.reports.back().rowsProcessed, reference.metrics.rowsProcessed);
            // Starting again on one thread means reading from the top of the file, yet the
            // positions given to the caller must not fall back. Two equal positions in a row are
            // allowed.
            for (std::size_t i = 1; i < run.reports.size(); ++i) {
                EXPECT_LE(run.reports[i - 1].bytesProcessed, run.reports[i].bytesProcessed) << c.name << ", " << threads;
            }
        }
    }
}

TEST(MySQLStreamEngineThreads, FailuresAreThoseOfOneThreadAndLeaveNoOutput) {
    const std::string dump = generatedTwoDatabaseDump();
    // The last such header opens a statement of 30 tuples of 36 bytes or so, the header itself
    // taking 23. Cutting 200 bytes after its start ends the input within the fifth tuple, so the
    // statement is never completed.
    const std::size_t lastMultiLine = dump.rfind("(`id`, `email`) VALUES\n");
    // The failing statement comes last in each input, when earlier batches may already have been
    // rewritten. The work done by then must not remain as an output file.
    const struct {
        std::string_view name;
        std::string input;
    } cases[] = {
        // Found by the reader in the last batch.
        {"unreadable late statement", dump + "USE `shop`;\nINSERT INTO users SELECT * FROM staff;\n"},
        {"misplaced late statement", dump + "USE `shop`;\nSELECT 1; INSERT INTO users VALUES (1,'a');\n"},
        // Cut inside a ruled statement gathered from several lines.
        {"cut mid-statement", dump.substr(0, lastMultiLine + 200)},
    };
    for (const auto& c : cases) {
        const ThreadedRun reference = scrubOnThreads(c.input, twoDatabaseRules(), 1);
        // The reference itself has to fail. If it succeeded, the comparisons below would show only
        // that the runs agree, not that the failure is found.
        ASSERT_TRUE(reference.error) << c.name;
        EXPECT_FALSE(reference.outputExists) << c.name;
        for (const std::size_t threads : threadCounts) {
            const ThreadedRun run = scrubOnThreads(c.input, twoDatabaseRules(), threads);
            // Compares the message text, so whatever it says about the place of the failure must
            // not depend on the number of threads.
            EXPECT_EQ(run.error, reference.error) << c.name << ", " << threads << " threads";
            EXPECT_FALSE(run.outputExists) << c.name << ", " << threads << " threads";
        }
    }
}

TEST(MySQLStreamEngineThreads, CancellationLeavesNoOutput) {
    const std::string dump = generatedTwoDatabaseDump();
    for (const std::size_t threads : threadCounts) {
        // Before the start: met at the first polling point, as on one thread.
        std::stop_source before;
        before.request_stop();
        const ThreadedRun early = scrubOnThreads(dump, twoDatabaseRules(), threads, before.get_token());
        EXPECT_EQ(early.error, VeilbrookError::cancelled().what());
        // The stop has to be noticed before any progress is reported, not merely before the end.
        EXPECT_TRUE(early.reports.empty());
        EXPECT_FALSE(early.outputExists);
        // During the run, from the calling thread's first report.
        std::stop_source during;
        testing::ScratchDirectory dir;
        const auto in = dir.write("dump.sql", dump);
        const auto out = dir.file("scrubbed.sql");
        try {
            // Called directly and not through scrubOnThreads, because the callback itself has to
            // request the stop that the engine then sees through the token.
            MySQLStreamEngine::scrub({.inputPath = in,
                                      .outputPath = out,
                                      .tables = twoDatabaseRules(),
                                      .scrubber = testScrubber(),
                                      .onProgress =
                                          [&](const ScrubProgress& p) {
                                              // The completion report is left out because it
                                              // belongs to a run that finishes. A stop requested
                                              // there would set the token although the scrub
                                              // succeeded, and the check after the call could no
                                              // longer tell the two outcomes apart.
                                              if (p.currentTable != ScrubProgressReporter::completeLabel)
                                                  during.request_stop();
                                          },
                                      .stopToken = during.get_token(),
                                      .threads = threads});
            // A run too quick to report completes whole.
            EXPECT_FALSE(during.stop_requested());
        } catch (const VeilbrookError& error) {
            EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

}  // namespace
}  // namespace veilbrook
