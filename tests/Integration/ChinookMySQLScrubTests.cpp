// The public Chinook sample database as a MySQL script: CREATE TABLE bodies opened on a line of
// their own, and every table's data as one INSERT statement with a tuple per line. Scrubbed with
// the Dev Staging rules, every customer and employee row must be counted and rewritten, no
// e-mail address or phone number of theirs may remain, and their names must be faked.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/PIIDetector.h"
#include "ScratchDirectory.h"
#include "MySQLDumpRows.h"

namespace veilbrook {
namespace {

const std::filesystem::path chinookDump = std::filesystem::path(VEILBROOK_TEST_FIXTURES) / "chinook" / "Chinook_MySql.sql";

// Dev Staging: each column's detected category under the preset, enabled unless kept as is;
// first and last names ruled even where detection misses them.
void applyDevStagingRules(std::vector<TableSchema>& tables) {
    for (TableSchema& table : tables) {
        for (ColumnRule& rule : table.columns) {
            rule.strategy = PIIDetector::strategy(rule.detectedCategory, ScrubPreset::devStaging);
            rule.isEnabled = rule.strategy != ScrubStrategy::keepAsIs;
            if (rule.columnName == "FirstName" && !rule.isEnabled) {
                rule.strategy = ScrubStrategy::firstName;
                rule.isEnabled = true;
            }
            if (rule.columnName == "LastName" && !rule.isEnabled) {
                rule.strategy = ScrubStrategy::lastName;
                rule.isEnabled = true;
            }
        }
    }
}

const TableSchema& tableNamed(const std::vector<TableSchema>& tables, std::string_view name) {
    for (const TableSchema& table : tables) {
        if (table.name == name) return table;
    }
    ADD_FAILURE() << "no table " << name;
    static const TableSchema none;
    return none;
}

TEST(ChinookMySQLScrub, CountsFakesAndLeavesNoContactDetailOfCustomersAndEmployees) {
    ASSERT_TRUE(std::filesystem::exists(chinookDump)) << chinookDump;
    const DumpInspectionResult inspection = MySQLStreamEngine::inspect(chinookDump);
    std::vector<TableSchema> tables = inspection.tables;
    EXPECT_EQ(tables.size(), 11u);
    EXPECT_EQ(tableNamed(tables, "Customer").estimatedRowCount, 59);
    EXPECT_EQ(tableNamed(tables, "Employee").estimatedRowCount, 8);
    applyDevStagingRules(tables);

    std::int64_t allRows = 0;
    for (const TableSchema& table : tables) allRows += table.estimatedRowCount;

    testing::ScratchDirectory dir;
    const auto output = dir.file("chinook-scrubbed.sql");
    const DeterministicScrubber scrubber("chinook-salt");
    const auto metrics = MySQLStreamEngine::scrub(
        {.inputPath = chinookDump, .outputPath = output, .tables = tables, .scrubber = scrubber});
    EXPECT_EQ(metrics.rowsProcessed, allRows);

    const std::string scrubbed = testing::readBytes(output);
    for (const std::string_view tableName : {"Customer", "Employee"}) {
        SCOPED_TRACE(tableName);
        const testing::DumpTableRows before = testing::readDumpTableRows(chinookDump, tableName);
        const testing::DumpTableRows after = testing::readDumpTableRows(output, tableName);
        ASSERT_EQ(after.rows.size(), before.rows.size());
        EXPECT_EQ(static_cast<std::int64_t>(after.rows.size()), tableNamed(tables, tableName).estimatedRowCount);
        ASSERT_EQ(after.columns, before.columns);

        for (const std::string_view column : {"Email", "Phone", "Fax"}) {
            const auto position = before.position(column);
            ASSERT_TRUE(position) << column;
            for (const SampleRow& row : before.rows) {
                if (!row[*position]) continue;
                EXPECT_EQ(scrubbed.find(*row[*position]), std::string::npos)
                    << column << " value " << *row[*position] << " remains";
            }
        }
        for (const std::string_view column : {"FirstName", "LastName"}) {
            const auto position = before.position(column);
            ASSERT_TRUE(position) << column;
            for (std::size_t i = 0; i < before.rows.size(); ++i) {
                EXPECT_NE(after.rows[i][*position], before.rows[i][*position])
                    << column << " of row " << i + 1 << " was not faked";
            }
        }
    }
}

}  // namespace
}  // namespace veilbrook
