// Delimited files that PostgreSQL itself writes and reads: a `COPY … TO … CSV HEADER` export
// with NULLs, empty texts, quotes, line breaks and long numbers, and an Excel-style CP1252 file.
// Each is scrubbed, loaded back with COPY … FROM, and compared: the unruled columns hold exactly
// what the original load holds, NULL and empty text apart, and no original ruled value survives.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/CSVStreamEngine.h"
#include "Engines/EngineTestSupport.h"
#include "ScratchDirectory.h"
#include "PostgresTestCluster.h"

namespace veilbrook {
namespace {

using testing::postgres::PostgresTestCluster;
using testing::postgres::ScopedDatabase;

// The function-local static is built on the first call and lives until the program ends, so both
// scrubs in scrubColumns work with one salt and the returned reference stays valid for every test.
const DeterministicScrubber& roundTripScrubber() {
    static const DeterministicScrubber scrubber("csv-round-trip-salt");
    return scrubber;
}

// Inspects `input`, rules exactly the named columns with `strategy`, and scrubs it into `output`
// on the default threads; one thread writes the very same bytes.
void scrubColumns(const std::filesystem::path& input, const std::filesystem::path& output,
                  const std::vector<std::pair<std::string, ScrubStrategy>>& ruled) {
    const DumpInspectionResult inspection = CSVStreamEngine::inspect(input);
    // A copy, because the inspection result is const and the rules are edited below. at(0) throws
    // when the inspection found no table, which fails the test at once.
    TableSchema table = inspection.tables.at(0);
    for (ColumnRule& column : table.columns) {
        // Switched off first, so a rule the inspection may have enabled by itself can't alter a
        // column the test expects unchanged. A name in `ruled` that matches no column is passed
        // over without an error.
        column.isEnabled = false;
        for (const auto& [name, strategy] : ruled) {
            if (column.columnName == name) {
                column.strategy = strategy;
                column.isEnabled = true;
            }
        }
    }
    // Delimiter and BOM flag come from the inspection, which lets this one helper serve both the
    // comma export and the semicolon file.
    CSVStreamEngine::scrub(
        {.inputPath = input, .outputPath = output, .tables = {table}, .scrubber = roundTripScrubber()},
        *inspection.csvDelimiter, inspection.csvHasBOM);
    // Replaces only the last extension: people-scrubbed.csv gives people-scrubbed.one-thread.csv
    // in the same directory.
    const auto oneThread = std::filesystem::path(output).replace_extension(".one-thread.csv");
    CSVStreamEngine::scrub(
        {.inputPath = input, .outputPath = oneThread, .tables = {table}, .scrubber = roundTripScrubber(), .threads = 1},
        *inspection.csvDelimiter, inspection.csvHasBOM);
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two whole files. A failure here
    // doesn't return, and the second file is still removed.
    EXPECT_TRUE(testing::readBytes(output) == testing::readBytes(oneThread));
    std::filesystem::remove(oneThread);
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
// calling test goes on to its next statement. Every call uses the name script.sql, so a script
// serves just the run that follows it.
void runScript(const PostgresTestCluster& cluster, const ScopedDatabase& database,
               const testing::ScratchDirectory& scratch, std::string_view sql) {
    const auto script = scratch.write("script.sql", sql);
    const auto result = cluster.runScript(database.name(), script);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
}

TEST(CSVRoundTrip, PostgresCsvExportLoadsBackWithUnruledColumnsUnchanged) {
    const auto cluster = PostgresTestCluster::fromEnvironment();
    if (!cluster) GTEST_SKIP() << PostgresTestCluster::skipMessage;
    const ScopedDatabase database(*cluster, PostgresTestCluster::uniqueDatabaseName("csv_export"));
    testing::ScratchDirectory scratch;
    const auto exported = scratch.file("people.csv");
    const auto scrubbed = scratch.file("people-scrubbed.csv");

    // 20,004 distinct addresses under UNIQUE: their fakes must stay distinct to load.
    runScript(*cluster, database, scratch,
              R"SQL(
CREATE TABLE people (id integer PRIMARY KEY, email text UNIQUE, nickname text, note text, score numeric, tags text);
INSERT INTO people VALUES
  (1, 'ann@corp.example', 'Ann', '', 12345678901234567890.123456789, NULL),
  (2, NULL, '', NULL, 1.10, 'a,b'),
  (3, 'bob@corp.example', 'say "hi"', E'two\nlines\r\nand a CR', -0.5, '"quoted"'),
  (4, 'cy@corp.example', ' padded ', 'Zürich', 0, E'tab\there \\N');
INSERT INTO people
  SELECT i, 'user' || i || '@corp.example', 'n' || i,
         CASE i % 3 WHEN 0 THEN '' WHEN 1 THEN NULL ELSE 'x' END, i, NULL
  FROM generate_series(5, 20004) AS i;
CREATE TABLE people_back (LIKE people INCLUDING ALL);
\copy people TO ')SQL" + exported.string() +
                  R"SQL(' WITH (FORMAT csv, HEADER)
)SQL");
    // Only email is ruled. people_back was made with INCLUDING ALL and so has the unique index
    // too: two equal fakes would be refused when the file is loaded.
    scrubColumns(exported, scrubbed, {{"email", ScrubStrategy::deterministicEmail}});
    runScript(*cluster, database, scratch,
              "\\copy people_back FROM '" + scrubbed.string() + "' WITH (FORMAT csv, HEADER)\n");

    // Leaves out email, the one column meant to differ. Both queries sort by id because SQL
    // promises no row order without it.
    const std::string unruled = "SELECT id, nickname, note, score, tags FROM ";
    EXPECT_EQ(cluster->rows(database.name(), unruled + "people_back ORDER BY id"),
              cluster->rows(database.name(), unruled + "people ORDER BY id"));
    // Four rows written by hand plus ids 5 to 20004, which are 20,000 more.
    EXPECT_EQ(cluster->scalar(database.name(), "SELECT count(*) FROM people_back"), "20004");
    // NULL = '' is not true, so only real empty texts count: row 1 and the ids from 6 to 20004
    // divisible by 3, 6,668 in all. The count would change if the scrub dropped the quotes that
    // tell an empty text from NULL in a CSV file.
    EXPECT_EQ(cluster->scalar(database.name(), "SELECT count(*) FROM people_back WHERE note = ''"),
              cluster->scalar(database.name(), "SELECT count(*) FROM people WHERE note = ''"));
    // The comparison yields NULL when either side is NULL, so row 2 drops out and 20,004 rows give
    // 20,003. An address left as it was, or turned into NULL, would lower the count.
    EXPECT_EQ(cluster->scalar(database.name(),
                              "SELECT count(*) FROM people p JOIN people_back b USING (id) "
                              "WHERE p.email <> b.email"),
              "20003");
    EXPECT_EQ(cluster->scalar(database.name(), "SELECT id FROM people_back WHERE email IS NULL"), "2");
    EXPECT_EQ(cluster->scalar(database.name(), "SELECT count(*) FROM people_back WHERE email LIKE '%@example.test'"),
              "20003");
    // The source rows use this domain in the email column alone, so a single hit in the file means
    // an original address got through.
    EXPECT_EQ(testing::readBytes(scrubbed).find("@corp.example"), std::string::npos);
}

TEST(CSVRoundTrip, CP1252FileKeepsItsBytesOutsideTheRuledColumns) {
    const auto cluster = PostgresTestCluster::fromEnvironment();
    if (!cluster) GTEST_SKIP() << PostgresTestCluster::skipMessage;
    const ScopedDatabase database(*cluster, PostgresTestCluster::uniqueDatabaseName("csv_cp1252"));
    testing::ScratchDirectory scratch;
    const std::filesystem::path original = std::filesystem::path(VEILBROOK_TEST_FIXTURES) / "csv" / "customers-cp1252.csv";
    const auto scrubbed = scratch.file("customers-scrubbed.csv");
    scrubColumns(original, scrubbed, {{"name", ScrubStrategy::fullName}, {"email", ScrubStrategy::deterministicEmail}});

    const std::string output = testing::readBytes(scrubbed);
    // In CP1252 the bytes FC and DF are ü and ß; a file converted to UTF-8 would not match. The
    // literal is split before the "e" because a hex escape takes every hex digit that follows, and
    // would read DFe as one number.
    EXPECT_NE(output.find(";Z\xFCrich;Gr\xFC\xDF" "e aus der Schweiz\r\n"), std::string::npos);
    EXPECT_EQ(output.find("juergen.mueller@"), std::string::npos);
    EXPECT_EQ(output.find("M\xFCller"), std::string::npos);

    // ENCODING makes COPY convert from CP1252 while loading, which is why the city can be compared
    // with ordinary text below. Both files load with the same options, so a difference between the
    // tables comes from the scrub.
    const std::string load = " WITH (FORMAT csv, HEADER, DELIMITER ';', ENCODING 'WIN1252')\n";
    runScript(*cluster, database, scratch,
              "CREATE TABLE original (id integer, name text, email text, city text, note text);\n"
              "CREATE TABLE scrubbed (LIKE original);\n"
              "\\copy original FROM '" + original.string() + "'" + load +
              "\\copy scrubbed FROM '" + scrubbed.string() + "'" + load);
    const std::string unruled = "SELECT id, city, note FROM ";
    EXPECT_EQ(cluster->rows(database.name(), unruled + "scrubbed ORDER BY id"),
              cluster->rows(database.name(), unruled + "original ORDER BY id"));
    EXPECT_EQ(cluster->scalar(database.name(), "SELECT city FROM scrubbed WHERE id = 1"), "Zürich");
    // A NULL email makes its comparison NULL, yet the OR still counts the row if the name is
    // unchanged.
    EXPECT_EQ(cluster->scalar(database.name(),
                              "SELECT count(*) FROM original o JOIN scrubbed s USING (id) "
                              "WHERE o.name = s.name OR o.email = s.email"),
              "0");
    // The join above can't judge a NULL email, as NULL equals nothing, so the number of NULLs is
    // checked here.
    EXPECT_EQ(cluster->scalar(database.name(), "SELECT count(*) FROM scrubbed WHERE email IS NULL"), "1");
}

}  // namespace
}  // namespace veilbrook
