// A ruled JSON value too deep to scrub must fail the run, never pass through unchanged, and the
// error must say where it is: table, line and column.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ColumnRules.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/PostgresStreamEngine.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

const std::string deepDocument = std::string(600, '[') + R"({"email":"deep@corp.example"})" + std::string(600, ']');

std::vector<TableSchema> documentRules() {
    return {TableSchema{.name = "docs",
                        .columns = {testing::makeRule({.name = "id"}),
                                    testing::makeRule({.name = "body", .strategy = ScrubStrategy::jsonbPathScrub})}}};
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void expectFailureNamingTheValue(const std::function<void()>& scrub, const std::string& where) {
    try {
        scrub();
        FAIL() << "a document that could not be scrubbed passed";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::unreadableData);
        const std::string message = error.what();
        EXPECT_NE(message.find(where), std::string::npos) << message;
        EXPECT_NE(message.find("(row 2 of the statement, column body)"), std::string::npos) << message;
    }
}

TEST(UnscrubbableValue, MySQLStatementFailsNamingTableLineAndColumnOnEveryThreadCount) {
    const testing::ScratchDirectory dir;
    const auto input = dir.file("dump.sql");
    write(input, "-- MySQL dump\nCREATE TABLE `docs` (`id` int, `body` json);\n"
                 "INSERT INTO `docs` VALUES (1,'{\\\"email\\\":\\\"a@corp.example\\\"}'),(2,'" + deepDocument + "');\n");
    for (const std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const auto output = dir.file("out-" + std::to_string(threads) + ".sql");
        expectFailureNamingTheValue(
            [&] {
                MySQLStreamEngine::scrub({.inputPath = input,
                                          .outputPath = output,
                                          .tables = documentRules(),
                                          .scrubber = DeterministicScrubber("s"),
                                          .threads = threads});
            },
            "table docs (line 3)");
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST(UnscrubbableValue, PostgresInsertFailsNamingTableLineAndColumnOnEveryThreadCount) {
    const testing::ScratchDirectory dir;
    const auto input = dir.file("dump.sql");
    write(input, "-- PostgreSQL database dump\n\nINSERT INTO docs (id, body) VALUES (1, '{\"email\":\"a@corp.example\"}'), (2, '" +
                     deepDocument + "');\n");
    for (const std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const auto output = dir.file("out-" + std::to_string(threads) + ".sql");
        expectFailureNamingTheValue(
            [&] {
                PostgresStreamEngine::scrub({.inputPath = input,
                                             .outputPath = output,
                                             .tables = documentRules(),
                                             .scrubber = DeterministicScrubber("s"),
                                             .threads = threads});
            },
            "table docs (line 3)");
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST(UnscrubbableValue, PostgresCopyRowFailsNamingTableAndLineOnEveryThreadCount) {
    const testing::ScratchDirectory dir;
    const auto input = dir.file("dump.sql");
    write(input, "-- PostgreSQL database dump\n\nCOPY docs (id, body) FROM stdin;\n1\t{\"email\":\"a@corp.example\"}\n2\t" +
                     deepDocument + "\n\\.\n");
    for (const std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const auto output = dir.file("out-" + std::to_string(threads) + ".sql");
        try {
            PostgresStreamEngine::scrub({.inputPath = input,
                                         .outputPath = output,
                                         .tables = documentRules(),
                                         .scrubber = DeterministicScrubber("s"),
                                         .threads = threads});
            FAIL() << "a document that could not be scrubbed passed";
        } catch (const VeilbrookError& error) {
            EXPECT_EQ(error.kind(), VeilbrookError::Kind::unreadableData);
            EXPECT_NE(std::string(error.what()).find("table docs (line 5)"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

}  // namespace
}  // namespace veilbrook
