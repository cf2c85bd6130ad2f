#include "Engines/PostgresStreamEngine.h"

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

#include "Models/VeilbrookError.h"
#include "ColumnRules.h"
#include "EngineTestSupport.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {


const DeterministicScrubber& testScrubber() {
    static const DeterministicScrubber scrubber("postgres-threads-test-salt");
    return scrubber;
}

// Several megabytes, so that batches end inside COPY blocks of every kind, between the lines of
// CSV records and around multi-line statements.
const std::string& generatedDump() {
    static const std::string dump = [] {
        std::string text =
            "SET client_encoding = 'UTF8';\n"
            "CREATE TABLE public.users (id integer, email text, name text, note text);\n"
            "CREATE FUNCTION public.audit() RETURNS trigger LANGUAGE plpgsql AS $$\n"
            "BEGIN\n"
            "INSERT INTO public.users (id, email) VALUES (NEW.id, 'audit@example.com');\n"
            "COPY public.users (id, email) FROM stdin;\n"
            "RETURN NEW;\n"
            "END;\n"
            "$$;\n";
        for (int block = 0; block < 70; ++block) {
            const std::string b = std::to_string(block);
            text += "COPY public.users (id, email, name, note) FROM stdin;\n";
            for (int row = 0; row < 600; ++row) {
                const std::string id = std::to_string(block * 1000 + row);
                text += id + "\tuser" + id + "@example.com\tAnn\\tO'Neil " + id + "\t" + (row % 7 == 0 ? "\\N" : "x" + id) + "\n";
            }
            text += "\\.\n";
            text += "COPY public.logs (id, message) FROM stdin;\n";
            for (int row = 0; row < 400; ++row) text += std::to_string(row) + "\tlog line " + b + " user@example.com\n";
            text += "\\.\n";
            text += "COPY public.contacts (id, email, bio) FROM stdin WITH (FORMAT csv, HEADER);\n"
                    "id,email,bio\n";
            for (int row = 0; row < 300; ++row) {
                const std::string id = std::to_string(block * 1000 + row);
                text += id + ",\"c" + id + "@example.org\",\"first line\n" + "second, \"\"quoted\"\" line\n" + "last\"\n";
            }
            text += "\\.\n";
            text += "INSERT INTO public.users (id, email, name, note) VALUES\n";
            for (int row = 0; row < 40; ++row) {
                const std::string id = std::to_string(block * 1000 + 700 + row);
                text += "(" + id + ", 'multi" + id + "@example.net', 'Bob', 'a\nb')" + (row < 39 ? ",\n" : ";\n");
            }
            text += "INSERT INTO public.users VALUES (" + b + ", 'plain" + b + "@example.com', 'Eve', NULL);\n";
            text += "-- a comment with COPY public.users (id) FROM stdin; in it\n";
        }
        // The last statement may lack its terminator.
        text += "INSERT INTO public.users VALUES (9, 'last@example.com', 'Zed', 'end')\n";
        return text;
    }();
    return dump;
}

const std::vector<TableSchema>& rules() {
    static const std::vector<TableSchema> tables = {
        testing::tableSchema("public.users",
                             {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                              testing::makeRule({.name = "name", .strategy = ScrubStrategy::fullName}),
                              testing::makeRule({.name = "note", .strategy = ScrubStrategy::constantRedact})}),
        testing::tableSchema("public.contacts",
                             {testing::makeRule({.name = "email", .strategy = ScrubStrategy::hmacHash}),
                              testing::makeRule({.name = "bio", .strategy = ScrubStrategy::constantRedact})}),
    };
    return tables;
}

using testing::ThreadedRun;

ThreadedRun scrubOnThreads(std::string_view input, std::size_t threads, std::stop_token stop = {}) {
    return testing::scrubDumpOnThreads(&PostgresStreamEngine::scrub, input, rules(), testScrubber(), threads, stop);
}

constexpr std::size_t threadCounts[] = {2, 16};

TEST(PostgresStreamEngineThreads, EveryThreadCountWritesTheSameBytesAndFigures) {
    const std::string& dump = generatedDump();
    ASSERT_GT(dump.size(), std::size_t{4} << 20);
    const ThreadedRun reference = scrubOnThreads(dump, 1);
    ASSERT_FALSE(reference.error) << *reference.error;
    ASSERT_NE(reference.output, dump);
    EXPECT_EQ(reference.output.find("user1@example.com"), std::string::npos);
    EXPECT_EQ(reference.output.find("c1@example.org"), std::string::npos);
    EXPECT_EQ(reference.output.find("last@example.com"), std::string::npos);
    EXPECT_NE(reference.output.find("'audit@example.com'"), std::string::npos);
    EXPECT_GT(reference.metrics.cellsScrubbed, 0);
    // Where a run reports, it reports what the one-thread run has counted at that input position.
    std::map<std::int64_t, std::int64_t> rowsAtByte;
    for (const ThreadedRun& run : {reference, scrubOnThreads(dump, 2), scrubOnThreads(dump, 16)}) {
        ASSERT_FALSE(run.error) << *run.error;
        EXPECT_TRUE(run.output == reference.output);
        EXPECT_EQ(run.metrics, reference.metrics);
        ASSERT_FALSE(run.reports.empty());
        EXPECT_FALSE(run.reportedOnAnotherThread);
        EXPECT_EQ(run.reports.back().rowsProcessed, reference.metrics.rowsProcessed);
        for (const ScrubProgress& report : run.reports) {
            const auto [at, added] = rowsAtByte.emplace(report.bytesProcessed, report.rowsProcessed);
            EXPECT_EQ(at->second, report.rowsProcessed) << "at byte " << report.bytesProcessed;
        }
    }
}

TEST(PostgresStreamEngineThreads, FailuresAreThoseOfOneThreadAndLeaveNoOutput) {
    const std::string& dump = generatedDump();
    const std::size_t lastUsersRow = dump.rfind("\tAnn\\tO'Neil");
    const std::size_t lastCsvRecord = dump.rfind("second, ");
    const struct {
        std::string_view name;
        std::string input;
    } cases[] = {
        // Met by a worker near the end, with the reader's own error later in the same batch.
        {"late row with a field too few",
         dump.substr(0, lastUsersRow) + "\n" + dump.substr(dump.find('\n', lastUsersRow) + 1, 5000)},
        // Met by the reader in the last batch.
        {"cut inside a ruled COPY block", dump.substr(0, lastUsersRow + 3)},
        {"cut inside a quoted CSV field", dump.substr(0, lastCsvRecord + 4)},
        {"cut inside a multi-line INSERT", dump.substr(0, dump.rfind("'a\nb'),") + 3)},
        // Met by the reader among the rows of a block without rules that it copies in runs.
        {"a block without rules that runs into a ruled table's data",
         [&] {
             std::string cut = dump;
             const std::size_t end = cut.rfind("\\.\nCOPY public.contacts");
             return cut.erase(end, 3);
         }()},
        // Met by a worker reading a one-line statement.
        {"late statement that does not end where it should",
         dump.substr(0, dump.rfind("INSERT INTO public.users VALUES (")) +
             "INSERT INTO public.users VALUES (1, 'x'); trailing\n"},
    };
    for (const auto& c : cases) {
        const ThreadedRun reference = scrubOnThreads(c.input, 1);
        ASSERT_TRUE(reference.error) << c.name;
        EXPECT_FALSE(reference.outputExists) << c.name;
        for (const std::size_t threads : threadCounts) {
            const ThreadedRun run = scrubOnThreads(c.input, threads);
            EXPECT_EQ(run.error, reference.error) << c.name << ", " << threads << " threads";
            EXPECT_FALSE(run.outputExists) << c.name << ", " << threads << " threads";
        }
    }
}

TEST(PostgresStreamEngineThreads, CancellationLeavesNoOutput) {
    const std::string& dump = generatedDump();
    for (const std::size_t threads : threadCounts) {
        // Before the start: met at the first polling point, as on one thread.
        std::stop_source before;
        before.request_stop();
        const ThreadedRun early = scrubOnThreads(dump, threads, before.get_token());
        EXPECT_EQ(early.error, VeilbrookError::cancelled().what());
        EXPECT_TRUE(early.reports.empty());
        EXPECT_FALSE(early.outputExists);
        // During the run, from the calling thread's first report.
        std::stop_source during;
        int reportsBeforeCompletion = 0;
        testing::ScratchDirectory dir;
        const auto in = dir.write("dump.sql", dump);
        const auto out = dir.file("scrubbed.sql");
        try {
            PostgresStreamEngine::scrub({.inputPath = in,
                                         .outputPath = out,
                                         .tables = rules(),
                                         .scrubber = testScrubber(),
                                         .onProgress =
                                             [&](const ScrubProgress& p) {
                                                 if (p.currentTable == ScrubProgressReporter::completeLabel) return;
                                                 ++reportsBeforeCompletion;
                                                 during.request_stop();
                                             },
                                         .stopToken = during.get_token(),
                                         .threads = threads});
            // A run completes whole only when it reported no more than once, from the end of
            // its input, after its last polling point.
            EXPECT_LE(reportsBeforeCompletion, 1);
        } catch (const VeilbrookError& error) {
            EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

// The generated dump between statements the inspection reads in every way it can: tables
// without a column list named by their CREATE TABLE (redefined halfway), strings the quick end
// scan leaves to the lexer, statements that cannot be read or stand where none can be, a table
// that gains a column, and a second database.
std::string inspectionDump() {
    const std::string& dump = generatedDump();
    const std::string body = dump.substr(0, dump.rfind("INSERT INTO public.users VALUES (9,"));
    std::string text =
        "CREATE TABLE public.people (id integer, email text);\n"
        "INSERT INTO public.people VALUES (1, 'p1@example.com');\n"
        "INSERT INTO public.people VALUES (2, E'p2\\'s@example.com');\n"
        "INSERT INTO public.people VALUES (3, 'semi;colon@example.com'), (4, 'two''quotes@example.com');\n"
        "INSERT INTO public.people VALUES (5, $$dollar@example.com$$);\n"
        "INSERT INTO public.people VALUES (6, 'a'), (7);\n"
        "INSERT INTO public.people VALUES (8, 'c@example.com'); -- a comment after it\n"
        "INSERT INTO public.people VALUES (9, /* inside */ 'd@example.com');\n"
        "SELECT 1; INSERT INTO public.people VALUES (10, 'misplaced@example.com');\n";
    // Statements that go on to the next line although a semicolon follows on theirs, with what
    // hides it lying 64 bytes past their first quote, where the quick end scan reads on.
    const std::string filler(56, 'x');
    text += "INSERT INTO public.people (email, id) VALUES ('" + filler + "',1),(E'\\';\nq@example.com', 14);\n";
    text += "INSERT INTO public.people VALUES (15, 'xxxx" + filler + "' --;\n);\n";
    text += "INSERT INTO public.people VALUES (16, 'xxxx" + filler + "' /*;\n*/);\n";
    text += "INSERT INTO public.people VALUES (17, '" + filler + filler + ";\nr@example.com');\n";
    text += body;
    // Statements that repeat the start of the one before them byte for byte, among others that
    // change it just after the part they share: a longer name, quotes, a column list, a CREATE
    // TABLE or \connect between them, a copy of the start inside a string.
    text += "CREATE TABLE public.customers (id integer, email text);\n"
            "CREATE TABLE public.customers2 (id integer, email text);\n";
    for (int row = 0; row < 800; ++row) {
        const std::string id = std::to_string(row);
        const std::string email = "'c" + id + "@example.com'";
        const std::string same = "INSERT INTO public.customers VALUES (" + id + ", " + email + ");\n";
        text += same;
        switch (row % 10) {
        case 0: text += "INSERT INTO public.customers2 VALUES (" + id + ", 'd" + id + "@example.com');\n"; break;
        case 1: text += "INSERT INTO \"public\".\"customers\" VALUES (" + id + ", " + email + ");\n"; break;
        case 2: text += "INSERT INTO public.customers (email, id) VALUES (" + email + ", " + id + ");\n"; break;
        case 3:
            text += "CREATE TABLE public.customers (id integer, email text, city text);\n";
            text += "INSERT INTO public.customers VALUES (" + id + ", " + email + ", 'Oslo');\n";
            text += "CREATE TABLE public.customers (id integer, email text);\n"
            "CREATE TABLE public.customers2 (id integer, email text);\n";
            break;
        case 4: text += "INSERT INTO public.customers VALUES (" + id + ", E'e\\'" + id + "@example.com');\n"; break;
        case 5:
            text += "INSERT INTO public.customers VALUES (" + id + ", 'f" + id + "@example.com\n" +
                    "INSERT INTO public.customers VALUES (" + id + ", ''c" + id + "@example.com'');\n');\n";
            break;
        case 6: text += "-- " + same + "/* before */ INSERT INTO public.customersXYZ VALUES (" + id + ", 'x');\n"; break;
        case 7: text += "\\connect " + std::string(row % 20 == 7 ? "shop" : "postgres") + "\n"; break;
        case 8: text += "INSERT INTO public.customers VALUES (" + id + ", 'g" + id + "@example.com'); -- after\n"; break;
        default: text += "INSERT INTO public.customersXYZ VALUES (" + id + ", 'h" + id + "@example.com');\n"; break;
        }
    }
    text +=
        "CREATE TABLE public.people (id integer, email text, phone text);\n"
        "INSERT INTO public.people VALUES (11, 'late@example.com', '555-0100');\n"
        "INSERT INTO public.people (id, nickname) VALUES (12, 'Nick');\n"
        "\\connect other\n"
        "CREATE TABLE public.people (pid integer, mail text);\n"
        "INSERT INTO public.people VALUES (1, 'other@example.com');\n"
        "COPY public.people (pid, mail) FROM stdin;\n"
        "2\tcopied@example.com\n"
        "\\.\n";
    for (int row = 0; row < 3000; ++row) {
        text += "INSERT INTO public.people VALUES (" + std::to_string(row) + ", 'o" + std::to_string(row) +
                "@example.com');\n";
    }
    return text;
}

DumpInspectionResult inspectOnThreads(std::string_view input, std::size_t threads) {
    testing::ScratchDirectory dir;
    DumpInspectionResult result = PostgresStreamEngine::inspect(dir.write("dump.sql", input), threads);
    result.filePath.clear();
    result.scanDurationSeconds = 0;
    return result;
}

std::optional<std::string> inspectionError(std::string_view input, std::size_t threads) {
    try {
        inspectOnThreads(input, threads);
    } catch (const VeilbrookError& error) {
        return error.what();
    }
    return std::nullopt;
}

TEST(PostgresStreamEngineThreads, EveryThreadCountInspectsTheSameTables) {
    for (const std::string& dump : {generatedDump(), inspectionDump()}) {
        const DumpInspectionResult reference = inspectOnThreads(dump, 1);
        ASSERT_GE(reference.tables.size(), std::size_t{3});
        for (const std::size_t threads : threadCounts) {
            EXPECT_TRUE(inspectOnThreads(dump, threads) == reference) << threads << " threads";
        }
    }
}

// Statements read on the workers: those of a table without rules pass as they came (also the
// ones that cannot be read), those of a ruled table are rewritten by the names of the database
// and CREATE TABLE where they stand.
TEST(PostgresStreamEngineThreads, StatementsReadOnWorkersAreRewrittenAsOnOneThread) {
    std::vector<TableSchema> tables = rules();
    tables.push_back(testing::tableSchema(
        "other.public.people", {testing::makeRule({.name = "mail", .strategy = ScrubStrategy::deterministicEmail})}));
    // A statement read as another table's fails the scrub on threads: the worker finds no names.
    for (const std::string_view table : {"public.customers", "public.customers2", "shop.public.customers"}) {
        tables.push_back(testing::tableSchema(
            std::string(table), {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail})}));
    }
    const std::string dump = inspectionDump();
    const auto scrub = [&](std::size_t threads) {
        return testing::scrubDumpOnThreads(&PostgresStreamEngine::scrub, dump, tables, testScrubber(), threads);
    };
    const ThreadedRun reference = scrub(1);
    ASSERT_FALSE(reference.error) << *reference.error;
    EXPECT_NE(reference.output.find("$$dollar@example.com$$"), std::string::npos);
    EXPECT_EQ(reference.output.find("'o2999@example.com'"), std::string::npos);
    EXPECT_EQ(reference.output.find("'c0@example.com'"), std::string::npos);
    EXPECT_EQ(reference.output.find("'d0@example.com'"), std::string::npos);
    EXPECT_NE(reference.output.find("'h9@example.com'"), std::string::npos);
    for (const std::size_t threads : threadCounts) {
        const ThreadedRun run = scrub(threads);
        ASSERT_FALSE(run.error) << *run.error;
        EXPECT_TRUE(run.output == reference.output) << threads << " threads";
        EXPECT_EQ(run.metrics, reference.metrics) << threads << " threads";
        EXPECT_EQ(run.reports.back().rowsProcessed, reference.metrics.rowsProcessed) << threads << " threads";
    }
    // Without any rule every statement passes as it came, the unreadable ones too.
    tables.clear();
    for (const std::size_t threads : threadCounts) {
        const ThreadedRun run = scrub(threads);
        ASSERT_FALSE(run.error) << *run.error;
        EXPECT_TRUE(run.output == dump) << threads << " threads";
    }
}

TEST(PostgresStreamEngineThreads, InspectionFailuresAreThoseOfOneThread) {
    const std::string dump = inspectionDump();
    const std::size_t lastUsersRow = dump.rfind("\tAnn\\tO'Neil");
    const std::size_t lastOtherInsert = dump.rfind("INSERT INTO public.people VALUES (");
    const struct {
        std::string_view name;
        std::string input;
    } cases[] = {
        {"late row with a field too few, then a broken statement",
         dump.substr(0, lastUsersRow) + "\n" + dump.substr(dump.find('\n', lastUsersRow) + 1, 5000) +
             "INSERT INTO public.people VALUES (1, 'x'); trailing\n"},
        {"late statement that does not end where it should",
         dump.substr(0, lastOtherInsert) + "INSERT INTO public.people VALUES (1, 'x'); trailing\n"},
        {"cut inside a COPY block", dump.substr(0, lastUsersRow + 3)},
        {"cut inside a multi-line INSERT", dump.substr(0, dump.rfind("'a\nb'),") + 3)},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> reference = inspectionError(c.input, 1);
        ASSERT_TRUE(reference) << c.name;
        for (const std::size_t threads : threadCounts) {
            EXPECT_EQ(inspectionError(c.input, threads), reference)
                << c.name << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace veilbrook
