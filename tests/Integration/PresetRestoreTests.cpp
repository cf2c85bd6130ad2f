// A users table as staging databases hold it (a UNIQUE e-mail over 50,000 rows, an array of
// e-mails, NOT NULL personal columns, and columns whose names or values only look personal)
// dumped by the real server, scrubbed under each preset through the coordinator, and loaded
// back into a fresh database: the load must succeed with every row, every e-mail still unique,
// and the look-alike columns byte-identical.
//
// Needs the servers of tests/Integration/start-postgres.sh and start-mariadb.sh (or skips);
// the SQLite case runs everywhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/RuleOperations.h"
#include "ScratchDirectory.h"
#include "Engines/SqliteTestDatabase.h"
#include "Engines/VeilbrookCoordinator.h"
#include "MariaDBClient.h"
#include "PostgresTestCluster.h"

namespace veilbrook {
namespace {

// The three fixtures write this number as a literal 50000 in their SQL, so both must change
// together. It is also the expected count of distinct e-mails and the last user that
// expectNoOriginalEmail looks for.
constexpr int userCount = 50000;
constexpr std::string_view presetSalt = "preset-restore-salt";

// The columns that only look personal: no preset may rule them.
const std::vector<std::string> lookAlikeColumns{"company", "hotel_id", "created_unix"};

// Googletest appends this string to each instance's name and requires names to be unique within a
// suite. The switch has no default, so a compiler that warns about unhandled enumerators will
// point at a new preset; without its own case, that preset would be named by the final return.
std::string presetName(const ::testing::TestParamInfo<ScrubPreset>& info) {
    switch (info.param) {
        case ScrubPreset::llmSafe: return "llmSafe";
        case ScrubPreset::strictGDPR: return "strictGDPR";
        case ScrubPreset::devStaging: return "devStaging";
    }
    return "preset";
}

// Inspects, applies the preset as the workbench and the runner do, and scrubs into `output`.
ScrubAuditSummary scrubUnderPreset(const std::filesystem::path& input, const std::filesystem::path& output,
                                   ScrubPreset preset) {
    const DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(input);
    // A copy, because applying the preset changes the column rules. runScrub below takes both the
    // untouched inspection and these ruled tables.
    std::vector<TableSchema> tables = inspection.tables;
    RuleOperations::applyPreset(tables, preset);
    for (const TableSchema& table : tables) {
        for (const ColumnRule& column : table.columns) {
            // Each fixture declares these three columns NOT NULL, so the inspection must have
            // picked that up from the input. A rule that wrote NULL there would break the
            // constraint in the scrubbed table.
            if (column.columnName == "phone" || column.columnName == "ssn" || column.columnName == "street_address") {
                EXPECT_TRUE(column.isNotNull) << table.name << "." << column.columnName << " read as nullable";
            }
            for (const std::string& lookAlike : lookAlikeColumns) {
                // Fails only when the column is a look-alike and also has an active scrub; for
                // other names the condition is simply false. The check is not fatal, so the scrub
                // still runs and the digest comparison shows whether the values changed.
                EXPECT_FALSE(column.columnName == lookAlike && column.isActiveScrub())
                    << table.name << "." << lookAlike << " is ruled as " << rawValue(column.detectedCategory);
            }
        }
    }
    return VeilbrookCoordinator::runScrub(inspection, tables, std::string(presetSalt), output, {}, {});
}

void expectNoOriginalEmail(const std::filesystem::path& output) {
    const std::string bytes = testing::readBytes(output);
    for (const int user : {1, 777, 31337, userCount}) {
        const std::string original = "user" + std::to_string(user) + "@corp.example";
        EXPECT_EQ(bytes.find(original), std::string::npos) << original;
    }
}

// MARK: PostgreSQL

using testing::postgres::PostgresTestCluster;
using testing::postgres::ScopedDatabase;

// Values are computed from i, so each run builds the same rows. User 777 gets phone '+1 (415)
// 555-0777', ssn '877-77-0777', 'Company 1', hotel_id 277 and created_unix 1702797200. Phones
// repeat every 10,000 rows, so only id and email are unique here. Every third card_number is NULL,
// and each array holds a NULL element and one with a space, which PostgreSQL has to quote in its
// array text.
constexpr std::string_view postgresUsers = R"(
CREATE TABLE users (
    id integer PRIMARY KEY,
    email text NOT NULL UNIQUE,
    backup_emails text[],
    phone character varying(30) NOT NULL,
    ssn character varying(11) NOT NULL,
    card_number character varying(25),
    street_address text NOT NULL,
    company text NOT NULL,
    hotel_id integer NOT NULL,
    created_unix bigint NOT NULL
);
INSERT INTO users
SELECT i,
       'user' || i || '@corp.example',
       ARRAY['alt' || i || '@corp.example', NULL, 'second ' || i || '@corp.example'],
       '+1 (415) 555-' || lpad((i % 10000)::text, 4, '0'),
       lpad((100 + i % 800)::text, 3, '0') || '-' || lpad((i % 100)::text, 2, '0') || '-' || lpad((i % 10000)::text, 4, '0'),
       CASE WHEN i % 3 = 0 THEN NULL ELSE '4111 1111 1111 ' || lpad((i % 10000)::text, 4, '0') END,
       i || ' Main Street, Springfield',
       'Company ' || (i % 97),
       i % 500,
       1700000000 + i * 3600
FROM generate_series(1, 50000) AS i;
)";

// Folds the look-alike columns of all rows into one value, which is what scalar expects. User 1
// contributes 'Company 1|1|1700003600'. ORDER BY id makes the result independent of the physical
// row order, which a restore need not keep.
constexpr std::string_view lookAlikeDigest =
    "SELECT md5(string_agg(company || '|' || hotel_id || '|' || created_unix, ',' ORDER BY id)) FROM users";

class PostgresPresetRestore : public ::testing::TestWithParam<ScrubPreset> {};

// The source is filled once and its digest taken before any scrub. Each round then dumps it,
// scrubs the dump, loads the result into a new database and compares that with the source.
TEST_P(PostgresPresetRestore, ScrubbedDumpLoadsWithUniqueEmailsArraysAndLookAlikesIntact) {
    const auto cluster = PostgresTestCluster::fromEnvironment();
    if (!cluster) GTEST_SKIP() << PostgresTestCluster::skipMessage;
    const testing::ScratchDirectory scratch;
    // ScopedDatabase keeps a reference to the cluster and uses it in its destructor, so it must be
    // declared after the optional that owns the cluster.
    const ScopedDatabase source(*cluster, PostgresTestCluster::uniqueDatabaseName("preset_src"));
    const auto created = cluster->runScript(source.name(), scratch.write("users.sql", postgresUsers));
    ASSERT_EQ(created.exitStatus, 0) << created.output;
    const std::string sourceDigest = cluster->scalar(source.name(), lookAlikeDigest);

    // With no option pg_dump writes the rows as COPY blocks, with --inserts as INSERT statements,
    // so both forms of the same data pass through the scrub.
    for (const std::string_view options : {"", "--inserts"}) {
        SCOPED_TRACE(options.empty() ? "COPY" : options);
        const std::filesystem::path dump = scratch.file("users.dump.sql");
        const std::filesystem::path scrubbed = scratch.file("users.scrubbed.sql");
        // Both rounds use the same paths. Removing the earlier result keeps a round from loading
        // the previous round's output. In the first round there is nothing to remove, which is not
        // an error.
        std::filesystem::remove(scrubbed);
        const auto dumped = cluster->dump(source.name(), options, dump);
        ASSERT_EQ(dumped.exitStatus, 0) << dumped.output;
        scrubUnderPreset(dump, scrubbed, GetParam());
        expectNoOriginalEmail(scrubbed);

        // Lives for one round only: the database is dropped at the end of the loop body, and the
        // counter in the name gives the next round a different one.
        const ScopedDatabase restored(*cluster, PostgresTestCluster::uniqueDatabaseName("preset_dst"));
        // runScript stops at the first error by default, so a duplicate e-mail, a NULL in a NOT
        // NULL column or a value too long for its varchar gives a nonzero exit status.
        const auto loaded = cluster->runScript(restored.name(), scrubbed);
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.output.substr(0, 2000);
        // One lost row or one pair of equal e-mails would already bring this down to 49999.
        EXPECT_EQ(cluster->scalar(restored.name(), "SELECT count(DISTINCT email) FROM users"), std::to_string(userCount));
        // Counts the rows whose array still has three elements with the NULL in second place. If
        // the first or third element had become NULL, the <> would yield NULL and the row would
        // not be counted.
        EXPECT_EQ(cluster->scalar(restored.name(),
                                  "SELECT count(*) FROM users WHERE array_length(backup_emails, 1) = 3 "
                                  "AND backup_emails[2] IS NULL AND backup_emails[1] <> backup_emails[3]"),
                  std::to_string(userCount));
        EXPECT_EQ(cluster->scalar(restored.name(), lookAlikeDigest), sourceDigest);
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, PostgresPresetRestore, ::testing::ValuesIn(allCases<ScrubPreset>), presetName);

// MARK: MariaDB

using testing::MariaDBClient;

// The script creates and selects its own database, so it is run without naming one. Rows come from
// seq_1_to_50000, a virtual table of MariaDB's Sequence engine, and follow the same formulas as
// the PostgreSQL fixture, without the array column.
std::string mariaDBUsers(std::string_view database) {
    return "CREATE DATABASE `" + std::string(database) + "` CHARACTER SET utf8mb4;\nUSE `" + std::string(database) +
           "`;\n" + R"(
CREATE TABLE users (
    id int PRIMARY KEY,
    email varchar(255) NOT NULL UNIQUE,
    phone varchar(30) NOT NULL,
    ssn varchar(11) NOT NULL,
    card_number varchar(25),
    street_address varchar(200) NOT NULL,
    company varchar(100) NOT NULL,
    hotel_id int NOT NULL,
    created_unix bigint NOT NULL
);
INSERT INTO users
SELECT seq,
       CONCAT('user', seq, '@corp.example'),
       CONCAT('+1 (415) 555-', LPAD(seq % 10000, 4, '0')),
       CONCAT(LPAD(100 + seq % 800, 3, '0'), '-', LPAD(seq % 100, 2, '0'), '-', LPAD(seq % 10000, 4, '0')),
       IF(seq % 3 = 0, NULL, CONCAT('4111 1111 1111 ', LPAD(seq % 10000, 4, '0'))),
       CONCAT(seq, ' Main Street, Springfield'),
       CONCAT('Company ', seq % 97),
       seq % 500,
       1700000000 + seq * 3600
FROM seq_1_to_50000;
)";
}

// Returns the client's output as it is, including the final newline, which callers must allow for.
// A failed query is recorded but does not end the test.
std::string mariaDBQuery(const MariaDBClient& client, const testing::ScratchDirectory& scratch,
                         std::string_view database, std::string_view sql) {
    const auto result = client.runScript(scratch.write("query.sql", std::string(sql) + ";\n"), database);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

class MariaDBPresetRestore : public ::testing::TestWithParam<ScrubPreset> {};

TEST_P(MariaDBPresetRestore, ScrubbedDumpLoadsWithUniqueEmailsAndLookAlikesIntact) {
    const auto client = MariaDBClient::fromEnvironment();
    if (!client) GTEST_SKIP() << "VEILBROOK_MARIADB_SOCKET not set: start tests/Integration/start-mariadb.sh";
    const testing::ScratchDirectory scratch;
    const std::string source = MariaDBClient::uniqueDatabaseName("preset_src");
    const std::string restored = MariaDBClient::uniqueDatabaseName("preset_dst");
    const auto created = client->runScript(scratch.write("users.sql", mariaDBUsers(source)));
    ASSERT_EQ(created.exitCode, 0) << created.output;
    constexpr std::string_view digest =
        "SELECT MD5(GROUP_CONCAT(company, '|', hotel_id, '|', created_unix ORDER BY id SEPARATOR ',')) FROM users";
    // The joined text is about 1.3 million bytes (up to 26 per row), and GROUP_CONCAT cuts its
    // result at group_concat_max_len. A cut would leave the later rows out of the digest. The
    // setting lasts only for its session, so it goes in the same script as the query.
    const std::string sourceDigest =
        mariaDBQuery(*client, scratch, source, "SET SESSION group_concat_max_len = 100000000; " + std::string(digest));

    const std::filesystem::path dump = scratch.file("users.dump.sql");
    const std::filesystem::path scrubbed = scratch.file("users.scrubbed.sql");
    const auto dumped = client->dump(source, "", dump);
    ASSERT_EQ(dumped.exitCode, 0) << dumped.output;
    scrubUnderPreset(dump, scrubbed, GetParam());
    expectNoOriginalEmail(scrubbed);

    const auto made = client->runScript(scratch.write("create.sql", "CREATE DATABASE `" + restored + "`;\n"));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto loaded = client->runScript(scrubbed, restored);
    // Not fatal, so the test still reaches the statement at the end that drops both databases.
    EXPECT_EQ(loaded.exitCode, 0) << loaded.output.substr(0, 2000);
    EXPECT_EQ(mariaDBQuery(*client, scratch, restored, "SELECT COUNT(DISTINCT email) FROM users"),
              std::to_string(userCount) + "\n");
    // Both digests come from mariaDBQuery and carry the same trailing newline, so they compare
    // directly.
    EXPECT_EQ(mariaDBQuery(*client, scratch, restored,
                           "SET SESSION group_concat_max_len = 100000000; " + std::string(digest)),
              sourceDigest);
    client->runScript(scratch.write("drop.sql", "DROP DATABASE IF EXISTS `" + source + "`; DROP DATABASE IF EXISTS `" +
                                                    restored + "`;\n"));
}

INSTANTIATE_TEST_SUITE_P(Presets, MariaDBPresetRestore, ::testing::ValuesIn(allCases<ScrubPreset>), presetName);

// MARK: SQLite

class SQLitePresetRestore : public ::testing::TestWithParam<ScrubPreset> {};

// Needs no server and no load step, because input and output are both database files. The
// constraints are therefore checked in the scrubbed file itself.
TEST_P(SQLitePresetRestore, ScrubbedDatabaseKeepsConstraintsAndLookAlikes) {
    const testing::ScratchDirectory scratch;
    const std::filesystem::path input = scratch.file("users.sqlite");
    // A negative start makes substr count from the end, which does the zero padding: for user 777,
    // '0000777' is cut to '0777'.
    testing::runScript(input, R"(
CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    phone TEXT NOT NULL,
    ssn TEXT NOT NULL,
    street_address TEXT NOT NULL,
    company TEXT NOT NULL,
    hotel_id INTEGER NOT NULL,
    created_unix INTEGER NOT NULL
);
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 50000)
INSERT INTO users
SELECT i, 'user' || i || '@corp.example', '+1 (415) 555-' || substr('0000' || (i % 10000), -4),
       substr('000' || (100 + i % 800), -3) || '-' || substr('00' || (i % 100), -2) || '-' || substr('0000' || (i % 10000), -4),
       i || ' Main Street, Springfield', 'Company ' || (i % 97), i % 500, 1700000000 + i * 3600
FROM seq;
)");
    // Compares the joined text itself instead of a hash. The inner query hands the rows over in id
    // order.
    const std::string digestSQL =
        "SELECT group_concat(company || '|' || hotel_id || '|' || created_unix, ',') FROM (SELECT * FROM users ORDER BY id)";
    const auto sourceDigest = testing::queryValue(input, digestSQL);

    const std::filesystem::path output = scratch.file("users.scrubbed.sqlite");
    scrubUnderPreset(input, output, GetParam());
    expectNoOriginalEmail(output);
    EXPECT_EQ(testing::queryValue(output, "PRAGMA integrity_check"), "ok");
    // The phone condition lets one count cover two things: a repeated e-mail or a phone turned
    // NULL would both lower it.
    EXPECT_EQ(testing::queryValue(output, "SELECT count(DISTINCT email) FROM users WHERE phone IS NOT NULL"),
              std::to_string(userCount));
    EXPECT_EQ(testing::queryValue(output, digestSQL), sourceDigest);
}

INSTANTIATE_TEST_SUITE_P(Presets, SQLitePresetRestore, ::testing::ValuesIn(allCases<ScrubPreset>), presetName);

}  // namespace
}  // namespace veilbrook
