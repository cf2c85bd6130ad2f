/*
 * Exercises the SQLite engine from outside: input databases are built by SQL scripts in a scratch
 * directory, inspected or scrubbed, and the results read back with separate queries or as raw
 * bytes. Expected fakes come from the same deterministic scrubber that is handed to the engine, so
 * a test can state the exact new value of a cell without storing it. Successful runs go through
 * runScrub, which returns metrics and progress reports together; tests that need the reports of a
 * scrub that throws call the engine directly and collect them in a vector of their own. Cancelled
 * and failed scrubs are also judged by what is left in the directory.
 */
#include "Engines/SQLiteStreamEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <filesystem>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Engines/PIIDetector.h"
#include "Models/VeilbrookError.h"
#include "ColumnRules.h"
#include "EngineTestSupport.h"
#include "ScratchDirectory.h"
#include "SqliteTestDatabase.h"

namespace veilbrook {
namespace {

using testing::ScrubRun;
using testing::query;
using testing::queryValue;
using testing::runScript;

// One scrubber with a fixed salt serves both the engine and the expected values. If a test gave
// the engine another salt, the comparisons through fake() would no longer match, because the
// output depends on it.
const DeterministicScrubber& testScrubber() {
    static const DeterministicScrubber scrubber("sqlite-engine-test-salt");
    return scrubber;
}

// The row count is the estimate the engine divides by for its progress figures, not a count taken
// from the file, so a test may pass a wrong one on purpose. It stays 0 where progress is not
// looked at.
TableSchema table(std::string name, std::vector<ColumnRule> columns, std::int64_t rows = 0) {
    TableSchema t = testing::tableSchema(std::move(name), std::move(columns));
    t.estimatedRowCount = rows;
    t.sourceKind = TableSourceKind::sqlite;
    return t;
}

// Computes what the engine should have written for a cell, by scrubbing the original value with
// the rule outside the engine. A NULL goes in as nullopt, and the result is an optional too, so it
// compares directly with a queried cell.
std::optional<std::string> fake(std::optional<std::string_view> value, const ColumnRule& r) {
    return testScrubber().scrub(value, r);
}

// The rules a Dev Staging run applies: each detected category's default strategy, enabled
// unless that is keep-as-is.
std::vector<TableSchema> devStagingRules(std::vector<TableSchema> tables) {
    for (TableSchema& t : tables) {
        for (ColumnRule& c : t.columns) {
            c.strategy = PIIDetector::strategy(c.detectedCategory, ScrubPreset::devStaging);
            // Sets the flag both ways, so whatever inspection left in isEnabled is overwritten: a
            // column that resolves to keepAsIs ends up off even if it was on before.
            c.isEnabled = c.strategy != ScrubStrategy::keepAsIs;
        }
    }
    return tables;
}

// Runs the engine with its default lock wait and default method. The reports come back only with a
// normal return; an exception from the engine passes straight through to the caller and the
// collected reports are lost with it.
ScrubRun runScrub(const std::filesystem::path& in, const std::filesystem::path& out,
                  const std::vector<TableSchema>& tables, std::stop_token stop = {}) {
    return testing::collectReports([&](const ScrubProgressCallback& onProgress) {
        return SQLiteStreamEngine::scrub({.inputPath = in,
                                          .outputPath = out,
                                          .tables = tables,
                                          .scrubber = testScrubber(),
                                          .onProgress = onProgress,
                                          .stopToken = stop});
    });
}

// Lists bare names, including journals or temporary files beside the output, so comparing with a
// set that holds just the input shows that nothing else was left behind. Names go in as
// std::string through the path's implicit conversion, which needs a platform with narrow native
// paths.
std::set<std::string> directoryEntries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Root page numbers are left out because a rebuilt file may place its objects on other pages.
// Ordering by type and name makes the result independent of the order in which indexes and
// triggers were created again.
std::vector<testing::QueryRow> schemaObjects(const std::filesystem::path& path) {
    return query(path, "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('index', 'trigger') "
                       "ORDER BY type, name;");
}

// "INSERT INTO t VALUES (...), (...);" of `count` rows built by `row(i)` for i from 1.
template <typename RowText>
std::string insertRows(const std::string& quotedTable, int count, RowText row) {
    // The table name must arrive already quoted, and row(i) must return finished SQL literals
    // separated by commas. A count below 1 would give "VALUES ;", which SQLite rejects. All rows
    // go in with one statement, hence one transaction, which keeps thousands of rows quick.
    std::string sql = "INSERT INTO " + quotedTable + " VALUES ";
    for (int i = 1; i <= count; ++i) {
        if (i > 1) sql += ", ";
        sql += '(';
        sql += row(i);
        sql += ')';
    }
    return sql + ";";
}

// MARK: Inspection

TEST(SQLiteStreamEngineInspect, ListsUserTablesInNameOrderWithCountsSamplesAndRules) {
    testing::ScratchDirectory dir;
    const auto path = dir.file("app.sqlite");
    // AUTOINCREMENT makes SQLite add its own sqlite_sequence table. The two names that start with
    // "sqlite" but lack the underscore are legal for users to create, and one is in capitals, so
    // the expected list shows that the filter goes by the bare prefix in either case.
    runScript(path,
              "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT, phone TEXT, note BLOB);"
              "CREATE TABLE a (x INTEGER);"
              "CREATE TABLE sqlitesomething (x INTEGER);"
              "CREATE TABLE \"SQLITEshouting\" (x INTEGER);" +
                  insertRows("b", 60, [](int i) {
                      return std::to_string(i) + ", 'user" + std::to_string(i) + "@mailbox.example', " +
                             (i == 2 ? std::string("NULL") : std::string("'+1 (555) 010-") + std::to_string(1000 + i) + "'") +
                             ", x''";
                  }));

    const DumpInspectionResult result = SQLiteStreamEngine::inspect(path);

    EXPECT_EQ(result.filePath, path);
    EXPECT_EQ(result.format, DumpFormat::sqlite);
    EXPECT_EQ(result.fileSizeBytes, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    EXPECT_FALSE(result.csvDelimiter.has_value());
    EXPECT_FALSE(result.csvHasBOM);
    EXPECT_GE(result.scanDurationSeconds, 0.0);
    ASSERT_EQ(result.tables.size(), 2u);  // sqlite_sequence and every "sqlite…" name left out
    EXPECT_EQ(result.tables[0].name, "a");
    EXPECT_EQ(result.tables[0].estimatedRowCount, 0);
    EXPECT_TRUE(result.tables[0].sampleRows.empty());

    const TableSchema& b = result.tables[1];
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.sourceKind, TableSourceKind::sqlite);
    EXPECT_EQ(b.estimatedRowCount, 60);
    ASSERT_EQ(b.columns.size(), 4u);
    EXPECT_EQ(b.columns[1].columnName, "email");
    EXPECT_EQ(b.columns[1].detectedCategory, PIICategory::email);
    EXPECT_EQ(b.columns[2].detectedCategory, PIICategory::phone);
    // The table has 60 rows, yet the sample stops at 20, while the row count above covers all 60.
    ASSERT_EQ(b.sampleRows.size(), 20u);
    // The empty BLOB is sampled as an empty text. The next check expects nullopt for row 2's
    // phone, so the two must stay distinguishable.
    EXPECT_EQ(b.sampleRows[0], (SampleRow{"1", "user1@mailbox.example", "+1 (555) 010-1001", ""}));
    EXPECT_EQ(b.sampleRows[1][2], std::nullopt);
}

TEST(SQLiteStreamEngineInspect, FailuresCarryTheirDetail) {
    testing::ScratchDirectory dir;
    EXPECT_THROW(SQLiteStreamEngine::inspect(dir.file("missing.sqlite")), std::filesystem::filesystem_error);

    // The file exists and has a plausible size, but its first bytes are not the SQLite header. The
    // failure therefore comes from SQLite itself and not from the file system, as it does for the
    // missing file above.
    const auto garbage = dir.write("garbage.sqlite", std::string(4096, 'x'));
    try {
        SQLiteStreamEngine::inspect(garbage);
        // FAIL() records the failure and returns from the test, so reaching this line cannot be
        // mistaken for the expected exception.
        FAIL() << "a file that is not a database was inspected";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::sqliteError);
        EXPECT_EQ(error.detail(), "file is not a database");
    }
}

// MARK: Scrub

TEST(SQLiteStreamEngineScrub, RewritesRuledColumnsAndLeavesEverythingElse) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in,
              "CREATE TABLE people (id INTEGER PRIMARY KEY, email TEXT, name TEXT, nick TEXT, motto TEXT);"
              "INSERT INTO people VALUES (1, 'ann@corp.example', 'Ann Vale', NULL, 'hi'),"
              " (2, NULL, 'Bo Quist', 'bo', ''),"
              " (3, 'cy@corp.example', NULL, NULL, 'yo');"
              "CREATE TABLE untouched (email TEXT); INSERT INTO untouched VALUES ('keep@corp.example');");
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    // With preserveNull off, a NULL is replaced like any other value. The nick column is NULL in
    // rows 1 and 3 and must come out as [REDACTED] in all three rows, whereas the NULL e-mail of
    // row 2 stays NULL.
    const ColumnRule redact = testing::makeRule(
        {.name = "nick", .strategy = ScrubStrategy::constantRedact, .preserveNull = false});
    const ColumnRule nullify = testing::makeRule({.name = "motto", .strategy = ScrubStrategy::nullify});
    const std::vector<TableSchema> tables{
        table("people",
              {testing::makeRule({.name = "id"}), email,
               testing::makeRule({.name = "name", .strategy = ScrubStrategy::fullName}), redact, nullify},
              3),
        table("untouched", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}, 1)};
    // A rule that is switched off is not applied.
    std::vector<TableSchema> edited = tables;
    edited[1].columns[0].isEnabled = false;

    // Taken before the scrub so that the input can be compared byte for byte afterwards; a query
    // would miss a change in the header or in free pages.
    const std::string inputBytes = testing::readBytes(in);
    const auto out = dir.write("out.sqlite", "an older export");  // replaced, not appended to
    const ScrubRun run = runScrub(in, out, edited);

    // The full-name rule was built inside the table list, so it is fetched by position: column 2
    // of people, after id and email. Reordering that list would compute the expected names with
    // another rule.
    const ColumnRule& name = tables[0].columns[2];
    const std::vector<testing::QueryRow> expected{
        {"1", fake("ann@corp.example", email), fake("Ann Vale", name), "[REDACTED]", std::nullopt},
        {"2", std::nullopt, fake("Bo Quist", name), "[REDACTED]", std::nullopt},
        {"3", fake("cy@corp.example", email), std::nullopt, "[REDACTED]", std::nullopt}};
    EXPECT_EQ(query(out, "SELECT id, email, name, nick, motto FROM people ORDER BY id"), expected);
    EXPECT_EQ(queryValue(out, "SELECT email FROM untouched"), "keep@corp.example");
    // email 2, name 2, nick 3 (NULL becomes text), motto 3 (the empty text becomes NULL too).
    EXPECT_EQ(run.metrics.cellsScrubbed, 10);
    EXPECT_EQ(run.metrics.rowsProcessed, 3);  // the unruled table counts nothing
    EXPECT_EQ(run.metrics.outputBytes, static_cast<std::int64_t>(std::filesystem::file_size(out)));
    EXPECT_EQ(testing::readBytes(in), inputBytes);

    ASSERT_EQ(run.reports.size(), 1u);  // fewer than 2,000 changed rows: only "Complete"
    const std::int64_t inputSize = static_cast<std::int64_t>(std::filesystem::file_size(in));
    EXPECT_EQ(run.reports[0].currentTable, "Complete");
    // The final report counts the input as fully processed, so bytesProcessed equals totalBytes
    // whatever the row estimates were.
    EXPECT_EQ(run.reports[0].bytesProcessed, inputSize);
    EXPECT_EQ(run.reports[0].totalBytes, inputSize);
    EXPECT_EQ(run.reports[0].rowsProcessed, 3);
}

// With 4,500 rows in id order, rows 1 to 4,100 change and the rest do not. Full batches end at
// rows 2,000 and 4,000; the remaining 100 changes never fill a batch, so the third and last report
// is "Complete", which counts the unchanged rows as well.
TEST(SQLiteStreamEngineScrub, CommitsEvery2000ChangedRowsAndReportsAfterEachFullBatch) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    // Rows 4,101 to 4,500 hold NULL, which stays NULL and changes nothing.
    runScript(in, "CREATE TABLE t (id INTEGER PRIMARY KEY, email TEXT);" +
                      insertRows("t", 4500, [](int i) {
                          return std::to_string(i) + ", " +
                                 (i <= 4100 ? std::string("'u") + std::to_string(i) + "@corp.example'" : std::string("NULL"));
                      }));
    const std::vector<TableSchema> tables{
        table("t",
              {testing::makeRule({.name = "id"}),
               testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})},
              4500)};

    const ScrubRun run = runScrub(in, dir.file("out.sqlite"), tables);

    const std::int64_t inputSize = static_cast<std::int64_t>(std::filesystem::file_size(in));
    ASSERT_EQ(run.reports.size(), 3u);
    EXPECT_EQ(run.reports[0].rowsProcessed, 2000);
    EXPECT_EQ(run.reports[0].currentTable, "t");
    // Progress is rows done over estimated rows, times the input size, cut to a whole number. For
    // an input of 100,000 bytes that is 44,444 here and 88,888 at the second batch. Both fractions
    // lie below the 95 % cap, so the cap plays no part in this test.
    EXPECT_EQ(run.reports[0].bytesProcessed, static_cast<std::int64_t>(2000.0 / 4500.0 * inputSize));
    EXPECT_EQ(run.reports[1].rowsProcessed, 4000);
    EXPECT_EQ(run.reports[1].bytesProcessed, static_cast<std::int64_t>(4000.0 / 4500.0 * inputSize));
    EXPECT_EQ(run.reports[1].totalBytes, inputSize);
    EXPECT_EQ(run.reports[2].currentTable, "Complete");
    EXPECT_EQ(run.reports[2].rowsProcessed, 4500);
    EXPECT_EQ(run.metrics.rowsProcessed, 4500);
    EXPECT_EQ(run.metrics.cellsScrubbed, 4100);
    // A NULL compared with LIKE yields NULL and is not counted, so the 400 empty addresses do not
    // disturb the zero. What is left to count would be an address that kept its original domain.
    EXPECT_EQ(queryValue(dir.file("out.sqlite"), "SELECT COUNT(*) FROM t WHERE email LIKE '%@corp.example'"), "0");
}

// The estimate says 10 rows while the table holds 2,000, so the plain fraction would be 200 and
// the report would claim 200 times the file. The expected value is the cap, 0.95 of the input
// size.
TEST(SQLiteStreamEngineScrub, BatchProgressStopsAt95PercentWhenCountsAreLow) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, "CREATE TABLE t (email TEXT);" + insertRows("t", 2000, [](int i) {
                      return std::string("'u") + std::to_string(i) + "@corp.example'";
                  }));
    // The inspection's count is an estimate from the caller; a stale one must not push past 95 %.
    const ScrubRun run = runScrub(
        in, dir.file("out.sqlite"),
        {table("t", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}, 10)});
    const std::int64_t inputSize = static_cast<std::int64_t>(std::filesystem::file_size(in));
    // Exactly 2,000 changed rows fill one batch, so one batch report and "Complete" are expected;
    // an extra report for an empty second batch would make it three.
    ASSERT_EQ(run.reports.size(), 2u);
    EXPECT_EQ(run.reports[0].bytesProcessed, static_cast<std::int64_t>(0.95 * inputSize));
}

// Changing one cell updates the row, and the engine must put the other ruled cells back without
// going through text. This matters for values a rule looked at but returned unchanged.
TEST(SQLiteStreamEngineScrub, UnchangedValuesOfAChangedRowKeepTheirExactStoredValue) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    // A REAL whose text form is shortened, a BLOB with a zero byte and an integer in a column
    // without affinity: a JSON rule leaves all three alone while the e-mail changes.
    runScript(in,
              "CREATE TABLE t (id INTEGER PRIMARY KEY, email TEXT, score REAL, raw BLOB, anything);"
              "INSERT INTO t VALUES (1, 'a@corp.example', 0.1 + 0.2, x'41004243', 42);");
    const ColumnRule json = testing::makeRule({.name = "score", .strategy = ScrubStrategy::jsonbPathScrub});
    // The three JSON rules differ only in their column name, so any difference between the columns
    // in the output comes from how the stored value was handled and not from the rule.
    ColumnRule rawJson = json;
    rawJson.columnName = "raw";
    ColumnRule anyJson = json;
    anyJson.columnName = "anything";
    const auto out = dir.file("out.sqlite");
    const ScrubRun run =
        runScrub(in, out,
                 {table("t", {testing::makeRule({.name = "id"}),
                              testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}), json,
                              rawJson, anyJson})});

    // Four cells of the row have a rule, but a cell whose value comes back the same is not
    // counted, which leaves the e-mail.
    EXPECT_EQ(run.metrics.cellsScrubbed, 1);
    // A type check alone would not do for score: a REAL column turns the text 0.3 back into a
    // REAL, but not into the exact sum of 0.1 and 0.2. The BLOB is compared through hex() because
    // of its zero byte, and the integer 42 written as text would stay text in a column without
    // affinity.
    const std::string same = "SELECT typeof(score), score = 0.1 + 0.2, typeof(raw), hex(raw), typeof(anything) FROM t";
    EXPECT_EQ(query(out, same), query(in, same));
    EXPECT_EQ(
        queryValue(out, "SELECT email FROM t"),
        fake("a@corp.example", testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})));
}

// The engine updates both users rows, so an active update trigger would add two rows to audit. The
// trigger's name contains double quotes, so removing it and creating it again needs proper
// quoting, and the delete trigger aborts any DELETE on users.
TEST(SQLiteStreamEngineScrub, TriggersDoNotFireAndComeBackWithTheirSQL) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in,
              "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT);"
              "CREATE TABLE audit (note TEXT);"
              "CREATE TRIGGER \"users \"\"audit\"\"\" AFTER UPDATE ON users BEGIN"
              " INSERT INTO audit VALUES (old.email || ' -> ' || new.email); END;"
              "CREATE TRIGGER users_guard BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, 'no'); END;"
              "INSERT INTO users VALUES (1, 'a@corp.example'), (2, 'b@corp.example');");
    const auto out = dir.file("out.sqlite");
    runScrub(in, out,
             {table("users",
                    {testing::makeRule({.name = "id"}),
                     testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})},
                    2)});

    EXPECT_EQ(queryValue(out, "SELECT COUNT(*) FROM audit"), "0");
    // The comparison covers the stored SQL text, so a trigger that came back with other spacing or
    // quoting would fail here even if it behaved the same.
    EXPECT_EQ(schemaObjects(out), schemaObjects(in));
    EXPECT_EQ(queryValue(out, "PRAGMA integrity_check"), "ok");
}

TEST(SQLiteStreamEngineScrub, QuotesATableNameHoldingADoubleQuote) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    // In SQL a double quote inside a quoted identifier is written twice. The rules below carry the
    // plain names, odd "name" and e "mail", so the doubling has to happen in the engine for the
    // table and for the column.
    runScript(in, "CREATE TABLE \"odd \"\"name\"\"\" (\"e \"\"mail\"\"\" TEXT);"
                  "INSERT INTO \"odd \"\"name\"\"\" VALUES ('q@corp.example');");
    const ColumnRule email = testing::makeRule({.name = "e \"mail\"", .strategy = ScrubStrategy::deterministicEmail});
    const auto out = dir.file("out.sqlite");
    const ScrubRun run = runScrub(in, out, {table("odd \"name\"", {email}, 1)});
    EXPECT_EQ(run.metrics.cellsScrubbed, 1);
    EXPECT_EQ(queryValue(out, "SELECT \"e \"\"mail\"\"\" FROM \"odd \"\"name\"\"\""), fake("q@corp.example", email));
}

// A table without rowid is rewritten through its primary key instead of being passed over,
// also when the ruled column is part of that key.
TEST(SQLiteStreamEngineScrub, TableWithoutRowidIsScrubbedThroughItsPrimaryKey) {
    // Covers two keyless tables: contacts has a two-column key that the rules leave alone, while
    // in subscribers the ruled column is the key itself, so rewriting a row also moves it within
    // the table.
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in,
              "CREATE TABLE contacts (region TEXT, seq INTEGER, email TEXT, phone TEXT,"
              " PRIMARY KEY (seq, region)) WITHOUT ROWID;"
              "CREATE TABLE subscribers (email TEXT PRIMARY KEY, name TEXT) WITHOUT ROWID;" +
                  insertRows("contacts", 3000, [](int i) {
                      // The pair of i % 3 and i / 3 is different for each i, as the key requires:
                      // row 7 becomes region r1, seq 2. The key lists seq before region although
                      // the columns are declared the other way round, so mixing up key order and
                      // column order would address the wrong rows.
                      return std::string("'r") + std::to_string(i % 3) + "', " + std::to_string(i / 3) + ", 'c" +
                             std::to_string(i) + "@corp.example', '+1 555 010 " + std::to_string(1000 + i % 9000) + "'";
                  }) +
                  insertRows("subscribers", 3000, [](int i) {
                      return std::string("'s") + std::to_string(i) + "@corp.example', 'Sub Scriber'";
                  }));
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    const ColumnRule phone = testing::makeRule({.name = "phone", .strategy = ScrubStrategy::phone});
    const auto out = dir.file("out.sqlite");
    // A hash keeps 3,000 rewritten keys apart; fake addresses could collide.
    const ColumnRule hashedKey = testing::makeRule({.name = "email", .strategy = ScrubStrategy::hmacHash});
    const ScrubRun run = runScrub(
        in, out,
        {table("contacts", {testing::makeRule({.name = "region"}), testing::makeRule({.name = "seq"}), email, phone},
               3000),
         table("subscribers", {hashedKey, testing::makeRule({.name = "name"})}, 3000)});

    EXPECT_EQ(run.metrics.rowsProcessed, 6000);
    // Two cells in each of the 3,000 contacts rows and one in each of the 3,000 subscribers rows
    // make 9,000. A moved row that was visited again would raise this number.
    EXPECT_EQ(run.metrics.cellsScrubbed, 9000);
    const auto before = query(in, "SELECT region, seq, email, phone FROM contacts ORDER BY seq, region");
    const auto after = query(out, "SELECT region, seq, email, phone FROM contacts ORDER BY seq, region");
    ASSERT_EQ(after.size(), before.size());
    // Region and seq are not ruled, so sorting both files by them lines up the same row at the
    // same index, and each fake can be checked against its own original.
    for (std::size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(after[i], (testing::QueryRow{before[i][0], before[i][1], fake(*before[i][2], email),
                                               fake(*before[i][3], phone)}))
            << i;
    }
    // Each key was faked exactly once: a row moved ahead of the scan is not visited again.
    std::set<std::optional<std::string>> expected;
    for (int i = 1; i <= 3000; ++i) expected.insert(fake(std::string("s") + std::to_string(i) + "@corp.example", hashedKey));
    // A key hashed twice would hold the hash of a hash, which is not among the expected values.
    // The sets are compared as a whole because the hashes no longer show which row they came from.
    std::set<std::optional<std::string>> actual;
    for (const auto& row : query(out, "SELECT email FROM subscribers")) actual.insert(row[0]);
    EXPECT_EQ(actual, expected);
}

// An index covering the ruled column would be the cheapest scan, but the rewrite moves its
// entries; every row must still be faked exactly once.
TEST(SQLiteStreamEngineScrub, IndexOnTheRuledColumnDoesNotMakeRowsReappear) {
    // An index on email holds email and rowid, all that this rule needs to read. A scan along it
    // while addresses change could meet a row again at its new place in the index, and with 10,000
    // rows such a jump would have room to occur.
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, "CREATE TABLE t (id INTEGER PRIMARY KEY, email TEXT, bio TEXT); CREATE INDEX t_email ON t(email);" +
                      insertRows("t", 10000, [](int i) {
                          return std::to_string(i) + ", 'u" + std::to_string(i) + "@corp.example', 'bio'";
                      }));
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    const auto out = dir.file("out.sqlite");
    const ScrubRun run = runScrub(in, out, {table("t", {testing::makeRule({.name = "id"}), email}, 10000)});

    EXPECT_EQ(run.metrics.rowsProcessed, 10000);
    EXPECT_EQ(run.metrics.cellsScrubbed, 10000);
    const auto rows = query(out, "SELECT id, email FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 10000u);
    // The id is unruled and the original address can be built from it, so each row proves its own
    // fake. A row faked twice would hold the fake of a fake and differ.
    for (const auto& row : rows) {
        ASSERT_EQ(row[1], fake("u" + *row[0] + "@corp.example", email)) << *row[0];
    }
}

// MARK: No residue

// Whether the raw bytes of the file hold `needle`, ignoring ASCII case (a full-text index keeps
// its words lowercased).
bool fileHolds(const std::filesystem::path& path, std::string needle) {
    // Reads the file as plain bytes, so free pages, unused space and index pages are searched
    // along with live rows, none of which a query would show.
    std::string bytes = testing::readBytes(path);
    auto lower = [](std::string& text) {
        // Changes only the letters A to Z, for example 'Q' (81) to 'q' (113). Bytes above 127, as
        // in UTF-8 text or binary page data, stay as they are, and the unsigned char parameter
        // keeps them from becoming negative.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    };
    lower(bytes);
    lower(needle);
    return bytes.find(needle) != std::string::npos;
}

// Rows the input had deleted and values a rule replaced stay in free pages, in the unused space
// of pages and in old cells unless the output is rebuilt; WAL is the journal mode a file keeps.
class SQLiteStreamEngineResidue : public ::testing::TestWithParam<const char*> {};

TEST_P(SQLiteStreamEngineResidue, OutputBytesHoldNoReplacedOrDeletedValue) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    const std::string journalMode = GetParam();
    // Debian builds SQLite with secure deletion on; a file written elsewhere may well keep its
    // deleted rows.
    runScript(in, "PRAGMA secure_delete = OFF; PRAGMA journal_mode = " + journalMode + ";"
                  "CREATE TABLE people (id INTEGER PRIMARY KEY, email TEXT, bio TEXT, city TEXT);"
                  "CREATE INDEX people_email ON people(email);" +
                      insertRows("people", 3000, [](int i) {
                          // Every seventh bio gets 3,000 zero bytes, which hex() turns into 6,000
                          // digits, more than fits in a default page of 4,096 bytes; the others
                          // get 40 digits. The recognisable part, such as "bio7-", stands at the
                          // start of the value.
                          const std::string n = std::to_string(i);
                          // A long bio spills onto overflow pages.
                          return n + ", 'person" + n + "@residue.example', 'bio" + n + "-' || hex(zeroblob(" +
                                 std::to_string(i % 7 == 0 ? 3000 : 20) + ")), 'Town" + n + "'";
                      }) +
                      "DELETE FROM people WHERE id > 1000;");
    // The deleted rows are still in the input's bytes (or its WAL).
    ASSERT_TRUE(fileHolds(in, "person2999@residue.example") || fileHolds(dir.file("in.sqlite-wal"), "person2999@residue.example"));

    const auto out = dir.file("out.sqlite");
    const ScrubRun run =
        runScrub(in, out,
                 {table("people",
                        {testing::makeRule({.name = "id"}),
                         testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                         testing::makeRule({.name = "bio", .strategy = ScrubStrategy::constantRedact}),
                         testing::makeRule({.name = "city"})},
                        1000)});
    EXPECT_EQ(run.metrics.rowsProcessed, 1000);

    // Ids 1, 7, 500 and 1000 are kept rows whose values were replaced; 1001 and 2999 were deleted
    // in the input. Ids 7 and 1001 are multiples of 7 and so have the long bio, covering overflow
    // pages of both kinds. The "@" or "-" after the number keeps id 1 from matching id 1000.
    for (const int id : {1, 7, 500, 1000, 1001, 2999}) {
        const std::string n = std::to_string(id);
        EXPECT_FALSE(fileHolds(out, "person" + n + "@residue.example")) << n;
        EXPECT_FALSE(fileHolds(out, "bio" + n + "-")) << n;
    }
    EXPECT_FALSE(fileHolds(out, "Town2999"));  // an unruled value of a deleted row
    EXPECT_TRUE(fileHolds(out, "Town1000"));   // unruled and kept
    // Rebuilding a file could silently change its journal mode or leave free pages. The mode must
    // match the input's, and a free list of 0 means that no page is kept that could hold old data.
    EXPECT_EQ(queryValue(out, "PRAGMA journal_mode"), journalMode);
    EXPECT_EQ(queryValue(out, "PRAGMA freelist_count"), "0");
    EXPECT_EQ(queryValue(out, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(schemaObjects(out), schemaObjects(in));
}

INSTANTIATE_TEST_SUITE_P(JournalModes, SQLiteStreamEngineResidue, ::testing::Values("delete", "wal"));

// MARK: Fresh build against copy and rewrite

// Everything a reader of the file can see: the header values that carry over, the catalogue,
// the AUTOINCREMENT counters and every table's rows with their rowids and storage classes.
std::vector<testing::QueryRow> fileContent(const std::filesystem::path& path) {
    // Flattens a whole database into one list of rows, so that two files can be compared with a
    // single equality. Rows of different widths follow one another, and their order has to be the
    // same for both files, hence the explicit orderings below.
    std::vector<testing::QueryRow> content;
    // Each setting is stored next to its name, so a mismatch can be read in the failure output.
    // The last two entries also test soundness, since a damaged file or one with free pages would
    // differ from its counterpart.
    for (const char* pragma : {"page_size", "auto_vacuum", "user_version", "application_id", "journal_mode",
                               "encoding", "freelist_count", "integrity_check"}) {
        content.push_back({pragma, queryValue(path, std::string("PRAGMA ") + pragma)});
    }
    const auto catalogue = query(path, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    content.insert(content.end(), catalogue.begin(), catalogue.end());
    // The type filter leaves out views, virtual tables and shadow tables. The wr column is 1 for a
    // table WITHOUT ROWID, which decides below how its rows are read. A table whose name contains
    // "fts" has its catalogue entry compared but not its rows.
    const auto tables = query(path, "SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                                    "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '%fts%' ORDER BY name");
    for (const auto& table : tables) {
        const std::string quoted = sqlite::quoteIdentifier(*table[0]);
        std::string columns;
        for (const auto& column : query(path, "SELECT name FROM pragma_table_info(" + sqlite::quoteIdentifier(*table[0]) + ")")) {
            // quote() writes a value as an SQL literal, so the number 1, the text '1', a BLOB and
            // NULL all look different; plain column reads would turn them into the same kind of
            // text. The leading comma is right because rowid or NULL stands in front.
            columns += ", quote(" + sqlite::quoteIdentifier(*column[0]) + ")";
        }
        // Such a table has no rowid to select or sort by. A literal NULL takes its place so that
        // the columns line up the same way, and the rows come in the table's own scan order.
        const bool withoutRowid = table[1] == "1";
        const auto rows = query(path, "SELECT " + std::string(withoutRowid ? "NULL" : "rowid") + columns + " FROM " +
                                          quoted + (withoutRowid ? "" : " ORDER BY rowid"));
        // The name and row count mark where a table begins. Without them an empty table would
        // leave no trace, and rows of neighbouring tables could run together.
        content.push_back({*table[0], std::to_string(rows.size())});
        content.insert(content.end(), rows.begin(), rows.end());
    }
    // SQLite creates sqlite_sequence only once a table uses AUTOINCREMENT, and selecting from it
    // in a file without one would fail, so its presence is checked first.
    if (queryValue(path, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'") == "1") {
        const auto sequence = query(path, "SELECT name, seq FROM sqlite_sequence ORDER BY name");
        content.insert(content.end(), sequence.begin(), sequence.end());
    }
    return content;
}

// A file with rowid tables with and without INTEGER PRIMARY KEY or index (and gaps in their
// rowids), AUTOINCREMENT, a keyless table, unique and plain indexes, a view and a trigger, REAL
// and BLOB columns, user version, application id, page size and incremental vacuum; optionally a
// full-text table, which the copy and rewrite handles.
std::string mixedSchemaScript(bool withFullText, const std::string& journalMode) {
    std::string script =
        "PRAGMA page_size = 8192; PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = " + journalMode + ";"
        "PRAGMA user_version = 7; PRAGMA application_id = 1234567; PRAGMA secure_delete = OFF;"
        "CREATE TABLE people (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT UNIQUE, name TEXT NOT NULL,"
        " score REAL, photo BLOB, city TEXT);"
        "CREATE INDEX people_name ON people(name); CREATE INDEX people_city ON people(city);"
        "CREATE TABLE notes (person INTEGER, body TEXT);"
        "CREATE TABLE tags (tag TEXT, weight REAL); CREATE INDEX tags_tag ON tags(tag);"
        "CREATE TABLE settings (key TEXT PRIMARY KEY, owner_email TEXT, value BLOB) WITHOUT ROWID;"
        "CREATE TABLE changes (person INTEGER, at TEXT);"
        "CREATE VIEW people_in_town AS SELECT id, name FROM people WHERE city = 'Town';"
        "CREATE TRIGGER people_changed AFTER UPDATE ON people BEGIN INSERT INTO changes VALUES (new.id, 'now'); END;"
        "BEGIN;";
    for (int i = 1; i <= 6000; ++i) {
        const std::string n = std::to_string(i);
        script += "INSERT INTO people (email, name, score, photo, city) VALUES ('person" + n + "@old.example', 'Oldname" +
                  n + " Smith', " + n + ".5, x'00ff" + (i % 2 ? "10" : "") + "', '" + (i % 3 ? "Town" : "City") + "');";
        script += "INSERT INTO notes VALUES (" + n + ", 'oldnote" + n + "');";
        script += "INSERT INTO tags VALUES ('tag" + std::to_string(i % 50) + "', " + std::to_string(i % 7) + ".25);";
        if (i <= 300) script += "INSERT INTO settings VALUES ('k" + n + "', 'owner" + n + "@old.example', x'0102');";
    }
    // Deleting leaves gaps in the rowids. Of 6,000 people, 600 have an id divisible by 10 and 90
    // more lie above 5,900, which leaves 5,310; notes keeps 4,500. The highest remaining id is
    // 5,899 while the AUTOINCREMENT counter stays at 6,000, so a build that derived the counter
    // from the rows would be noticed.
    script += "COMMIT; DELETE FROM people WHERE id % 10 = 0 OR id > 5900; DELETE FROM notes WHERE rowid % 4 = 0;"
              "DELETE FROM tags WHERE rowid % 5 = 0;";
    // Filled after the deletes, so the full-text table holds the 4,500 remaining notes under their
    // original rowids, gaps included.
    if (withFullText) {
        script += "CREATE VIRTUAL TABLE notes_fts USING fts5(body); INSERT INTO notes_fts(rowid, body) SELECT rowid, body "
                  "FROM notes;";
    }
    return script;
}

struct MethodCase {
    const char* name;
    bool withFullText;
    const char* journalMode;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of MethodCase. Without it the struct would be shown as raw bytes.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class SQLiteStreamEngineMethods : public ::testing::TestWithParam<MethodCase> {};

// Runs the same rules over the same input by both methods and requires the same metrics, reports
// and content. Columns without a rule, such as photo and city, are missing from the rule list on
// purpose and still have to arrive unchanged.
TEST_P(SQLiteStreamEngineMethods, FreshBuildGivesTheContentOfTheCopyAndRewrite) {
    const MethodCase& c = GetParam();
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, mixedSchemaScript(c.withFullText, c.journalMode));
    const std::string inputBytes = testing::readBytes(in);
    const auto rule = [](const char* name, ScrubStrategy strategy) {
        return testing::makeRule({.name = name, .strategy = strategy});
    };
    // Names as a recipe may spell them, in another case than the file's.
    std::vector<TableSchema> tables{
        table("People",
              {rule("id", ScrubStrategy::keepAsIs), rule("Email", ScrubStrategy::deterministicEmail),
               rule("name", ScrubStrategy::fullName), rule("score", ScrubStrategy::keepAsIs)},
              5310),
        table("notes", {rule("body", ScrubStrategy::constantRedact)}, 4500),
        table("settings", {rule("owner_email", ScrubStrategy::deterministicEmail)}, 300)};
    if (c.withFullText) tables.push_back(table("notes_fts", {rule("body", ScrubStrategy::constantRedact)}, 4500));

    std::map<std::string, ScrubRun> runs;
    // A full-text table is the copy and rewrite's: the default gives way to it.
    const auto freshMethod = c.withFullText ? SQLiteStreamEngine::ScrubMethod::buildAfreshWhereItCan
                                            : SQLiteStreamEngine::ScrubMethod::buildAfreshOnly;
    // When no full-text table is involved, the first run uses buildAfreshOnly, so it cannot
    // quietly fall back and compare the copy and rewrite with itself. With one, the default method
    // is used and its result must be the same as asking for the copy directly.
    for (const auto method : {freshMethod, SQLiteStreamEngine::ScrubMethod::copyAndRewrite}) {
        const bool fresh = method == freshMethod;
        const auto out = dir.file(fresh ? "fresh.sqlite" : "rewritten.sqlite");
        runs[fresh ? "fresh" : "rewritten"] = testing::collectReports([&](const ScrubProgressCallback& onProgress) {
            return SQLiteStreamEngine::scrub(
                {.inputPath = in, .outputPath = out, .tables = tables, .scrubber = testScrubber(), .onProgress = onProgress},
                SQLiteStreamEngine::defaultInputLockWait, method);
        });
    }
    const ScrubRun& fresh = runs["fresh"];
    const ScrubRun& rewritten = runs["rewritten"];
    EXPECT_EQ(fresh.metrics.rowsProcessed, rewritten.metrics.rowsProcessed);
    EXPECT_EQ(fresh.metrics.cellsScrubbed, rewritten.metrics.cellsScrubbed);
    ASSERT_EQ(fresh.reports.size(), rewritten.reports.size());
    // The sizes were asserted equal above, which makes the shared index valid. Comparing entry by
    // entry shows that a caller sees the same progress whichever method does the work.
    for (std::size_t i = 0; i < fresh.reports.size(); ++i) {
        EXPECT_EQ(fresh.reports[i].rowsProcessed, rewritten.reports[i].rowsProcessed) << i;
        EXPECT_EQ(fresh.reports[i].bytesProcessed, rewritten.reports[i].bytesProcessed) << i;
        EXPECT_EQ(fresh.reports[i].currentTable, rewritten.reports[i].currentTable) << i;
    }
    EXPECT_EQ(fileContent(dir.file("fresh.sqlite")), fileContent(dir.file("rewritten.sqlite")));
    EXPECT_EQ(queryValue(dir.file("fresh.sqlite"), "PRAGMA journal_mode"), c.journalMode);
    EXPECT_EQ(testing::readBytes(in), inputBytes);
    // Ids 1, 2999 and 5899 are people that were kept; 10 falls to the divisible-by-10 delete and
    // 5950 to the one above 5,900. Their old text must be gone whether a rule replaced it or a
    // delete removed it.
    for (const int id : {1, 10, 2999, 5899, 5950}) {
        const std::string n = std::to_string(id);
        // "Oldname1 " ends in a space and "owner1@" in an at sign so that they match a single id.
        // "oldnote1" is also the start of longer numbers, which only makes the check stricter, as
        // no old note may remain.
        for (const std::string& old : {"person" + n + "@old.example", "Oldname" + n + " ", "oldnote" + n, "owner" + n + "@"}) {
            EXPECT_FALSE(fileHolds(dir.file("fresh.sqlite"), old)) << old;
        }
    }
    // The deletes removed tags with a rowid divisible by 5, which takes all of tag0 but none of
    // tag49, whose rowids are 49, 99 and so on. Finding it shows that the searches above do not
    // pass merely because the file is empty.
    EXPECT_TRUE(fileHolds(dir.file("fresh.sqlite"), "tag49"));  // unruled and kept
}

// The last argument names each case after its name field. GoogleTest accepts only letters, digits
// and underscores there, so a new case needs a name without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Inputs, SQLiteStreamEngineMethods,
                         ::testing::Values(MethodCase{"PlainTables", false, "delete"},
                                           MethodCase{"WriteAheadLog", false, "wal"},
                                           MethodCase{"FullTextTable", true, "delete"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The input reaches the fresh build's connection as a file URI: a name with the characters a URI
// gives a meaning to still names that file.
TEST(SQLiteStreamEngineScrub, FreshBuildReadsAnInputWhoseNameNeedsEscaping) {
    testing::ScratchDirectory dir;
    // Left unescaped in a URI, the question mark would start the parameters and set mode=rw, the
    // hash sign would cut off the rest, and %20 would be decoded to a space. Each would lead to
    // another file name or another way of opening it.
    const auto in = dir.file("in put?mode=rw#1%20'x'.sqlite");
    runScript(in, "CREATE TABLE t (id INTEGER PRIMARY KEY, email TEXT); INSERT INTO t VALUES (1, 'a@corp.example');");
    const ColumnRule email = testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail});
    const auto out = dir.file("out.sqlite");
    // The method is forced to buildAfreshOnly because the default may give way to the copy and
    // rewrite, and a failure to open the URI could then go unnoticed.
    SQLiteStreamEngine::scrub({.inputPath = in,
                               .outputPath = out,
                               .tables = {table("t", {testing::makeRule({.name = "id"}), email}, 1)},
                               .scrubber = testScrubber()},
                              SQLiteStreamEngine::defaultInputLockWait, SQLiteStreamEngine::ScrubMethod::buildAfreshOnly);
    EXPECT_EQ(queryValue(out, "SELECT email FROM t WHERE id = 1"), fake("a@corp.example", email));
}

// MARK: Locked input

// Another connection holds the input under an exclusive lock (as a writer mid-transaction does)
// for `holdFor`, or until the end of the test when that is zero.
class ExclusiveLock {
public:
    // Returns only once the other thread holds the lock. Without waiting on the future, a test
    // could start its scrub before the lock exists and pass or fail by chance.
    ExclusiveLock(const std::filesystem::path& path, std::chrono::milliseconds holdFor) {
        std::promise<void> locked;
        std::future<void> ready = locked.get_future();
        // The connection is opened, used and closed within this thread. The promise can only be
        // moved, so it is moved into the lambda, and the lambda is mutable because set_value
        // changes the promise.
        thread_ = std::thread([this, path, holdFor, locked = std::move(locked)]() mutable {
            sqlite::OpenResult opened = sqlite::open(path, SQLITE_OPEN_READWRITE);
            sqlite::exec(opened.db.get(), "BEGIN EXCLUSIVE;");
            locked.set_value();
            if (holdFor.count() > 0) {
                std::this_thread::sleep_for(holdFor);
            } else {
                std::unique_lock lock(mutex_);
                // The predicate covers a wake-up without a cause and also a release that happened
                // before this thread began to wait; in both cases the flag decides and not the
                // notification.
                released_.wait(lock, [this] { return release_; });
            }
            sqlite::exec(opened.db.get(), "COMMIT;");
        });
        ready.wait();
    }
    // Sets the flag under the mutex, so the waiting thread cannot miss it between its check and
    // its sleep, then joins. With a timed hold the flag has no effect and the destructor waits for
    // the rest of the sleep.
    ~ExclusiveLock() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        thread_.join();
    }

private:
    // The thread uses the mutex, the condition variable and the flag, so these must exist before
    // it starts and outlive it. The constructor's body starts it after all members are built, and
    // the destructor joins it before any is destroyed.
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};

TEST(SQLiteStreamEngineLockedInput, WaitsWithoutSpinningThenFailsClearly) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    // The file keeps SQLite's default rollback journal, and that matters: in WAL mode an exclusive
    // transaction does not keep readers out, so the scrub would not meet a lock at all.
    runScript(in, "CREATE TABLE t (email TEXT); INSERT INTO t VALUES ('a@corp.example');");
    const std::vector<TableSchema> tables{
        table("t", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}, 1)};
    // Zero means the lock is held until this object goes out of scope. It is declared after the
    // scratch directory and therefore destroyed first, so the connection is closed before the
    // directory is removed.
    const ExclusiveLock lock(in, std::chrono::milliseconds(0));

    // std::clock counts processor time used by the whole process, while steady_clock counts
    // elapsed time. Comparing the two tells a sleeping wait from one that polls without pause.
    const std::clock_t cpuBefore = std::clock();
    const auto wallBefore = std::chrono::steady_clock::now();
    try {
        SQLiteStreamEngine::scrub(
            {.inputPath = in, .outputPath = dir.file("out.sqlite"), .tables = tables, .scrubber = testScrubber()},
            std::chrono::milliseconds(500));
        FAIL() << "a locked input was copied";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::sqliteError);
        EXPECT_EQ(error.detail(), "Backup step failed: the input is locked by another program (waited 0.5 s for it to be released)");
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    EXPECT_GE(wall, 0.5);
    // A wait that sleeps uses almost no processor time in its half second, while a busy loop would
    // use nearly all of it. The limit of half the elapsed time, about 0.25 s here, leaves room for
    // slow machines.
    EXPECT_LT(cpu, wall / 2) << "the wait kept a core busy";
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.sqlite")));
}

TEST(SQLiteStreamEngineLockedInput, ALockReleasedWithinTheWaitIsWaitedFor) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, "CREATE TABLE t (email TEXT); INSERT INTO t VALUES ('a@corp.example');");
    // The lock lasts 200 ms and runScrub uses the engine's default wait, so this test needs that
    // default to be longer than the hold. The scrub then goes on by itself and gives a normal
    // result.
    const ExclusiveLock lock(in, std::chrono::milliseconds(200));
    const auto out = dir.file("out.sqlite");
    const ScrubRun run = runScrub(
        in, out,
        {table("t", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}, 1)});
    EXPECT_EQ(run.metrics.cellsScrubbed, 1);
    EXPECT_EQ(
        queryValue(out, "SELECT email FROM t"),
        fake("a@corp.example", testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})));
}

// MARK: Full-text tables

constexpr const char* fullTextSchema =
    "CREATE TABLE notes (id INTEGER PRIMARY KEY, author TEXT, body TEXT);"
    "CREATE VIRTUAL TABLE notes_fts USING fts5(author, body);"
    "CREATE TABLE docs (id INTEGER PRIMARY KEY, writer TEXT, text TEXT);"
    "CREATE VIRTUAL TABLE docs_fts USING fts5(writer, text, content='docs', content_rowid='id');"
    "CREATE TRIGGER docs_ai AFTER INSERT ON docs BEGIN"
    " INSERT INTO docs_fts(rowid, writer, text) VALUES (new.id, new.writer, new.text); END;"
    "CREATE TRIGGER docs_au AFTER UPDATE ON docs BEGIN"
    " INSERT INTO docs_fts(docs_fts, rowid, writer, text) VALUES ('delete', old.id, old.writer, old.text);"
    " INSERT INTO docs_fts(rowid, writer, text) VALUES (new.id, new.writer, new.text); END;"
    "CREATE VIRTUAL TABLE tags_fts USING fts5(tag, content='');"
    "CREATE VIRTUAL TABLE memos_fts USING fts4(memo);";

// Rows go into notes_fts by hand because notes has no trigger for it, whereas inserting into docs
// fills docs_fts through the docs_ai trigger. The invented names do not occur in ordinary text, so
// a later search of the raw bytes cannot hit one by accident.
std::string fullTextRows() {
    std::string sql = "BEGIN;";
    for (int i = 1; i <= 300; ++i) {
        const std::string n = std::to_string(i);
        sql += "INSERT INTO notes VALUES (" + n + ", 'Quillonwright" + n + "', 'met Zephyrine" + n + " at noon');";
        sql += "INSERT INTO notes_fts(rowid, author, body) VALUES (" + n + ", 'Quillonwright" + n + "', 'met Zephyrine" + n +
               " at noon');";
        sql += "INSERT INTO docs VALUES (" + n + ", 'Marrowbyte" + n + "', 'plain text " + n + "');";
        sql += "INSERT INTO tags_fts(rowid, tag) VALUES (" + n + ", 'tag" + n + "');";
        sql += "INSERT INTO memos_fts(rowid, memo) VALUES (" + n + ", 'call Brindlewick" + n + "');";
    }
    // Leaves 250 rows in notes_fts while notes keeps its 300. The two counts differ, so mixing up
    // the tables would show in the row counts, and the index also carries traces of deleted words.
    return sql + "DELETE FROM notes_fts WHERE rowid > 250; COMMIT;";
}

TEST(SQLiteStreamEngineFullText, ListsAVirtualTableOnceAndNoneOfItsShadowTables) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, std::string(fullTextSchema) + fullTextRows());
    const DumpInspectionResult inspection = SQLiteStreamEngine::inspect(in);
    std::vector<std::string> names;
    for (const TableSchema& t : inspection.tables) names.push_back(t.name);
    // The full-text modules store their data in further tables such as notes_fts_content. None of
    // those may appear, since their data belongs to the virtual table that is listed.
    EXPECT_EQ(names, (std::vector<std::string>{"docs", "docs_fts", "memos_fts", "notes", "notes_fts", "tags_fts"}));
    // Position 4 is notes_fts in the sorted list above. FTS5 adds hidden columns, one named after
    // the table and one called rank; these are not text to scrub and must not be offered for a
    // rule.
    EXPECT_EQ(testing::columnNames(inspection.tables[4]), (std::vector<std::string>{"author", "body"}));
    EXPECT_EQ(inspection.tables[4].estimatedRowCount, 250);
}

// A full-text table's index holds every word of its text: its own text is rewritten through the
// table, an external one through its content table, and both indexes are built again from the
// scrubbed text, so neither the text nor the index keeps an original word.
TEST(SQLiteStreamEngineFullText, ScrubsTextAndIndexOfOwnAndExternalContent) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, std::string(fullTextSchema) + fullTextRows());
    const ColumnRule author = testing::makeRule({.name = "author", .strategy = ScrubStrategy::fullName});
    const ColumnRule body = testing::makeRule({.name = "body", .strategy = ScrubStrategy::hmacHash});
    const ColumnRule writer = testing::makeRule({.name = "writer", .strategy = ScrubStrategy::fullName});
    const auto out = dir.file("out.sqlite");
    const ScrubRun run = runScrub(
        in, out,
        {table("notes", {testing::makeRule({.name = "id"}), author, body}, 300),
         table("notes_fts", {author, body}, 250),
         table("docs", {testing::makeRule({.name = "id"}), writer, testing::makeRule({.name = "text"})}, 300),
         table("docs_fts", {writer, testing::makeRule({.name = "text"})}, 300),
         table("tags_fts", {testing::makeRule({.name = "tag"})}, 300),
         table("memos_fts", {testing::makeRule({.name = "memo", .strategy = ScrubStrategy::constantRedact})}, 300)});
    // The terms are notes, notes_fts, docs and memos_fts. docs_fts adds nothing although it has a
    // rule, because its text is scrubbed through docs, and tags_fts has no active rule. With two
    // ruled columns in notes and in notes_fts, the cells come to 600 + 500 + 300 + 300 = 1,700.
    EXPECT_EQ(run.metrics.rowsProcessed, 300 + 250 + 300 + 300);
    EXPECT_EQ(run.metrics.cellsScrubbed, 600 + 500 + 300 + 300);

    // Full-text tables take commands as an insert into a column named after the table itself. This
    // one makes the module check its own index, which fails the statement if the index is
    // inconsistent.
    for (const std::string table : {"notes_fts", "docs_fts", "tags_fts", "memos_fts"}) {
        runScript(out, "INSERT INTO " + table + "(" + table + ") VALUES ('integrity-check');");
    }
    EXPECT_EQ(queryValue(out, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(schemaObjects(out), schemaObjects(in));
    for (const char* original : {"Quillonwright", "Zephyrine", "Marrowbyte", "Brindlewick"}) {
        // Confirms first that the word is in the input's bytes. Otherwise a misspelt word would be
        // absent from the output too, and the check below would pass without showing anything.
        ASSERT_TRUE(fileHolds(in, original));
        EXPECT_FALSE(fileHolds(out, original)) << original;
    }
    EXPECT_EQ(queryValue(out, "SELECT count(*) FROM notes_fts WHERE notes_fts MATCH 'quillonwright7'"), "0");
    // docs_fts keeps no text of its own, so reading writer through it returns the value of the
    // docs row with that id. The fake must therefore appear there although docs was the table
    // rewritten.
    const std::string fakeWriter = *fake("Marrowbyte7", writer);
    EXPECT_EQ(queryValue(out, "SELECT writer FROM docs_fts WHERE rowid = 7"), fakeWriter);
    // Searches for the first word of the fake name, or the whole name if it has no space. The
    // inner double quotes make it a literal phrase, so punctuation in a name is not read as query
    // syntax. Finding row 7 shows that the new words were indexed and not merely the old ones
    // removed.
    EXPECT_EQ(queryValue(out, "SELECT count(*) FROM docs_fts WHERE docs_fts MATCH '\"" +
                                  fakeWriter.substr(0, fakeWriter.find(' ')) + "\"' AND rowid = 7"),
              "1");
    EXPECT_EQ(queryValue(out, "SELECT author FROM notes_fts WHERE rowid = 7"), fake("Quillonwright7", author));
    EXPECT_TRUE(fileHolds(out, "tag299"));  // unruled words of the contentless index stay
}

// MARK: Cancellation

TEST(SQLiteStreamEngineScrub, CancellationDuringTheBackupLeavesNoOutput) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, "CREATE TABLE t (email TEXT);" + insertRows("t", 100, [](int i) {
                      return std::string("'u") + std::to_string(i) + "@corp.example'";
                  }));
    std::stop_source stop;
    // The stop is requested before the scrub starts, so the engine meets it at its first check.
    // That lies ahead of any row work, which is why no report is expected.
    stop.request_stop();
    std::vector<ScrubProgress> reports;
    try {
        SQLiteStreamEngine::scrub({.inputPath = in,
                                   .outputPath = dir.file("out.sqlite"),
                                   .tables = {table("t", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}, 100)},
                                   .scrubber = testScrubber(),
                                   .onProgress = [&](const ScrubProgress& p) { reports.push_back(p); },
                                   .stopToken = stop.get_token()});
        FAIL() << "a cancelled scrub completed";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled);
    }
    EXPECT_TRUE(reports.empty());
    // Looks at the whole directory and not just the output path, so a temporary file or a journal
    // left under another name would fail the test as well.
    EXPECT_EQ(directoryEntries(dir.file("")), (std::set<std::string>{"in.sqlite"}));
}

TEST(SQLiteStreamEngineScrub, CancellationDuringTheRowPhaseLeavesNoOutput) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, "CREATE TABLE t (email TEXT);" + insertRows("t", 5000, [](int i) {
                      return std::string("'u") + std::to_string(i) + "@corp.example'";
                  }));
    std::stop_source stop;
    std::vector<ScrubProgress> reports;
    try {
        // The first batch report asks for the stop; the row after it sees it.
        SQLiteStreamEngine::scrub({.inputPath = in,
                                   .outputPath = dir.file("out.sqlite"),
                                   .tables = {table("t", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}, 5000)},
                                   .scrubber = testScrubber(),
                                   .onProgress =
                                       [&](const ScrubProgress& p) {
                                           // The callback runs inside the scrub, so requesting the
                                           // stop here fixes the moment exactly: after 2,000 of
                                           // the 5,000 rows, with no timing involved.
                                           reports.push_back(p);
                                           stop.request_stop();
                                       },
                                   .stopToken = stop.get_token()});
        FAIL() << "a cancelled scrub completed";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled);
    }
    // A second report would mean that the engine worked through another batch after the stop, or
    // announced "Complete" for a cancelled run.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rowsProcessed, 2000);
    EXPECT_EQ(directoryEntries(dir.file("")), (std::set<std::string>{"in.sqlite"}));
}

// MARK: Failures

struct FailureCase {
    const char* name;
    // An empty script has a meaning of its own: the test then writes 8,192 bytes that are not a
    // database instead of running SQL.
    std::string script;          // builds the input
    std::vector<TableSchema> tables;
    std::string detail;          // the sqliteError's detail
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

TEST(SQLiteStreamEngineScrub, JsonTooDeepToScrubFailsNamingTableRowAndColumn) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    // Wraps a small document in 600 nested arrays. The JSON is well formed, so the failure comes
    // from its depth and not from its syntax.
    const std::string deep = std::string(600, '[') + R"({"email":"a@corp.example"})" + std::string(600, ']');
    // The first row holds a shallow document that can be scrubbed, so the error has to name row 2.
    // This shows that the row number is counted and not fixed.
    runScript(in, "CREATE TABLE t (doc TEXT); INSERT INTO t VALUES ('{\"email\":\"b@corp.example\"}'), ('" + deep + "');");
    try {
        SQLiteStreamEngine::scrub({.inputPath = in,
                                   .outputPath = dir.file("out.sqlite"),
                                   .tables = {table("t", {testing::makeRule({.name = "doc", .strategy = ScrubStrategy::jsonbPathScrub})})},
                                   .scrubber = testScrubber()});
        FAIL() << "a document that could not be scrubbed passed";
    } catch (const VeilbrookError& error) {
        // Only the location part is looked for, so the wording in front of it may change without
        // breaking this test.
        EXPECT_NE(std::string(error.what()).find("(table t, row 2, column doc)"), std::string::npos) << error.what();
    }
    EXPECT_EQ(directoryEntries(dir.file("")), (std::set<std::string>{"in.sqlite"}));
}

class SQLiteStreamEngineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SQLiteStreamEngineFailure, ThrowsTheDetailOfItsStep) {
    const FailureCase& c = GetParam();
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    // Tells the two kinds of input apart. The garbage file gets the same name as a real one, so
    // the directory check at the end holds for both.
    if (c.script.empty()) {
        dir.write("in.sqlite", std::string(8192, 'x'));
    } else {
        runScript(in, c.script);
    }
    const auto out = dir.file("out.sqlite");
    std::vector<ScrubProgress> reports;
    try {
        SQLiteStreamEngine::scrub({.inputPath = in,
                                   .outputPath = out,
                                   .tables = c.tables,
                                   .scrubber = testScrubber(),
                                   .onProgress = [&](const ScrubProgress& p) {
                                       reports.push_back(p);
                                   }});
        FAIL() << "the scrub succeeded";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::sqliteError);
        // The whole text is compared, including the part that comes from SQLite. A changed prefix
        // in the engine or a reworded SQLite message therefore shows up here.
        EXPECT_EQ(error.detail(), c.detail);
    }
    EXPECT_EQ(directoryEntries(dir.file("")), (std::set<std::string>{"in.sqlite"})) << "a failed scrub left a file";
    // "Complete" tells the caller that an output exists, so a failed run must not send it, even
    // when batches were reported before the failure.
    for (const ScrubProgress& p : reports) EXPECT_NE(p.currentTable, "Complete");
    // A fresh build that gave way to the copy and rewrite sends none of its reports twice.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LT(reports[i - 1].rowsProcessed, reports[i].rowsProcessed);
}

// Cases run from opening the input, through preparing statements, to the update of single rows,
// and each detail starts with the step that failed. In the last case the CHECK allows the redacted
// text up to id 2,000, so row 2,001 fails right after a full batch has been committed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SQLiteStreamEngineFailure,
    ::testing::Values(
        FailureCase{"InputIsNotADatabase", "", {}, "Backup step failed: file is not a database"},
        FailureCase{"UpdateOfAGeneratedColumn",
                    "CREATE TABLE t (a TEXT, b TEXT GENERATED ALWAYS AS (a) VIRTUAL); INSERT INTO t (a) VALUES ('x');",
                    {table("t", {testing::makeRule({.name = "a"}),
                                 testing::makeRule({.name = "b", .strategy = ScrubStrategy::constantRedact})})},
                    "Failed to prepare UPDATE on t: cannot UPDATE generated column \"b\""},
        FailureCase{"RuledColumnThatDoesNotExist",
                    "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');",
                    {table("t", {testing::makeRule({.name = "gone", .strategy = ScrubStrategy::constantRedact})})},
                    "Failed to prepare SELECT on t: no such column: gone"},
        FailureCase{"KeylessTableWhoseSelectFails",
                    "CREATE TABLE k (a TEXT PRIMARY KEY) WITHOUT ROWID; INSERT INTO k VALUES ('x');",
                    {table("k", {testing::makeRule({.name = "gone", .strategy = ScrubStrategy::constantRedact})})},
                    "Failed to prepare SELECT on k: no such column: gone"},
        FailureCase{"ConstraintRejectsTheNewValue",
                    "CREATE TABLE t (email TEXT NOT NULL); INSERT INTO t VALUES ('a@corp.example');",
                    {table("t", {testing::makeRule({.name = "email", .strategy = ScrubStrategy::nullify})})},
                    "UPDATE failed on t: NOT NULL constraint failed: t.email"},
        // A unique index stays in place while its column is rewritten, so a repeated fake fails
        // its row with SQLite's own message.
        FailureCase{
            "UniqueIndexRejectsARepeatedFake",
            "CREATE TABLE t (code TEXT); CREATE UNIQUE INDEX t_code ON t(code); INSERT INTO t VALUES ('a'), ('b');",
            {table("t", {testing::makeRule({.name = "code", .strategy = ScrubStrategy::constantRedact})})},
            "UPDATE failed on t: UNIQUE constraint failed: t.code"},
        FailureCase{"RuledShadowTableOfAFullTextTable",
                    std::string(fullTextSchema),
                    {table("notes_fts_content",
                           {testing::makeRule({.name = "c0", .strategy = ScrubStrategy::constantRedact})})},
                    "notes_fts_content holds the data of notes_fts: rule notes_fts instead."},
        FailureCase{
            "RuledContentlessFullTextTable",
            std::string(fullTextSchema),
            {table("tags_fts", {testing::makeRule({.name = "tag", .strategy = ScrubStrategy::constantRedact})})},
            "Full-text table tags_fts keeps no text to scrub: its index holds the words and cannot be "
            "built again without them."},
        FailureCase{"ExternalContentWhoseColumnIsNotRuled",
                    std::string(fullTextSchema),
                    {table("docs", {testing::makeRule({.name = "text", .strategy = ScrubStrategy::constantRedact})}),
                     table("docs_fts", {testing::makeRule({.name = "writer", .strategy = ScrubStrategy::fullName})})},
                    "Full-text table docs_fts takes its text from docs: rule docs.writer to scrub writer."},
        // A late row fails after thousands were rewritten: still no partial output.
        FailureCase{
            "ConstraintRejectsALateRow",
            "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT CHECK (name <> '[REDACTED]' OR id <= 2000));" +
                insertRows("t", 3000, [](int i) { return std::to_string(i) + ", 'n" + std::to_string(i) + "'"; }),
            {table("t", {testing::makeRule({.name = "id"}),
                         testing::makeRule({.name = "name", .strategy = ScrubStrategy::constantRedact})})},
            "UPDATE failed on t: CHECK constraint failed: name <> '[REDACTED]' OR id <= 2000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SQLiteStreamEngineScrub, OutputPathFailures) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("in.sqlite");
    runScript(in, "CREATE TABLE t (a TEXT);");
    const std::vector<TableSchema> tables{
        table("t", {testing::makeRule({.name = "a", .strategy = ScrubStrategy::constantRedact})})};

    // A missing input is reported as a file system error and not as an SQLite one, and the check
    // after it shows that no empty output was created on the way.
    EXPECT_THROW(runScrub(dir.file("missing.sqlite"), dir.file("out.sqlite"), tables), std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.sqlite")));

    // A directory in the way cannot be replaced by a file: the file system's error.
    std::filesystem::create_directories(dir.file("busy") / "inside");
    // The directory contains another one, so it cannot simply be removed or replaced like an older
    // output file.
    EXPECT_THROW(runScrub(in, dir.file("busy"), tables), std::filesystem::filesystem_error);

    try {
        runScrub(in, dir.file("no-such-folder") / "out.sqlite", tables);
        FAIL() << "an output in a missing folder was created";
    } catch (const std::filesystem::filesystem_error& error) {
        // Checks the error code and not only the type, since the two cases above throw the same
        // type for other reasons.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

// MARK: Real databases

std::int64_t rowCount(const std::filesystem::path& path, const std::string& quotedTable) {
    // The table name is put into the SQL as it stands, so the caller has to quote it. A query
    // without a value gives -1, which COUNT(*) itself cannot return.
    return std::stoll(queryValue(path, "SELECT COUNT(*) FROM " + quotedTable).value_or("-1"));
}

// The checks every real scrub must pass: a sound file, no broken references, the same tables,
// rows, indexes and triggers, and an untouched input.
void expectSoundCopy(const std::filesystem::path& in, const std::filesystem::path& out,
                     const std::vector<TableSchema>& tables, const std::string& inputBytes) {
    // A sound file answers with the single row "ok" and a damaged one with a row for each problem,
    // so the whole answer is compared and not just its first value.
    EXPECT_EQ(query(out, "PRAGMA integrity_check"), (std::vector<testing::QueryRow>{{"ok"}}));
    EXPECT_TRUE(query(out, "PRAGMA foreign_key_check").empty());
    for (const TableSchema& t : tables) {
        EXPECT_EQ(rowCount(out, sqlite::quoteIdentifier(t.name)), rowCount(in, sqlite::quoteIdentifier(t.name))) << t.name;
    }
    EXPECT_EQ(schemaObjects(out), schemaObjects(in));
    EXPECT_EQ(testing::readBytes(in), inputBytes);
}

TEST(SQLiteStreamEngineRealClient, ChinookWithDevStagingRules) {
    // The fixture folder comes from a macro that the build has to define. The ASSERT after it
    // stops the test at once if the database is absent, instead of letting later steps fail with
    // less clear errors.
    const std::filesystem::path chinook = std::filesystem::path(VEILBROOK_TEST_FIXTURES) / "chinook" / "Chinook_Sqlite.sqlite";
    ASSERT_TRUE(std::filesystem::exists(chinook));
    testing::ScratchDirectory dir;
    const std::string inputBytes = testing::readBytes(chinook);

    const DumpInspectionResult inspection = SQLiteStreamEngine::inspect(chinook);
    std::vector<std::string> names;
    for (const TableSchema& t : inspection.tables) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Album", "Artist", "Customer", "Employee", "Genre", "Invoice",
                                               "InvoiceLine", "MediaType", "Playlist", "PlaylistTrack", "Track"}));
    for (const TableSchema& t : inspection.tables) {
        EXPECT_EQ(t.estimatedRowCount, rowCount(chinook, sqlite::quoteIdentifier(t.name))) << t.name;
    }

    // The rules follow from what inspection detected in the column names and samples, so this test
    // covers detection and scrubbing together, as a user's run would.
    const std::vector<TableSchema> tables = devStagingRules(inspection.tables);
    const auto out = dir.file("chinook-scrubbed.sqlite");
    const ScrubRun run = runScrub(chinook, out, tables);
    expectSoundCopy(chinook, out, tables, inputBytes);
    EXPECT_GT(run.metrics.cellsScrubbed, 0);
    EXPECT_EQ(run.reports.back().currentTable, "Complete");

    for (const std::string people : {"Customer", "Employee"}) {
        // First and last name are joined and compared as one value, so a fake that happens to
        // share just a first name with some original person does not count as a leftover.
        const std::string columns = "SELECT Email, Phone, FirstName || ' ' || LastName FROM " + people;
        const auto before = query(chinook, columns + " ORDER BY rowid");
        const auto after = query(out, columns + " ORDER BY rowid");
        // Collects all new values of the three columns in one set, and each original is looked up
        // in it. This is stricter than comparing row by row: an original that moved to another
        // person's row would be found too. NULLs are skipped on both sides.
        std::set<std::string> remaining;
        for (const auto& row : after) {
            for (const auto& value : row) {
                if (value) remaining.insert(*value);
            }
        }
        for (const auto& row : before) {
            for (const auto& value : row) {
                if (value) {
                    EXPECT_EQ(remaining.count(*value), 0u) << people << " still holds " << *value;
                }
            }
        }
    }
}

TEST(SQLiteStreamEngineRealClient, GeneratedDatabaseWithTriggerKeylessTableOddNameBlobsAndReals) {
    testing::ScratchDirectory dir;
    const auto in = dir.file("generated.sqlite");
    runScript(in,
              "PRAGMA foreign_keys = ON;"
              "CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT NOT NULL, full_name TEXT,"
              " phone TEXT, balance REAL, avatar BLOB, last_ip TEXT);"
              "CREATE INDEX accounts_phone ON accounts(phone);"
              "CREATE TABLE audit_log (id INTEGER PRIMARY KEY, account_id INTEGER REFERENCES accounts(id), what TEXT);"
              "CREATE TRIGGER accounts_audit AFTER UPDATE ON accounts BEGIN"
              " INSERT INTO audit_log (account_id, what) VALUES (new.id, 'updated'); END;"
              "CREATE TABLE sessions (token TEXT, account_id INTEGER, contact_email TEXT, started REAL,"
              " PRIMARY KEY (token, account_id)) WITHOUT ROWID;"
              "CREATE TABLE \"customer \"\"notes\"\"\" (id INTEGER PRIMARY KEY,"
              " account_id INTEGER REFERENCES accounts(id), ssn TEXT, note TEXT);" +
                  insertRows("accounts", 12000, [](int i) {
                      const std::string n = std::to_string(i);
                      return n + ", 'person" + n + "@mail" + std::to_string(i % 7) + ".example', 'Firstname" + n +
                             " Lastname', '+1 (555) 01" + std::to_string(i % 10) + "-" + std::to_string(1000 + i % 9000) +
                             "', " + std::to_string(i) + ".25, x'00ff" + (i % 2 ? "10" : "") + "', '203.0." +
                             std::to_string(i % 250) + "." + std::to_string(1 + i % 200) + "'";
                  }) +
                  insertRows("sessions", 3000, [](int i) {
                      return std::string("'tok") + std::to_string(i) + "', " + std::to_string(i) + ", 'person" + std::to_string(i) +
                             "@mail" + std::to_string(i % 7) + ".example', " + std::to_string(i) + ".5";
                  }) +
                  insertRows("\"customer \"\"notes\"\"\"", 2000, [](int i) {
                      // Note 1 gets the number 911-11-1001. With i % 89 the middle parts run from
                      // 10 to 98 and the last from 1001 to 3000, so the 3-2-4 digit shape holds
                      // for all rows. The leading 9 is what the check on the output looks for.
                      return std::to_string(i) + ", " + std::to_string(i) + ", '9" + std::to_string(10 + i % 89) + "-" +
                             std::to_string(10 + i % 89) + "-" + std::to_string(1000 + i) + "', 'plain note'";
                  }));
    // The trigger reacts to updates, so the inserts above must not have filled the log. Unless it
    // starts empty, the zero expected after the scrub would say nothing about the trigger.
    ASSERT_EQ(queryValue(in, "SELECT COUNT(*) FROM audit_log"), "0");
    const std::string inputBytes = testing::readBytes(in);

    const DumpInspectionResult inspection = SQLiteStreamEngine::inspect(in);
    const std::vector<TableSchema> tables = devStagingRules(inspection.tables);
    // Gathers the active columns of each table in declaration order, so the expected lists below
    // must follow that order too. A table without an active rule gets no entry.
    std::map<std::string, std::vector<std::string>> ruled;
    for (const TableSchema& t : tables) {
        for (const ColumnRule& c : t.columns) {
            if (c.isActiveScrub()) ruled[t.name].push_back(c.columnName);
        }
    }
    // Balance, avatar and id are absent, so this also guards against a detection that rules too
    // much. If a column were missed here, the later checks for personal data would fail with a
    // less direct message.
    EXPECT_EQ(ruled["accounts"], (std::vector<std::string>{"email", "full_name", "phone", "last_ip"}));
    EXPECT_EQ(ruled["sessions"], (std::vector<std::string>{"contact_email"}));
    EXPECT_EQ(ruled["customer \"notes\""], (std::vector<std::string>{"ssn"}));

    const auto out = dir.file("scrubbed.sqlite");
    const ScrubRun run = runScrub(in, out, tables);
    expectSoundCopy(in, out, tables, inputBytes);
    // 12,000 accounts, 3,000 sessions and 2,000 notes. The audit table has no ruled column and
    // adds nothing.
    EXPECT_EQ(run.metrics.rowsProcessed, 17000);
    EXPECT_EQ(queryValue(out, "SELECT COUNT(*) FROM audit_log"), "0");  // the trigger did not fire

    // Nothing personal survives; BLOB and REAL columns are exactly as they were.
    const std::string personal = "SELECT email, full_name, phone, last_ip FROM accounts ORDER BY id";
    // Both results are sorted by the unruled id, so equal positions mean the same account, and
    // each personal cell has to differ from its own original. The ASSERT stops at the first match
    // instead of printing up to 48,000 failures.
    const auto before = query(in, personal);
    const auto after = query(out, personal);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t row = 0; row < before.size(); ++row) {
        for (std::size_t column = 0; column < before[row].size(); ++column) {
            ASSERT_NE(after[row][column], before[row][column]) << "row " << row << ", column " << column;
        }
    }
    // Originals all start with "person", and those in the next check with 9, so a count of zero
    // shows that none was left. It also relies on the fakes not starting that way.
    EXPECT_EQ(queryValue(out, "SELECT COUNT(*) FROM sessions WHERE contact_email LIKE 'person%'"), "0");
    EXPECT_EQ(queryValue(out, "SELECT COUNT(*) FROM \"customer \"\"notes\"\"\" WHERE ssn LIKE '9%'"), "0");
    // typeof() shows a REAL that was turned into text or an integer, and hex() compares the BLOB
    // byte by byte in spite of its zero byte. The accounts rows were all rewritten, so this covers
    // unruled values in changed rows.
    const std::string exact = "SELECT id, typeof(balance), balance, hex(avatar) FROM accounts ORDER BY id";
    EXPECT_EQ(query(out, exact), query(in, exact));
    // The session keys and the start time are unruled, and the engine used the keys to find the
    // rows. Equal lists show that no row was lost, doubled or given another key.
    const std::string keys = "SELECT token, account_id, started FROM sessions ORDER BY token";
    EXPECT_EQ(query(out, keys), query(in, keys));
}

}  // namespace
}  // namespace veilbrook
