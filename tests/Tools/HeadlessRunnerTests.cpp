/*
 * Runs the built command-line program as a child process and judges it from outside, by exit
 * status, the two output streams and the files it leaves. Small dumps of the same three people are
 * the shared inputs, so expected counts can be worked out by hand; the demo dumps are checked
 * against counts taken by comparing input and output. A finished run prints one JSON document,
 * which the tests parse. The statuses expected are 0 for success, 1 for a failed run, 2 for a
 * command-line mistake and 3 for a finished scrub with leaks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Engines/DemoDumpGenerator.h"
#include "ScratchDirectory.h"
#include "Engines/SQLInsertParser.h"
#include "Engines/SqliteTestDatabase.h"
#include "Engines/TemporaryDirectoryOverride.h"
#include "HeadlessProcess.h"

namespace veilbrook {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessRun;
using testing::readBytes;
using testing::runHeadless;
using testing::ScratchDirectory;

// The preset's display name. Other tests pass the identifier devStaging instead, and the salt test
// shows that both spellings give the same output.
const std::string devStaging = "Dev Staging (FK-Safe)";

// MARK: small inputs, one per format

const std::string postgresDump =
    "--\n-- PostgreSQL database dump\n--\n\n"
    "CREATE TABLE public.users (id integer, email text, full_name text, status text);\n"
    "COPY public.users (id, email, full_name, status) FROM stdin;\n"
    "1\tann.smith@example.com\tAnn Smith\tactive\n"
    "2\tbob.jones@example.com\tBob Jones\t\\N\n"
    "3\tcy.twombly@example.com\tCy Twombly\tclosed\n"
    "\\.\n\n"
    "INSERT INTO public.orders (id, customer_email, status) VALUES (1, 'ann.smith@example.com', 'paid'), "
    "(2, 'bob.jones@example.com', 'open');\n";

// The INSERTs name no columns, so a value can be tied to email or full_name only by its position
// in the CREATE TABLE above. The rows are split over two statements, so the count of 3 has to add
// up across them.
const std::string mysqlDump =
    "-- MySQL dump 10.13  Distrib 8.0.36\n"
    "CREATE TABLE `customers` (\n  `id` int NOT NULL,\n  `email` varchar(255),\n  `full_name` varchar(255),\n"
    "  `status` varchar(16)\n) ENGINE=InnoDB;\n"
    "LOCK TABLES `customers` WRITE;\n"
    "INSERT INTO `customers` VALUES (1,'ann.smith@example.com','Ann Smith','active'),"
    "(2,'bob.jones@example.com','Bob Jones',NULL);\n"
    "INSERT INTO `customers` VALUES (3,'cy.twombly@example.com','Cy Twombly','closed');\n"
    "UNLOCK TABLES;\n";

// Bob's empty status is the CSV counterpart of NULL: the inspect test expects it back as null
// among the sample rows.
const std::string csvFile =
    "id,email,full_name,status\n"
    "1,ann.smith@example.com,Ann Smith,active\n"
    "2,bob.jones@example.com,Bob Jones,\n"
    "3,cy.twombly@example.com,Cy Twombly,closed\n";

// Turns the CSV text into TSV by swapping each comma, which is right only while no field contains
// a comma or a tab.
std::string tabbed(std::string text) {
    for (char& c : text) {
        if (c == ',') c = '\t';
    }
    return text;
}

// Puts the same three people as the CSV into a real database. The format test later queries the
// output by this table's and these columns' names, and the bad-input test cuts such a file short.
void writeSQLite(const fs::path& path) {
    testing::runScript(path,
                       "CREATE TABLE people (id INTEGER PRIMARY KEY, email TEXT, full_name TEXT, status TEXT);"
                       "INSERT INTO people VALUES (1, 'ann.smith@example.com', 'Ann Smith', 'active');"
                       "INSERT INTO people VALUES (2, 'bob.jones@example.com', 'Bob Jones', NULL);"
                       "INSERT INTO people VALUES (3, 'cy.twombly@example.com', 'Cy Twombly', 'closed');");
}

// Contents and modification time together, so that rewriting the input with identical bytes also
// counts as touching it.
struct Snapshot {
    std::string bytes;
    fs::file_time_type modified;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const fs::path& path) { return {readBytes(path), fs::last_write_time(path)}; }

// Parses without exceptions: bad JSON comes back as a discarded value and is reported together
// with both output streams. The failure is not fatal, so the caller carries on with whatever was
// parsed.
json parsedOutput(const HeadlessRun& run) {
    json parsed = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << run.out << run.err;
    return parsed;
}

// Comparing the whole set catches a missing key and an extra one alike, regardless of the order in
// the JSON.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

// The last line of standard error: where the runner puts its one error message.
std::string lastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    // The trailing line breaks are gone by now, so the last one left separates the final line from
    // what came before. "a\nb\n" gives "b", and a text of one line comes back whole.
    const std::size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// MARK: one file of each format

struct FormatCase {
    // Becomes the name of the test instance, where GoogleTest accepts only letters, digits and
    // underscores.
    std::string label;
    std::string fileName;
    // The identifier the audit must report; writeInput() also chooses by it which dump to write.
    std::string format;
    std::int64_t rows;
    // Replaced values: three people with an email and a name each make 6, and the PostgreSQL dump
    // reaches 8 with the emails of its two orders.
    std::int64_t cells;
};

// GoogleTest finds this function through the argument's namespace and prints the label in its
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.label; }

// Writes the dump that belongs to the current parameter. GoogleTest creates a new fixture object
// for each one, so two formats with the same file name, such as the two shop.sql dumps, never meet
// in one folder.
class HeadlessScrubEachFormat : public ::testing::TestWithParam<FormatCase> {
protected:
    fs::path writeInput() const {
        const FormatCase& c = GetParam();
        const fs::path path = scratch.file(c.fileName);
        // A database has to be built through the SQLite library, while the other formats are plain
        // text that can be written directly.
        if (c.format == "sqlite") {
            writeSQLite(path);
        } else if (c.format == "postgres_sql") {
            scratch.write(c.fileName, postgresDump);
        } else if (c.format == "mysql_sql") {
            scratch.write(c.fileName, mysqlDump);
        } else {
            // Both delimited formats share one text, which is why their expected rows and cells
            // are equal.
            scratch.write(c.fileName, c.format == "tsv" ? tabbed(csvFile) : csvFile);
        }
        return path;
    }

    ScratchDirectory scratch;
};

// Dev Staging fakes the email and name columns and keeps id and status. The PostgreSQL
// dump's orders INSERT counts its two rows (its email column is ruled) and two faked emails.
INSTANTIATE_TEST_SUITE_P(
    Formats, HeadlessScrubEachFormat,
    ::testing::Values(FormatCase{"PostgresCopyAndInsert", "shop.sql", "postgres_sql", 5, 8},
                      FormatCase{"MySQL", "shop.sql", "mysql_sql", 3, 6},
                      FormatCase{"SQLite", "shop.sqlite", "sqlite", 3, 6},
                      FormatCase{"CSV", "people.csv", "csv", 3, 6},
                      FormatCase{"TSV", "people.tsv", "tsv", 3, 6}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.label; });

// Scrubs the dump and checks the result from three sides: the figures in the audit, the unchanged
// input, and the output's own contents, which do not rely on what the audit claims.
TEST_P(HeadlessScrubEachFormat, ScrubsCompletelyWithoutLeaksOrTouchingTheInput) {
    const FormatCase& c = GetParam();
    const fs::path input = writeInput();
    // Has to be taken after the input is complete and before the run starts, or the later
    // comparison would say nothing about the run.
    const Snapshot before = snapshot(input);
    // The prefix keeps the extension but gives a different name, because the runner refuses an
    // output path that leads to its input.
    const fs::path output = scratch.file("clean-" + c.fileName);

    const HeadlessRun run = runHeadless({"scrub", input.string(), output.string(), "--preset", devStaging});
    // Without a successful run there is no audit to look at, so the test stops here instead of
    // adding a string of follow-up failures.
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const json audit = parsedOutput(run);
    EXPECT_EQ(audit["format"], c.format);
    EXPECT_EQ(audit["rowsProcessed"], c.rows);
    EXPECT_EQ(audit["cellsScrubbed"], c.cells);
    EXPECT_EQ(audit["residualLeaksFound"], 0);
    EXPECT_EQ(audit["residualLeakSamples"], json::array());
    EXPECT_EQ(audit["inputURL"], input.string());
    EXPECT_EQ(audit["outputURL"], output.string());
    ASSERT_TRUE(fs::is_regular_file(output));
    // The reported size must be that of the finished file on disk. The cast makes the unsigned
    // file size comparable with the JSON number as a signed value.
    EXPECT_EQ(audit["outputBytes"], static_cast<std::int64_t>(fs::file_size(output)));
    EXPECT_EQ(snapshot(input), before);

    // The faked values are gone from the output; the kept ones are still there.
    const std::string written = c.format == "sqlite"
                                    ? *testing::queryValue(output, "SELECT group_concat(email || full_name || "
                                                                   "coalesce(status, '')) FROM people")
                                    : readBytes(output);
    // One email and one name stand for the two faked columns, and "closed" for the kept status;
    // all three occur in each of the dumps. For SQLite the text comes from a query, where coalesce
    // keeps Bob's NULL status from turning his whole entry into NULL and dropping it.
    EXPECT_EQ(written.find("ann.smith@example.com"), std::string::npos);
    EXPECT_EQ(written.find("Cy Twombly"), std::string::npos);
    EXPECT_NE(written.find("closed"), std::string::npos);
}

// No preset is given, so this also shows that scrub succeeds without one. Adding or removing an
// audit field means changing the key set below as well.
TEST(HeadlessAudit, JsonHasEveryFieldOfTheSummaryAndNothingElse) {
    ScratchDirectory scratch;
    const fs::path input = scratch.write("people.csv", csvFile);
    const HeadlessRun run = runHeadless({"scrub", input.string(), scratch.file("out.csv").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const json audit = parsedOutput(run);
    EXPECT_EQ(keysOf(audit), (std::set<std::string>{"inputURL", "outputURL", "format", "inputBytes", "outputBytes",
                                                    "rowsProcessed", "cellsScrubbed", "durationSeconds",
                                                    "throughputMBPerSec", "peakMemoryMB", "residualLeaksFound",
                                                    "residualLeakSamples", "completedAt"}));
    EXPECT_EQ(audit["inputBytes"], static_cast<std::int64_t>(csvFile.size()));
    EXPECT_GT(audit["peakMemoryMB"].get<double>(), 0.0);
    // regex_match has to cover the whole string, so a fraction of a second or a numeric time zone
    // offset would fail; the time ends in Z.
    EXPECT_TRUE(std::regex_match(audit["completedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
}

// Status 3 is not a failed run: the output file is in place and the audit is on standard output,
// with the leak message on standard error besides.
TEST(HeadlessAudit, LeaksFoundInTheOutputGiveExitStatusThreeWithTheAuditPrinted) {
    // The recipe leaves `contact` as it is, and it repeats the faked emails.
    ScratchDirectory scratch;
    const fs::path input = scratch.write("leaky.csv",
                                         "id,email,contact\n"
                                         "1,ann.smith@example.com,ann.smith@example.com\n"
                                         "2,bob.jones@example.com,bob.jones@example.com\n");
    // The entry switches off contact alone. The email column has no entry here and still follows
    // the preset, so its original addresses survive only through contact.
    const fs::path recipe = scratch.write("rules.veilbrook.json", R"({
  "createdAt" : "2025-03-01T12:00:00Z", "format" : "csv", "version" : 1,
  "tables" : [ { "tableName" : "leaky", "columns" : [
    { "columnName" : "contact", "isEnabled" : false, "jsonPaths" : [ ], "preserveNull" : true, "strategy" : "keepAsIs" } ] } ]
})");
    const fs::path output = scratch.file("out.csv");
    const HeadlessRun run =
        runHeadless({"scrub", input.string(), output.string(), "--preset", "devStaging", "--recipe", recipe.string()});
    EXPECT_EQ(run.exitStatus, 3) << run.err;
    const json audit = parsedOutput(run);
    // Each of the two rows repeats one address, and the addresses differ, so the scan reports two
    // values and lists both.
    EXPECT_EQ(audit["residualLeaksFound"], 2);
    EXPECT_EQ(audit["residualLeakSamples"], (json{"ann.smith@example.com", "bob.jones@example.com"}));
    // Only the last line is compared, which leaves room for other messages before it.
    EXPECT_EQ(lastLine(run.err), "veilbrook-headless: the residual-leak scan found 2 original value(s) in the output");
    EXPECT_TRUE(fs::is_regular_file(output)) << "the audit names a file that exists";
}

// Inspecting is read-only and needs no output path. A successful inspection leaves standard error
// empty, so the JSON is all a caller gets.
TEST(HeadlessInspect, JsonUsesFieldNamesAndStringKeys) {
    ScratchDirectory scratch;
    const fs::path input = scratch.write("people.csv", csvFile);
    const HeadlessRun run = runHeadless({"inspect", input.string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const json inspection = parsedOutput(run);
    EXPECT_EQ(keysOf(inspection), (std::set<std::string>{"fileURL", "format", "fileSizeBytes", "tables", "csvDelimiter",
                                                         "csvHasBOM", "scanDurationSeconds"}));
    EXPECT_EQ(inspection["fileURL"], input.string());
    EXPECT_EQ(inspection["format"], "csv");
    EXPECT_EQ(inspection["csvDelimiter"], ",");
    EXPECT_EQ(inspection["csvHasBOM"], false);
    ASSERT_EQ(inspection["tables"].size(), 1u);
    const json& table = inspection["tables"][0];
    EXPECT_EQ(keysOf(table),
              (std::set<std::string>{"name", "columns", "sampleRows", "estimatedRowCount", "sourceKind"}));
    EXPECT_EQ(table["sourceKind"], "csv");
    EXPECT_EQ(table["estimatedRowCount"], 3);
    // Index 1 is Bob's row. Cells come as strings, the numeric id included, and his empty status
    // is JSON null and not an empty string.
    EXPECT_EQ(table["sampleRows"][1], (json{"2", "bob.jones@example.com", "Bob Jones", nullptr}));
    const json& email = table["columns"][1];
    // A column rule in memory also has a declared type and a not-null flag; neither is among the
    // keys expected for a CSV column.
    EXPECT_EQ(keysOf(email), (std::set<std::string>{"columnName", "detectedCategory", "confidence", "strategy",
                                                    "jsonPaths", "preserveNull", "isEnabled", "sampleValues"}));
    EXPECT_EQ(email["columnName"], "email");
    EXPECT_EQ(email["detectedCategory"], "email");
    // The strategy is already filled in although no preset was named: it comes with the detection
    // of the email category.
    EXPECT_EQ(email["strategy"], "deterministicEmail");
}

// MARK: the two demo dumps

// Cells that differ between input and output, counted independently of the engines: COPY
// rows field by field, INSERT statements value by value.
std::int64_t differingPostgresCells(const std::string& input, const std::string& output) {
    std::istringstream in(input);
    std::istringstream out(output);
    std::string a;
    std::string b;
    std::int64_t differing = 0;
    bool inCopy = false;
    // Reads both files in step, one line from each, so the count is meaningful only if the scrub
    // keeps the number and order of lines.
    while (std::getline(in, a) && std::getline(out, b)) {
        if (inCopy) {
            // The terminator ends the COPY data. It is no row, and leaving the state here lets a
            // following INSERT be recognized.
            if (a == "\\.") {
                inCopy = false;
                continue;
            }
            // COPY text writes a tab inside a value as an escape, so splitting at plain tabs finds
            // the field borders. Fields are compared in escaped form, and a \N on both sides
            // counts as equal. Each comparison adds 1 for a difference and 0 otherwise.
            std::istringstream fa(a);
            std::istringstream fb(b);
            std::string x;
            std::string y;
            while (std::getline(fa, x, '\t') && std::getline(fb, y, '\t')) differing += x != y;
        } else if (a.starts_with("COPY ")) {
            // The COPY line itself holds only table and column names; the rows begin with the next
            // line.
            inCopy = true;
        } else if (a.starts_with("INSERT ")) {
            // A parse holds views into its line, so both lines must outlive it.
            const std::string lineA = a + "\n";
            const std::string lineB = b + "\n";
            const auto pa = SQLInsertParser::parseInsertLine(lineA, SQLInsertParser::Dialect::postgres);
            const auto pb = SQLInsertParser::parseInsertLine(lineB, SQLInsertParser::Dialect::postgres);
            EXPECT_TRUE(pa && pb) << a;
            // The expectation above records the failure without stopping, so this guard keeps the
            // code below from dereferencing an empty result.
            if (!pa || !pb) continue;
            EXPECT_EQ(pa->values.size(), pb->values.size());
            // A difference in the number of values has just been reported. Checking both sizes
            // keeps the loop inside the shorter list even then.
            for (std::size_t i = 0; i < pa->values.size() && i < pb->values.size(); ++i) {
                differing += pa->values[i].unquotedString() != pb->values[i].unquotedString();
            }
        }
    }
    return differing;
}

// Takes the tables from the input's schema and compares each with its namesake in the output, cell
// by cell, without using the scrub engine. Rows are paired by position.
std::int64_t differingSQLiteCells(const fs::path& input, const fs::path& output) {
    std::int64_t differing = 0;
    // Tables whose names begin with sqlite are skipped, which leaves out SQLite's internal ones
    // such as sqlite_sequence.
    for (const auto& row : testing::query(input, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                                 "LIKE 'sqlite%'")) {
        // SQLite promises no row order without ORDER BY, and a different order in the two files
        // would make untouched cells look changed. The quotes allow for table names that are not
        // plain identifiers.
        const std::string sql = "SELECT * FROM \"" + *row[0] + "\" ORDER BY rowid";
        const auto before = testing::query(input, sql);
        const auto after = testing::query(output, sql);
        EXPECT_EQ(before.size(), after.size());
        for (std::size_t r = 0; r < before.size() && r < after.size(); ++r) {
            for (std::size_t c = 0; c < before[r].size(); ++c) differing += before[r][c] != after[r][c];
        }
    }
    return differing;
}

class HeadlessDemo : public ::testing::Test {
protected:
    // Runs the scrub and makes the checks both demos share, among them that the input stays as it
    // was. The audit goes back to the caller for the figures that depend on the demo.
    json scrubbed(const fs::path& input, const fs::path& output) {
        const Snapshot before = snapshot(input);
        const HeadlessRun run = runHeadless({"scrub", input.string(), output.string(), "--preset", "devStaging"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(snapshot(input), before);
        EXPECT_TRUE(fs::is_regular_file(output));
        return parsedOutput(run);
    }

    ScratchDirectory scratch;
    // Must be declared after scratch, from which its path comes. Members are destroyed in reverse
    // order, so the override ends before the folder is removed.
    testing::TemporaryDirectoryOverride temporaryDirectory{scratch.file("tmp")};
};

TEST_F(HeadlessDemo, PostgresEcommerceScrubsCleanly) {
    const fs::path input = DemoDumpGenerator::generate(DemoDumpGenerator::DemoKind::postgresEcommerce);
    const fs::path output = scratch.file("ecommerce-clean.sql");
    const json audit = scrubbed(input, output);
    EXPECT_EQ(audit["format"], "postgres_sql");
    EXPECT_EQ(audit["residualLeaksFound"], 0) << audit["residualLeakSamples"];

    // A second run, with inspect, supplies the expected row count: the estimates of all tables
    // together must equal the rows the scrub says it processed.
    const json inspection = parsedOutput(runHeadless({"inspect", input.string()}));
    std::int64_t rows = 0;
    for (const json& table : inspection["tables"]) rows += table["estimatedRowCount"].get<std::int64_t>();
    EXPECT_EQ(audit["rowsProcessed"], rows);  // every demo table has a ruled column
    // The audit's figure must equal the number of cells that really differ, so a cell counted as
    // scrubbed but left as it was would show up here.
    EXPECT_EQ(audit["cellsScrubbed"], differingPostgresCells(readBytes(input), readBytes(output)));
    // Two counts of zero would satisfy the comparison above; this rules that out.
    EXPECT_GT(audit["cellsScrubbed"].get<std::int64_t>(), 0);
}

TEST_F(HeadlessDemo, SQLiteSaaSScrubsCleanly) {
    const fs::path input = DemoDumpGenerator::generate(DemoDumpGenerator::DemoKind::sqliteSaaS);
    const fs::path output = scratch.file("saas-clean.sqlite");
    const json audit = scrubbed(input, output);
    EXPECT_EQ(audit["format"], "sqlite");
    EXPECT_EQ(audit["residualLeaksFound"], 0) << audit["residualLeakSamples"];
    // As with the PostgreSQL demo, the audit is held against an independent count, here taken by
    // querying both databases.
    EXPECT_EQ(audit["cellsScrubbed"], differingSQLiteCells(input, output));
    EXPECT_GT(audit["cellsScrubbed"].get<std::int64_t>(), 0);
    EXPECT_GT(audit["rowsProcessed"].get<std::int64_t>(), 0);
}

// MARK: presets, recipes and the salt

class HeadlessRules : public ::testing::Test {
protected:
    // Puts the command, input and output first and then the extra options in the order given,
    // which lets tests vary that order. A nonzero status is recorded as a failure, but the run is
    // still returned.
    HeadlessRun scrub(const std::string& outName, std::vector<std::string> extra,
                      const testing::HeadlessOptions& options = {}) {
        std::vector<std::string> arguments{"scrub", input.string(), scratch.file(outName).string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        HeadlessRun run = runHeadless(arguments, options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return run;
    }
    std::string output(const std::string& name) const { return readBytes(scratch.file(name)); }

    // Has to stay ahead of input and saltFile: members are initialized in the order they are
    // declared, and those two write into this folder.
    ScratchDirectory scratch;
    fs::path input = scratch.write("people.csv", csvFile);
    fs::path saltFile = scratch.write("salt.txt", "correct horse battery staple\n");
};

TEST_F(HeadlessRules, SaltFromFileOrStandardInputGivesTheSameFakesAndIsNeverPrinted) {
    const HeadlessRun fromFile = scrub("a.csv", {"--preset", "devStaging", "--salt-file", saltFile.string()});
    // The same salt as before, but with the options swapped and the preset under its display name;
    // neither may change the fakes.
    const HeadlessRun again = scrub("b.csv", {"--salt-file", saltFile.string(), "--preset", devStaging});
    // CR LF counts as a single line break, so this text gives the same salt as the file that ends
    // in LF alone.
    const fs::path crlf = scratch.write("salt-crlf.txt", "correct horse battery staple\r\n");
    const HeadlessRun fromStdin = scrub("c.csv", {"--preset", "devStaging", "--salt-file", "-"}, {.standardInput = crlf});
    EXPECT_EQ(output("a.csv"), output("b.csv"));
    EXPECT_EQ(output("a.csv"), output("c.csv"));
    // Equal outputs would also come from runs that changed nothing, so the result is compared with
    // the input too.
    EXPECT_NE(output("a.csv"), csvFile);
    for (const HeadlessRun* run : {&fromFile, &again, &fromStdin}) {
        EXPECT_EQ(run->out.find("correct horse"), std::string::npos);
        EXPECT_EQ(run->err.find("correct horse"), std::string::npos);
    }
    // Only one trailing line break is part of the file's framing.
    const fs::path twoBreaks = scratch.write("salt-2.txt", "correct horse battery staple\n\n");
    // One break is taken off and the other stays part of the salt, so the fakes have to come out
    // differently.
    scrub("d.csv", {"--preset", "devStaging", "--salt-file", twoBreaks.string()});
    EXPECT_NE(output("d.csv"), output("a.csv"));
}

TEST_F(HeadlessRules, EveryThreadCountWritesTheSameOutput) {
    // The baseline, without --threads. The salt must be fixed, because runs without one differ
    // from each other whatever the thread count.
    scrub("default.csv", {"--preset", "devStaging", "--salt-file", saltFile.string()});
    // 1 and 256 are the ends of the range the runner accepts, and 256 is far more than the three
    // data rows could keep busy.
    for (const std::string threads : {"1", "3", "256"}) {
        scrub(threads + ".csv", {"--threads", threads, "--preset", "devStaging", "--salt-file", saltFile.string()});
        EXPECT_EQ(output(threads + ".csv"), output("default.csv")) << threads << " threads";
    }
    EXPECT_NE(output("default.csv"), csvFile);
}

TEST_F(HeadlessRules, WithoutASaltEachRunDrawsAFreshOneAndKeepsItSecret) {
    const HeadlessRun first = scrub("a.csv", {"--preset", "devStaging"});
    scrub("b.csv", {"--preset", "devStaging"});
    // Same input, preset and program: the salt drawn for each run is what sets the two outputs
    // apart.
    EXPECT_NE(output("a.csv"), output("b.csv"));
    // The test cannot know which salt was drawn, so it looks for the shape instead: a run of 64
    // lowercase hexadecimal digits in either stream.
    const std::regex saltShape("[0-9a-f]{64}");
    EXPECT_FALSE(std::regex_search(first.out, saltShape));
    EXPECT_FALSE(std::regex_search(first.err, saltShape));
}

TEST_F(HeadlessRules, RecipeAppliesAfterThePresetAndCarriesItsSalt) {
    // The table name is the input's file name without its extension. The format field says
    // postgres_sql although the input is CSV, and the run still has to succeed, so a recipe is not
    // tied to the format it records.
    const fs::path recipe = scratch.write("rules.veilbrook.json", R"({
  "createdAt" : "2025-03-01T12:00:00Z",
  "format" : "postgres_sql",
  "salt" : "correct horse battery staple",
  "tables" : [ { "columns" : [ { "columnName" : "email", "isEnabled" : false, "jsonPaths" : [ ],
                                 "preserveNull" : true, "strategy" : "keepAsIs" } ],
                 "tableName" : "people" } ],
  "version" : 1
})");
    // The recipe stands before the preset on the command line and still decides about the email
    // column, so the order of the options does not matter.
    const HeadlessRun run = scrub("recipe.csv", {"--recipe", recipe.string(), "--preset", "devStaging"});
    EXPECT_EQ(parsedOutput(run)["cellsScrubbed"], 3);  // names only: the recipe kept the emails
    EXPECT_NE(output("recipe.csv").find("ann.smith@example.com"), std::string::npos);
    EXPECT_EQ(output("recipe.csv").find("Ann Smith"), std::string::npos);

    // The recipe's salt is the one a salt file with the same text gives.
    scrub("salted.csv", {"--preset", "devStaging", "--salt-file", saltFile.string(), "--recipe", recipe.string()});
    // The first run had no salt file, so equal names in both outputs show that the recipe's salt
    // was used; a random one would have given others.
    EXPECT_EQ(output("recipe.csv"), output("salted.csv"));
}

// MARK: what must fail

TEST(HeadlessFailures, EachBadInputGivesOneMessageAndNoOutput) {
    ScratchDirectory scratch;
    const fs::path good = scratch.write("people.csv", csvFile);
    scratch.write("empty.sql", "");
    // The length is passed because the data contains zero bytes, and a string built from the plain
    // literal would end at the first of them.
    scratch.write("binary.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20));
    // A folder with a dump's extension shows that the name alone does not make an input
    // acceptable.
    fs::create_directories(scratch.file("folder.sql"));
    writeSQLite(scratch.file("whole.sqlite"));
    {
        // A database cut short: the header promises pages the file no longer has.
        const std::string bytes = readBytes(scratch.file("whole.sqlite"));
        // The cut keeps the header at the start of the file, so it is still taken for a database
        // and fails inside SQLite, and not as unknown binary data like binary.bin.
        scratch.write("truncated.sqlite", bytes.substr(0, bytes.size() / 2 + 100));
    }
    scratch.write("not-a-folder", "plain file");

    struct Case {
        std::string label;
        // Input and output are names inside the scratch folder and are joined to it in the loop;
        // missing.sql is the one input that is not created.
        std::string input;
        std::string output;
        // Searched for within standard error, so a case can give just the fixed part of a message
        // and leave out paths or engine details.
        std::string message;
    };
    const std::string unreadable = "veilbrook-headless: Could not read dump file: ";
    const std::vector<Case> cases{
        {"missing file", "missing.sql", "out.sql", unreadable + "File does not exist or is not readable."},
        {"directory", "folder.sql", "out.sql", unreadable + "File does not exist or is not readable."},
        {"empty file", "empty.sql", "out.sql", unreadable + "File is empty."},
        {"binary file", "binary.bin", "out.csv",
         unreadable + "File holds binary data and is neither a text dump nor a SQLite database."},
        {"truncated database", "truncated.sqlite", "out.sqlite", "veilbrook-headless: SQLite engine error:"},
        {"missing output folder", "people.csv", "no-such-folder/out.csv", "cannot create file for writing"},
        {"output folder is a file", "people.csv", "not-a-folder/out.csv", "cannot create file for writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path output = scratch.file(c.output);
        const HeadlessRun run = runHeadless({"scrub", scratch.file(c.input).string(), output.string()});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        // One line break means the whole of standard error is a single line, with no further
        // output around the message.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // In the last case the path runs through a plain file. exists() reports such a path as not
        // found and does not throw.
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST(HeadlessFailures, UnwritableOutputFolderIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    ScratchDirectory scratch;
    const fs::path input = scratch.write("people.csv", csvFile);
    fs::create_directories(scratch.file("locked"));
    // Read and execute permission still let the folder be listed and entered; without write
    // permission no file can be created in it.
    fs::permissions(scratch.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const HeadlessRun run = runHeadless({"scrub", input.string(), scratch.file("locked/out.csv").string()});
    // Restored before the checks, so that the path below can be examined and a file left inside
    // could still be removed with the scratch folder.
    fs::permissions(scratch.file("locked"), fs::perms::owner_all);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(scratch.file("locked/out.csv")));
}

// Names the input in four ways: the same text, with a dot step, by a detour through sub, and
// through a symbolic link. Comparing path strings would catch only the first.
TEST(HeadlessFailures, OutputNamingTheInputIsRefusedAndTheInputUntouched) {
    ScratchDirectory scratch;
    const fs::path input = scratch.write("people.csv", csvFile);
    // The detour sub/.. resolves on disk only if sub exists.
    fs::create_directories(scratch.file("sub"));
    fs::create_symlink(input, scratch.file("alias.csv"));
    const Snapshot before = snapshot(input);
    for (const fs::path& output : {input, input.parent_path() / "." / "people.csv",
                                   input.parent_path() / "sub" / ".." / "people.csv", scratch.file("alias.csv")}) {
        SCOPED_TRACE(output.string());
        const HeadlessRun run = runHeadless({"scrub", input.string(), output.string(), "--preset", "devStaging"});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "veilbrook-headless: Output path must be different from the original input file. Veilbrook never "
                  "mutates source dumps.\n");
        // Checked after each spelling, so a change shows up under the one that caused it. The
        // modification time is part of it, so even opening the input with truncation and writing
        // it back would be noticed.
        EXPECT_EQ(snapshot(input), before);
    }
}

// SQLite keeps committed rows in the side file until they are moved into the database. Writing an
// output over that file would lose rows of the input even though the main file stays untouched.
TEST(HeadlessFailures, JournalFilesOfADatabaseInputAreRefusedAndKeepItsRows) {
    ScratchDirectory scratch;
    const fs::path input = scratch.file("app.sqlite");
    // A writer that ends without closing its connection leaves its last commits in the WAL.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child leaves through _exit(), so no destructor runs: the connection is not closed, which
    // would otherwise fold the WAL into the database, and the child does not remove the scratch
    // folder the parent still needs.
    if (writer == 0) {
        sqlite::OpenResult db = sqlite::open(input, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // exec() returns a value only on an error, hence the negation. The first 100 rows go into
        // the WAL and the checkpoint moves them to the main file and empties it. Rows 101 to 150
        // come afterwards and stay in the WAL.
        const bool written =
            db.ok() && !sqlite::exec(db.db.get(), "PRAGMA journal_mode=WAL; CREATE TABLE people (id INTEGER, email TEXT);"
                                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                                               " INSERT INTO people SELECT i, 'p' || i || '@example.com' FROM n;"
                                               "PRAGMA wal_checkpoint(TRUNCATE);"
                                               "WITH RECURSIVE n(i) AS (SELECT 101 UNION ALL SELECT i + 1 FROM n WHERE i < 150)"
                                               " INSERT INTO people SELECT i, 'p' || i || '@example.com' FROM n;")
                            .has_value();
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    // The files may be examined only once the child has ended, and its status tells whether the
    // whole script went through.
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const fs::path wal = input.string() + "-wal";
    // An empty WAL would mean that nothing is at stake, and the test would pass without showing
    // anything.
    ASSERT_GT(fs::file_size(wal), 0u);
    const std::string walBytes = readBytes(wal);
    // 150 is the 100 rows in the main file plus the 50 in the WAL, so SQLite does read the two
    // together.
    ASSERT_EQ(testing::queryValue(input, "SELECT count(*) FROM people"), "150");

    // The WAL has contents at this point, while in WAL mode there is no -journal file on disk. The
    // refusal must therefore go by the name and not by whether something would be overwritten.
    for (const std::string suffix : {"-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(suffix);
        const HeadlessRun run = runHeadless({"scrub", input.string(), input.string() + suffix, "--preset", "devStaging"});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(lastLine(run.err),
                  "veilbrook-headless: Output path must be different from the original input file. Veilbrook never "
                  "mutates source dumps.");
    }
    EXPECT_EQ(readBytes(wal), walBytes);
    EXPECT_EQ(testing::queryValue(input, "SELECT count(*) FROM people"), "150");
    // The refused run must not have created the file either: SQLite would look at a journal of
    // that name when it next opens the database.
    EXPECT_FALSE(fs::exists(input.string() + "-journal"));
}

TEST(HeadlessFailures, WriteFailingPartWayLeavesNoOutput) {
    ScratchDirectory scratch;
    std::string rows = "id,email,full_name\n";
    // Grows by size and not by a number of rows: the loop ends with the first row that reaches 2
    // MiB, four times the output limit set below, so the limit is hit while rows are still to
    // come.
    for (int i = 0; rows.size() < 2 * 1024 * 1024; ++i) {
        rows += std::to_string(i) + ",person" + std::to_string(i) + "@example.com,Person Number" + std::to_string(i) + "\n";
    }
    const fs::path input = scratch.write("big.csv", rows);
    const fs::path output = scratch.file("out.csv");
    // The output may grow to 512 KiB; the next flush then fails with "File too large".
    const HeadlessRun run = runHeadless({"scrub", input.string(), output.string(), "--preset", "devStaging"},
                                        {.fileSizeLimit = 512 * 1024});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    // This is the system's text for EFBIG. The child ignores SIGXFSZ; with the default action the
    // signal would have ended it, and the exit status would be -1 with no message.
    EXPECT_NE(lastLine(run.err).find("File too large"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(output));
    // The input lies above the size limit as well, but the limit concerns writing only, so it is
    // still there in full.
    EXPECT_EQ(readBytes(input), rows);
}

TEST(HeadlessFailures, CommandLineMistakesAreUsageErrors) {
    ScratchDirectory scratch;
    const std::string input = scratch.write("people.csv", csvFile).string();
    const std::string output = scratch.file("out.csv").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // 0 and 257 lie just outside the allowed range, and the twenty-digit number does not fit into
    // 64 bits, so overflow must not wrap round to something acceptable. "+4" is refused although
    // many number parsers would take it as 4.
    for (const Case& c : std::vector<Case>{
             {{}, "no command given"},
             {{"convert", input}, "unknown command"},
             {{"scrub", input}, "scrub needs exactly one FILE and one OUT"},
             {{"inspect", input, output}, "inspect needs exactly one FILE"},
             {{"scrub", input, output, "--preset", "Paranoid"}, "unknown preset \"Paranoid\""},
             {{"scrub", input, output, "--salt", "hunter2"}, "not accepted on the command line"},
             {{"scrub", input, output, "--recipe"}, "--recipe needs a value"},
             {{"scrub", input, output, "--threads", "0"}, "--threads needs a whole number from 1 to 256"},
             {{"scrub", input, output, "--threads", "257"}, "--threads needs a whole number from 1 to 256"},
             {{"scrub", input, output, "--threads", "99999999999999999999"}, "--threads needs a whole number"},
             {{"scrub", input, output, "--threads", "four"}, "--threads needs a whole number"},
             {{"scrub", input, output, "--threads", "-3"}, "--threads needs a whole number"},
             {{"scrub", input, output, "--threads", "+4"}, "--threads needs a whole number"},
             {{"scrub", input, output, "--threads"}, "--threads needs a value"},
             {{"inspect", input, "--threads", "4"}, "inspect takes no option \"--threads\""},
         }) {
        const HeadlessRun run = runHeadless(c.arguments);
        EXPECT_EQ(run.exitStatus, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The salt given as an argument must not be repeated in the message that refuses it. The
        // other cases do not contain the word and pass trivially.
        EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST(HeadlessFailures, EmptyOrBlankSaltIsRefusedBeforeAnythingIsWritten) {
    ScratchDirectory scratch;
    const std::string input = scratch.write("people.csv", csvFile).string();
    const std::string output = scratch.file("out.csv").string();
    // The text goes into the JSON as it is, so callers write JSON escapes: "\\t" in the source
    // reaches the recipe as \t and is read as a tab. Each call overwrites the same file, so a
    // recipe must be used before the next one is made.
    const auto recipeWithSalt = [&](const std::string& salt) {
        return scratch
            .write("salted.veilbrook.json", R"({"createdAt":"2025-03-01T12:00:00Z","format":"csv","version":1,)"
                                            R"("tables":[],"salt":")" + salt + R"("})")
            .string();
    };
    struct Case {
        std::string label;
        std::vector<std::string> options;
        // No value leaves standard input at /dev/null, while an empty string feeds an empty file;
        // the cases that pass "-" need the second.
        std::optional<std::string> standardInput;
        std::string message;
    };
    const std::string blank = " is empty or blank; with a blank salt anyone could recompute the fakes";
    // The salt files are written while this table is built, so they are all in place before the
    // first run. The white space case includes a no-break space, so blank covers more than ASCII
    // spaces and tabs.
    const std::vector<Case> cases{
        {"empty file", {"--salt-file", scratch.write("empty.txt", "").string()}, std::nullopt,
         "the salt file \"" + scratch.file("empty.txt").string() + "\"" + blank},
        {"line break only", {"--salt-file", scratch.write("newline.txt", "\n").string()}, std::nullopt,
         "the salt file \"" + scratch.file("newline.txt").string() + "\"" + blank},
        {"white space", {"--salt-file", scratch.write("spaces.txt", " \t \u00a0\r\n").string()}, std::nullopt,
         "the salt file \"" + scratch.file("spaces.txt").string() + "\"" + blank},
        {"empty standard input", {"--salt-file", "-"}, "", "the salt read from standard input" + blank},
        {"blank standard input", {"--salt-file", "-"}, "   \n", "the salt read from standard input" + blank},
        {"blank recipe salt", {"--recipe", recipeWithSalt("  \\t ")}, std::nullopt, "the recipe's salt" + blank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments{"scrub", input, output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        testing::HeadlessOptions options;
        // The name is reused from case to case, which works because runHeadless() waits for the
        // child to end before the next case overwrites the file.
        if (c.standardInput) options.standardInput = scratch.write("stdin.txt", *c.standardInput);
        const HeadlessRun run = runHeadless(arguments, options);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        // Compared as a whole, so the reason is the only thing printed, without a second message
        // or a usage text.
        EXPECT_EQ(run.err, "veilbrook-headless: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(output));
    }
    // A recipe whose salt is empty carries none, as in the workbench: a fresh random salt is used.
    const HeadlessRun run = runHeadless({"scrub", input, output, "--recipe", recipeWithSalt("")});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // A salt with a blank around it is a salt; only the one line break is framing.
    const fs::path padded = scratch.write("padded.txt", " s \n");
    // The output already exists from the run before, and that is no error. Only an output that
    // leads to the input is refused.
    EXPECT_EQ(runHeadless({"scrub", input, output, "--salt-file", padded.string()}).exitStatus, 0);
}

TEST(HeadlessFailures, BadRecipeOrSaltFileFailsBeforeAnythingIsWritten) {
    ScratchDirectory scratch;
    const std::string input = scratch.write("people.csv", csvFile).string();
    const std::string output = scratch.file("out.csv").string();
    const std::string recipe = scratch.write("bad.veilbrook.json", "{ not json").string();
    HeadlessRun run = runHeadless({"scrub", input, output, "--recipe", recipe});
    EXPECT_EQ(run.exitStatus, 1);
    // Only the beginning is fixed; what follows the colon is left open.
    EXPECT_NE(run.err.find("veilbrook-headless: Invalid .veilbrook.json recipe: "), std::string::npos) << run.err;
    // The file is named but was never created, so reading the salt fails while input and output
    // are both fine.
    run = runHeadless({"scrub", input, output, "--salt-file", scratch.file("missing-salt").string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("cannot read salt file"), std::string::npos) << run.err;
    // One check at the end covers both runs, since a file left by either would still be there.
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace veilbrook
