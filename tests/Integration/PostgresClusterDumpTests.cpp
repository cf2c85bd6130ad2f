// Scrubs a pg_dumpall script of two databases that hold tables of the same name under
// different rules, and restores the whole cluster from it. Runs alone: a database another test
// creates while pg_dumpall lists the cluster would land in the dump and clash on restore.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Engines/PostgresStreamEngine.h"
#include "ColumnRules.h"
#include "ScratchDirectory.h"
#include "PostgresTestCluster.h"

namespace veilbrook {
namespace {

using testing::postgres::PostgresTestCluster;
using Rows = std::vector<std::vector<OptionalText>>;

// Builds two databases that each hold a users table, dumps them in one script, scrubs it, restores
// it and compares the rows read before and after. The inspected table names start with the
// database name, and that prefix decides which rule each users table gets. The original rows must
// be read before the databases are dropped, because the restore creates them again under the same
// names. The scrub and the expected values share one scrubber, so a fake computed in the test can
// be compared with the one in the restored table.
const DeterministicScrubber& clusterScrubber() {
    static const DeterministicScrubber scrubber("postgres-cluster-dump-salt");
    return scrubber;
}

// pg_dumpall options that leave out every database but `kept` (and the postgres and template1
// databases, which every cluster dump holds), leftovers of earlier runs included.
std::string excludingAllBut(const std::vector<std::string>& kept, const PostgresTestCluster& cluster) {
    std::string options;
    for (const auto& row : cluster.rows("postgres", "SELECT datname FROM pg_database WHERE datallowconn AND "
                                                    "datname NOT IN ('postgres', 'template1')")) {
        // A kept name gets no option, so its database stays in the dump.
        if (!row[0] || std::find(kept.begin(), kept.end(), *row[0]) != kept.end()) continue;
        std::string pattern = "\"";
        // The option takes a pattern, so the name goes in double quotes to be read literally, with
        // inner quotes doubled: a"b becomes "a""b". The shell quoting then wraps the finished
        // pattern.
        for (const char c : *row[0]) pattern += c == '"' ? std::string("\"\"") : std::string(1, c);
        options += " --exclude-database=" + testing::postgres::shellQuoted(pattern + "\"");
    }
    return options;
}

TEST(PostgresClusterDump, TablesOfTheSameNameInTwoDatabasesKeepTheirOwnRules) {
    const auto cluster = PostgresTestCluster::fromEnvironment();
    if (!cluster) GTEST_SKIP() << PostgresTestCluster::skipMessage;
    // The process id keeps runs that share a cluster from using each other's databases.
    const std::string suffix = std::to_string(::getpid());
    const std::string shop = "vbshop_" + suffix;
    const std::string crm = "vbcrm_" + suffix;
    // Stands before the first createDatabase, so both databases are dropped even when an ASSERT
    // returns early. It holds a reference to the cluster, which is declared above it and so
    // outlives it.
    struct DropBoth {
        const PostgresTestCluster& cluster;
        std::string shop, crm;
        ~DropBoth() {
            cluster.dropDatabase(shop);
            cluster.dropDatabase(crm);
        }
    } dropBoth{*cluster, shop, crm};
    cluster->createDatabase(shop);
    cluster->createDatabase(crm);
    ASSERT_EQ(cluster->execute(shop, "CREATE TABLE users (id integer PRIMARY KEY, email text, nickname text);"
                                     "INSERT INTO users SELECT i, 'shopper' || i || '@shop.example', 'nick' || i "
                                     "FROM generate_series(1, 20) AS i;").exitStatus, 0);
    // The columns stand in another order than in the shop, and the nicknames look like e-mails. A
    // rule taken from the wrong users table, by name or by position, would therefore show in the
    // rows.
    ASSERT_EQ(cluster->execute(crm, "CREATE TABLE users (id integer PRIMARY KEY, nickname text, email text);"
                                    "INSERT INTO users SELECT i, 'lead' || i || '@crm.example', 'contact' || i || "
                                    "'@crm.example' FROM generate_series(1, 15) AS i;").exitStatus, 0);
    // Naming the columns gives both results the same layout, id 0, email 1 and nickname 2,
    // although the tables order them differently.
    const std::string query = "SELECT id, email, nickname FROM users ORDER BY id";
    const Rows shopBefore = cluster->rows(shop, query);
    const Rows crmBefore = cluster->rows(crm, query);

    const testing::ScratchDirectory dir;
    const auto dumpPath = dir.file("cluster.sql");
    const auto dumped = cluster->dumpAll(excludingAllBut({shop, crm}, *cluster), dumpPath);
    ASSERT_EQ(dumped.exitStatus, 0) << dumped.output;

    const DumpInspectionResult inspection = PostgresStreamEngine::inspect(dumpPath);
    std::vector<TableSchema> tables;
    for (const TableSchema& table : inspection.tables) {
        if (table.name != shop + ".public.users" && table.name != crm + ".public.users") continue;
        TableSchema& ruled = tables.emplace_back(table);
        EXPECT_EQ(table.estimatedRowCount, table.name.starts_with(shop) ? 20 : 15);
        // Rules on the e-mails of the shop and on the nicknames of the crm.
        for (ColumnRule& column : ruled.columns) {
            const std::string name = column.columnName;
            const bool isShop = table.name.starts_with(shop);
            // Each column starts without an active rule. makeRule replaces the whole ColumnRule,
            // so the name saved above is put back last.
            column.isEnabled = false;
            if (isShop && name == "email") column = testing::makeRule({.strategy = ScrubStrategy::deterministicEmail});
            if (!isShop && name == "nickname") column = testing::makeRule({.strategy = ScrubStrategy::constantRedact});
            column.columnName = name;
        }
    }
    ASSERT_EQ(tables.size(), 2u);
    const auto scrubbedPath = dir.file("scrubbed.sql");
    PostgresStreamEngine::scrub(
        {.inputPath = dumpPath, .outputPath = scrubbedPath, .tables = tables, .scrubber = clusterScrubber()});
    const std::string scrubbed = testing::readBytes(scrubbedPath);
    // Index 1 is the shop's e-mail and index 2 the crm's nickname, the one ruled column of each
    // table.
    for (const auto& row : shopBefore) EXPECT_EQ(scrubbed.find(*row[1]), std::string::npos) << *row[1];
    for (const auto& row : crmBefore) EXPECT_EQ(scrubbed.find(*row[2]), std::string::npos) << *row[2];

    // The cluster dump creates both databases again; its roles exist already.
    cluster->dropDatabase(shop);
    cluster->dropDatabase(crm);
    const auto load = cluster->runScript("postgres", scrubbedPath, false);
    std::istringstream output(load.output);
    for (std::string line; std::getline(output, line);) {
        // Statements for roles that are already there fail, so the output is checked line by line:
        // an error passes only if it says that something already exists.
        if (line.find("ERROR") != std::string::npos) {
            EXPECT_NE(line.find("already exists"), std::string::npos) << line;
        }
    }
    const Rows shopAfter = cluster->rows(shop, query);
    const Rows crmAfter = cluster->rows(crm, query);
    // The loops below index the new rows by the old count, so a lost row has to stop the test
    // here.
    ASSERT_EQ(shopAfter.size(), shopBefore.size());
    ASSERT_EQ(crmAfter.size(), crmBefore.size());
    for (std::size_t row = 0; row < shopBefore.size(); ++row) {
        EXPECT_EQ(shopAfter[row][1], clusterScrubber().fakeEmail(*shopBefore[row][1]));
        EXPECT_EQ(shopAfter[row][2], shopBefore[row][2]);
    }
    for (std::size_t row = 0; row < crmBefore.size(); ++row) {
        EXPECT_EQ(crmAfter[row][1], crmBefore[row][1]);
        EXPECT_EQ(crmAfter[row][2], "[REDACTED]");
    }
}

}  // namespace
}  // namespace veilbrook
