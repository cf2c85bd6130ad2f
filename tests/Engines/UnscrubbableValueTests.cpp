// A ruled JSON value too deep to scrub must fail the run, never pass through unchanged, and the
// error must say where it is: table, line and column.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "ColumnRules.h"
#include "Engines/DeterministicScrubber.h"
#include "Engines/MySQLStreamEngine.h"
#include "Engines/PostgresStreamEngine.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

// The brackets balance, so this is well-formed JSON and its depth is what stops the scrub. The
// email inside is what would leak if the value passed unchanged.
const std::string deepDocument = std::string(600, '[') + R"({"email":"deep@corp.example"})" + std::string(600, ']');

// Only body is given a strategy here; id takes what makeRule fills in.
std::vector<TableSchema> documentRules() {
    return {TableSchema{.name = "docs",
                        .columns = {testing::makeRule({.name = "id"}),
                                    testing::makeRule({.name = "body", .strategy = ScrubStrategy::jsonbPathScrub})}}};
}

void write(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the dump is complete on disk
    // before an engine opens it.
    std::ofstream(path, std::ios::binary) << text;
}

using EngineScrub = ScrubMetrics (*)(const ScrubJob&);

struct Case {
    const char* name;
    // A plain function pointer lets one loop run both engines.
    EngineScrub scrub;
    std::string dump;
    // Where the error must place the value.
    const char* place;
};

TEST(UnscrubbableValue, FailsNamingTableLineAndColumnOnEveryThreadCount) {
    const std::vector<Case> cases{
        {"MySQL INSERT", &MySQLStreamEngine::scrub,
         "-- MySQL dump\nCREATE TABLE `docs` (`id` int, `body` json);\n"
         "INSERT INTO `docs` VALUES (1,'{\\\"email\\\":\\\"a@corp.example\\\"}'),(2,'" + deepDocument + "');\n",
         "table docs (line 3)"},
        {"PostgreSQL INSERT", &PostgresStreamEngine::scrub,
         "-- PostgreSQL database dump\n\nINSERT INTO docs (id, body) VALUES (1, '{\"email\":\"a@corp.example\"}'), (2, '" +
             deepDocument + "');\n",
         "table docs (line 3)"},
        {"PostgreSQL COPY row", &PostgresStreamEngine::scrub,
         "-- PostgreSQL database dump\n\nCOPY docs (id, body) FROM stdin;\n1\t{\"email\":\"a@corp.example\"}\n2\t" +
             deepDocument + "\n\\.\n",
         "table docs (line 5)"},
    };
    const testing::ScratchDirectory dir;
    for (const Case& c : cases) {
        const auto input = dir.file("dump.sql");
        write(input, c.dump);
        // The place in the message must not depend on whether one thread or four do the work.
        for (const std::size_t threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const auto output = dir.file("out.sql");
            try {
                c.scrub({.inputPath = input,
                         .outputPath = output,
                         .tables = documentRules(),
                         .scrubber = DeterministicScrubber("s"),
                         .threads = threads});
                // Records the failure without leaving the test, so the check for a leftover output
                // and the remaining cases still run.
                ADD_FAILURE() << "a document that could not be scrubbed passed";
            } catch (const VeilbrookError& error) {
                EXPECT_EQ(error.kind(), VeilbrookError::Kind::unreadableData);
                const std::string message = error.what();
                EXPECT_NE(message.find(c.place), std::string::npos) << message;
                // A statement also says which of its rows and which column.
                if (std::string_view(c.name).ends_with("INSERT")) {
                    EXPECT_NE(message.find("(row 2 of the statement, column body)"), std::string::npos) << message;
                }
            }
            // Both thread counts write to the same path, so a file left by one run would also
            // disturb the next.
            EXPECT_FALSE(std::filesystem::exists(output));
        }
    }
}

}  // namespace
}  // namespace veilbrook
