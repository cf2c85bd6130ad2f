// Dumps that once passed ruled rows through unscrubbed while reporting success. Each fixture is
// inspected, scrubbed with a rule on every "email" column, and must either come out with no
// original address and its unruled bytes intact, or fail naming the line and the table and
// leave no output.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/MySQLStreamEngine.h"
#include "Models/VeilbrookError.h"
#include "EngineTestSupport.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

// Every original address in the fixtures; the fakes use another domain.
constexpr std::string_view originalDomain = "@real.example.org";

struct FindingCase {
    std::string fixture;
    std::map<std::string, std::int64_t> inspectedRows;
    // Unruled bytes (values, clauses, comments, schema) the scrubbed dump must keep.
    std::vector<std::string> kept;
    // Empty when the scrub succeeds.
    std::string error;
};

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(VEILBROOK_TEST_FIXTURES) / "mysql" / name;
}

// The inspected tables with every "email" column ruled, or with no rule at all.
std::vector<TableSchema> emailRules(std::vector<TableSchema> tables, bool ruled = true) {
    for (TableSchema& table : tables) {
        for (ColumnRule& rule : table.columns) {
            rule.isEnabled = ruled && rule.columnName == "email";
            rule.strategy = rule.isEnabled ? ScrubStrategy::deterministicEmail : ScrubStrategy::keepAsIs;
        }
    }
    return tables;
}

TEST(MySQLDumpFindings, EveryRowOfARuledTableIsRewrittenOrTheScrubFails) {
    const std::vector<FindingCase> cases{
        {"blob-raw-bytes.sql", {{"users", 3}}, {"'\xFF\xD8\xFF\xE0\\0\\'\\\\\x80\x81'", "'\xC3\x28'"}, ""},
        {"statement-forms.sql",
         {{"users", 7}},
         {"REPLACE INTO `users` VALUES (1,", "INSERT IGNORE INTO `users` VALUES (2,", "INSERT  INTO `users` VALUES (3,",
          "insert into `users` values (4,", "    INSERT INTO `users` VALUES (5,",
          "ON DUPLICATE KEY UPDATE `note`='it''s kept', `email`=VALUES(`email`);\n", "INSERT\n  INTO `users` VALUES\n"},
         ""},
        {"comment-with-quote.sql",
         {{"users", 4}},
         {"'C:\\\\'); -- Alice's account\n", "'/* not a comment'); /* it's done */\n", "# Bob's rows follow\n",
          "'-- nor this'", "(9,'commented@comment.example.net','never data');\n*/\n"},
         ""},
        {"trigger-body.sql",
         {{"users", 1}, {"audit_log", 1}},
         {"INSERT INTO audit_log VALUES (NEW.id, 'trigger@schema.example.net', NOW()) */;;\n",
          "  INSERT INTO audit_log VALUES (NEW.id, 'body@schema.example.net', NOW());\nEND ;;\n"},
         ""},
        {"row-on-next-line.sql", {{"users", 3}}, {"\n,(2,", "\nON DUPLICATE KEY UPDATE `id`=`id`;\n"}, ""},
        {"use-without-terminator.sql", {{"users", 1}}, {"USE shop\n"}, ""},
        {"two-databases.sql", {{"crm.users", 2}, {"shop.users", 3}}, {"(1,'ace',", "(2,'bee',", ",'cat')", ",'eel')"}, ""},
        {"cut-mid-string.sql", {{"users", 0}}, {}, "The dump ends inside the data of table users (line 2)"},
        // The statement after the one that never ends is read again on its own.
        {"odd-backslash.sql",
         {{"users", 1}},
         {},
         "Could not read the data of table users (line 2): the statement does not end where a well-formed one would"},
        {"insert-select.sql",
         {{"users", 0}},
         {},
         "Could not read the data of table users (line 2): the statement could not be parsed"},
        {"load-data.sql",
         {{"users", 0}},
         {},
         "Could not read the data of table users (line 2): the statement reads its rows from outside the dump"},
        {"data-after-statement.sql", {{"users", 0}}, {}, "Could not read the data of table users (line 2): "},
        {"data-between-delimiters.sql", {{"users", 0}}, {}, "Could not read the data of table users (line 3): "},
        {"data-in-versioned-comment.sql", {{"users", 0}}, {}, "Could not read the data of table users (line 2): "},
    };
    const DeterministicScrubber scrubber("mysql-findings-salt");
    for (const FindingCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::filesystem::path input = fixture(c.fixture);
        const std::string original = testing::readBytes(input);
        ASSERT_FALSE(original.empty()) << "missing fixture";

        const DumpInspectionResult inspection = MySQLStreamEngine::inspect(input);
        std::map<std::string, std::int64_t> rows;
        std::int64_t totalRows = 0;
        for (const TableSchema& table : inspection.tables) {
            rows[table.name] = table.estimatedRowCount;
            totalRows += table.estimatedRowCount;
        }
        EXPECT_EQ(rows, c.inspectedRows);

        testing::ScratchDirectory dir;
        const std::filesystem::path output = dir.file("scrubbed.sql");
        const std::vector<TableSchema> tables = emailRules(inspection.tables);
        if (!c.error.empty()) {
            try {
                MySQLStreamEngine::scrub(
                    {.inputPath = input, .outputPath = output, .tables = tables, .scrubber = scrubber});
                ADD_FAILURE() << "the scrub succeeded";
            } catch (const VeilbrookError& error) {
                EXPECT_EQ(std::string(error.what()).substr(0, c.error.size()), c.error);
            }
            EXPECT_FALSE(std::filesystem::exists(output));
            continue;
        }
        const ScrubMetrics metrics = MySQLStreamEngine::scrub(
            {.inputPath = input, .outputPath = output, .tables = tables, .scrubber = scrubber});
        const std::string scrubbed = testing::readBytes(output);
        EXPECT_EQ(scrubbed.find(originalDomain), std::string::npos) << scrubbed;
        for (const std::string& bytes : c.kept) EXPECT_NE(scrubbed.find(bytes), std::string::npos) << bytes;
        EXPECT_EQ(metrics.rowsProcessed, totalRows);
        EXPECT_EQ(metrics.cellsScrubbed, totalRows);
        // Without rules the dump comes back byte for byte.
        MySQLStreamEngine::scrub({.inputPath = input,
                                  .outputPath = output,
                                  .tables = emailRules(inspection.tables, false),
                                  .scrubber = scrubber});
        EXPECT_EQ(testing::readBytes(output), original);
    }
}

}  // namespace
}  // namespace veilbrook
