/*
 * Runs the CSV engine on small and generated files and compares output, figures, progress reports
 * and errors with exact expectations. Many tests go through runScrub, which builds a job from a
 * table made by tableWith and one shared scrubber, and tells the engine the delimiter and
 * byte-order mark instead of having them detected. The inspection tests cover what the engine
 * infers from a file beforehand, and the round-trip test feeds that result into a scrub. The
 * thread tests take a one-thread run, or record ends noted while generating the input, as the
 * reference for other thread counts.
 */
#include "Engines/CSVStreamEngine.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "Engines/ParallelBatchPipeline.h"
#include "Models/VeilbrookError.h"
#include "Platform/FileDescriptor.h"
#include "ColumnRules.h"
#include "EngineTestSupport.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

using testing::ScrubRun;

// The name given here is visible in results: progress reports carry "people" as their current
// table, and the errors for unscrubbable values name it, so changing it breaks those expectations.
TableSchema tableWith(std::vector<ColumnRule> columns) {
    TableSchema table = testing::tableSchema("people", std::move(columns));
    table.sourceKind = TableSourceKind::csv;
    return table;
}

// Built on first use and shared by the tests, worker threads included. With one fixed salt, a test
// can ask this scrubber for a fake and expect the engine to have written the same text, so no fake
// has to be spelled out here.
const DeterministicScrubber& testScrubber() {
    static const DeterministicScrubber scrubber("csv-engine-test-salt");
    return scrubber;
}

// Writes the input into the scratch directory, scrubs it and returns output, metrics and collected
// reports. The delimiter and hasBOM go to the engine as given and are not derived from the input,
// so a caller whose input starts with a mark has to pass true itself. An exception from the engine
// passes through to the caller.
ScrubRun runScrub(const testing::ScratchDirectory& dir, std::string_view input, const TableSchema& table,
                  char delimiter = ',', bool hasBOM = false, std::stop_token stop = {},
                  std::size_t threads = ParallelBatchPipeline::defaultThreadCount()) {
    return testing::scrubFixture(dir, "input.csv", input, "output.csv",
                                 [&](const auto& in, const auto& out, const ScrubProgressCallback& onProgress) {
                                     return CSVStreamEngine::scrub({.inputPath = in,
                                                                    .outputPath = out,
                                                                    .tables = {table},
                                                                    .scrubber = testScrubber(),
                                                                    .onProgress = onProgress,
                                                                    .stopToken = stop,
                                                                    .threads = threads},
                                                                   delimiter, hasBOM);
                                 });
}

// The thread counts every multi-threaded behaviour is checked at: the one-thread reference, the
// smallest pipeline, and more workers than batches in flight.
constexpr std::array<std::size_t, 3> threadCounts{1, 2, 16};

// Some megabytes of records, so that a run cuts many batches: a byte-order mark, CR LF and LF
// line ends, quoted fields with line breaks and doubled quotes, quotes inside unquoted fields,
// blank lines, empty fields, and one quoted field larger than a batch.
std::string generatedInput(int rows, std::vector<std::int64_t>* recordEnds = nullptr) {
    // The body is a pure function of the row number, so two calls with the same count give the
    // same bytes. Row 0, for example, has a quoted name with a comma, a three-line quoted note, an
    // empty city and a bare LF, and a blank CR LF line follows it.
    std::string input = "\xEF\xBB\xBFid,email,name,note,city\r\n";
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        input += n + ",user" + n + "@example.com,";
        if (i % 7 == 0) {
            input += "\"Doe, Jane " + n + "\",";
        } else {
            // A quote inside an unquoted field is an ordinary character.
            input += i % 13 == 0 ? "Jane 5\" Doe " + n + "," : "Jane Doe " + n + ",";
        }
        if (i % 5 == 0) {
            input += "\"first line\r\nsecond \"\"quoted\"\" line\n" + n + "\",";
        } else if (i == rows / 2) {
            input += "\"" + std::string(1536 * 1024, 'x') + "\nhuge\",";
        } else {
            input += "plain note " + n + ",";
        }
        input += i % 11 == 0 ? "" : "Springfield";
        input += i % 3 == 0 ? "\n" : "\r\n";
        // The offset just past the record's own line end, counted from the start of the file with
        // mark and header included. It is taken before the blank line below is added, because a
        // progress report names the byte where its record ends. Entry k belongs to data record k +
        // 1.
        if (recordEnds != nullptr) recordEnds->push_back(static_cast<std::int64_t>(input.size()));
        if (i % 97 == 0) input += "\r\n";
    }
    return input;
}

// MARK: Delimiter and byte-order mark

struct DetectionCase {
    // Also becomes the test's name through the lambda at the end of the instantiation, so it may
    // hold just letters, digits and underscores and has to be unique within the suite.
    const char* name;
    // Part of the input, not a label: a tsv extension decides the delimiter before the content is
    // counted.
    const char* fileName;
    std::string content;
    char delimiter;
    bool hasBOM;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.name; }

class CSVDelimiterDetection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(CSVDelimiterDetection, PicksTheDelimiterOfTheFirstLine) {
    const DetectionCase& c = GetParam();
    testing::ScratchDirectory dir;
    const auto path = dir.write(c.fileName, c.content);
    // The inner parentheses keep the commas of the braced initializer from being read as separate
    // macro arguments.
    EXPECT_EQ(CSVStreamEngine::detectDelimiterAndBOM(path), (CSVStreamEngine::DelimiterAndBOM{c.delimiter, c.hasBOM}));
}

// Candidates are counted outside quotes on the first line that is not empty, and the highest count
// wins. TwoSemicolons has two there, and the comma in its second line is not seen. With one comma
// and one semicolon the comma wins, being the earlier candidate. In the CR LF case one semicolon
// stands against four commas of the whole sample, so the result is a comma. The tsv case has two
// commas and no tab, yet its extension settles it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CSVDelimiterDetection,
    ::testing::Values(
        DetectionCase{"TwoSemicolons", "a.csv", "a;b;c\n1,5;2;3\n", ';', false},
        DetectionCase{"TieGoesToTheEarlierCandidate", "a.csv", "a,b;c\n", ',', false},
        DetectionCase{"QuotedCommaDoesNotCount", "a.csv", "\"a,b\";c\n", ';', false},
        DetectionCase{"NoCandidateGivesComma", "a.csv", "single\n", ',', false},
        DetectionCase{"MostTabs", "a.csv", "a\tb\tc,d\n", '\t', false},
        DetectionCase{"TsvExtensionInAnyCaseWins", "a.TsV", "a,b,c\n", '\t', false},
        DetectionCase{"LeadingLineFeedsSkipped", "a.csv", "\n\na;b\n1,2,3\n", ';', false},
        // CR LF is not a line feed: the whole sample counts as the first line.
        DetectionCase{"CRLFCountsTheWholeSample", "a.csv", "a;b\r\n1,2,3\r\n4,5,6\r\n", ',', false},
        DetectionCase{"ByteOrderMark", "a.csv", "\xEF\xBB\xBFid;name\n", ';', true},
        DetectionCase{"EmptyFile", "a.csv", "", ',', false}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: Formatting

TEST(CSVStreamEngineFormat, QuotesOnlyFieldsThatNeedIt) {
    // One field for each character that forces quotes (delimiter, quote, LF, CR), plus an empty
    // one that stays bare between its delimiters. The last field changes sides with the delimiter:
    // it needs quotes under a semicolon, while "a,b" then needs none.
    const std::vector<std::string_view> fields{"plain", "a,b", "say \"hi\"", "two\nlines", "cr\rhere", "", "semi;colon"};
    EXPECT_EQ(CSVStreamEngine::formatCSVRow(fields, ','),
              "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rhere\",,semi;colon\n");
    EXPECT_EQ(CSVStreamEngine::formatCSVRow(fields, ';'),
              "plain;a,b;\"say \"\"hi\"\"\";\"two\nlines\";\"cr\rhere\";;\"semi;colon\"\n");
}

TEST(CSVStreamEngineFormat, RowOfOneEmptyFieldIsNotABlankLine) {
    // Written bare, this row would be a lone LF, which reads back as a blank line and not as a
    // record, so the row would be lost. Two empty fields already have a delimiter between them and
    // need no quotes.
    EXPECT_EQ(CSVStreamEngine::formatCSVRow(std::vector<std::string_view>{""}, ','), "\"\"\n");
    EXPECT_EQ(CSVStreamEngine::formatCSVRow(std::vector<std::string_view>{"", ""}, ','), ",\n");
}

// MARK: Inspection

TEST(CSVStreamEngineInspect, ReadsHeaderSamplesAndCountsWithBOMAndQuotedFields) {
    testing::ScratchDirectory dir;
    const auto path = dir.write("customers.csv",
                                "\xEF\xBB\xBF id ,email,note\n"
                                "1,ann@example.com,\"two\nlines\"\n"
                                "2,,\"say \"\"hi\"\"\"\n"
                                "3,bob@example.com,wide,extra\n"
                                "4\n");
    // No delimiter or mark is passed: inspection detects both and returns them, so that a later
    // scrub can be given the same values.
    const DumpInspectionResult result = CSVStreamEngine::inspect(path);

    EXPECT_EQ(result.filePath, path);
    EXPECT_EQ(result.format, DumpFormat::csv);
    EXPECT_EQ(result.csvDelimiter, ',');
    EXPECT_TRUE(result.csvHasBOM);
    EXPECT_EQ(result.fileSizeBytes, static_cast<std::int64_t>(std::filesystem::file_size(path)));
    ASSERT_EQ(result.tables.size(), 1u);
    const TableSchema& table = result.tables[0];
    EXPECT_EQ(table.name, "customers");
    EXPECT_EQ(table.sourceKind, TableSourceKind::csv);
    // Records, not lines: the file has six line feeds, one of them the header's and one inside the
    // quoted note of the first record.
    EXPECT_EQ(table.estimatedRowCount, 4);
    // The header alone sets the columns. The third record has four fields and keeps them in its
    // sample row, but adds no fourth column.
    ASSERT_EQ(table.columns.size(), 3u);
    EXPECT_EQ(table.columns[0].columnName, "id");
    EXPECT_EQ(table.columns[1].columnName, "email");
    EXPECT_EQ(table.columns[1].detectedCategory, PIICategory::email);
    // An unquoted empty field becomes a null, as the email of the second record shows. Quoted
    // texts come without their outer quotes and with doubled quotes made single, and the short
    // last record is not padded to the header's width.
    const std::vector<SampleRow> expectedRows{
        {"1", "ann@example.com", "two\nlines"},
        {"2", std::nullopt, "say \"hi\""},
        {"3", "bob@example.com", "wide", "extra"},
        {"4"},
    };
    EXPECT_EQ(table.sampleRows, expectedRows);
}

// A PostgreSQL text-format export holds quotes inside unquoted fields; they must not join lines.
TEST(CSVStreamEngineInspect, QuotesInsideUnquotedFieldsAreOrdinaryCharacters) {
    testing::ScratchDirectory dir;
    const auto path = dir.write("notes.tsv", "id\tnote\temail\n1\tsay \"hi\"\ta@x.org\n2\t5\" screen\tb@x.org\n"
                                             "3\tx\tc@x.org\n4\t\"q\"z\td@x.org\n");
    const TableSchema table = CSVStreamEngine::inspect(path).tables.at(0);
    EXPECT_EQ(table.estimatedRowCount, 4);
    ASSERT_EQ(table.sampleRows.size(), 4u);
    EXPECT_EQ(table.sampleRows[0], (SampleRow{"1", "say \"hi\"", "a@x.org"}));
    EXPECT_EQ(table.sampleRows[1], (SampleRow{"2", "5\" screen", "b@x.org"}));
    // Here the quote is the first character of the field, so it does open a quoted part. The
    // quotes are dropped, and the text after the closing one is joined on, which makes "q"z into
    // qz. In the first two records the quotes come later in the field and stay.
    EXPECT_EQ(table.sampleRows[3], (SampleRow{"4", "qz", "d@x.org"}));
    EXPECT_EQ(table.columns.at(2).detectedCategory, PIICategory::email);
}

TEST(CSVStreamEngineInspect, TabsMakeATsvAndAHeaderAloneHasNoRows) {
    testing::ScratchDirectory dir;
    // The name ends in .csv, so the tsv format below can come just from the detected tab and not
    // from the extension.
    const DumpInspectionResult result = CSVStreamEngine::inspect(dir.write("export.csv", "id\tname\temail\n"));
    EXPECT_EQ(result.format, DumpFormat::tsv);
    EXPECT_EQ(result.csvDelimiter, '\t');
    ASSERT_EQ(result.tables.size(), 1u);
    EXPECT_EQ(result.tables[0].columns.size(), 3u);
    EXPECT_TRUE(result.tables[0].sampleRows.empty());
    EXPECT_EQ(result.tables[0].estimatedRowCount, 0);
}

TEST(CSVStreamEngineInspect, KeepsTwentySampleRows) {
    testing::ScratchDirectory dir;
    std::string content = "n\n";
    for (int i = 0; i < 60; ++i) {
        content += std::to_string(i) + "\n";
    }
    const TableSchema table = CSVStreamEngine::inspect(dir.write("n.csv", content)).tables.at(0);
    ASSERT_EQ(table.sampleRows.size(), 20u);
    // Values start at 0, so the twentieth row is "19". The sample limit does not stop the
    // counting, which goes on to 60.
    EXPECT_EQ(table.sampleRows.back(), SampleRow{"19"});
    EXPECT_EQ(table.estimatedRowCount, 60);
}

TEST(CSVStreamEngineInspect, EstimatesTheRowCountAfter100000Records) {
    testing::ScratchDirectory dir;
    // Each line is six digits and an LF, seven bytes whatever the number, so file size and bytes
    // consumed can be worked out by hand. A varying width would make the estimate depend on which
    // rows were read.
    auto fileWithRows = [&](const char* name, int rows) {
        std::string content = "n\n";
        content.reserve(2 + static_cast<std::size_t>(rows) * 7);
        char line[16];
        for (int i = 0; i < rows; ++i) {
            // Six digits, the LF and the terminating zero take 8 of the 16 bytes. The row numbers
            // stay below 150,000 and so do not outgrow the six digits.
            std::snprintf(line, sizeof line, "%06d\n", i);
            content += line;
        }
        return dir.write(name, content);
    };
    // 1,050,002 bytes, 700,002 of them consumed by the first 100,000 records: 149,999.93 truncated.
    EXPECT_EQ(CSVStreamEngine::inspect(fileWithRows("more.csv", 150000)).tables.at(0).estimatedRowCount, 149999);
    // At exactly 100,000 records the whole file has been consumed, so the figure is the true count
    // and nothing is extrapolated.
    EXPECT_EQ(CSVStreamEngine::inspect(fileWithRows("exact.csv", 100000)).tables.at(0).estimatedRowCount, 100000);
}

TEST(CSVStreamEngineInspect, FilesWithoutAHeaderAreUnreadable) {
    testing::ScratchDirectory dir;
    // Nothing at all, a mark with nothing behind it, and blank lines with both kinds of line end.
    // Blank lines are skipped in the search for a header, so the third file is as empty as the
    // first.
    for (const std::string& content : {std::string(), std::string("\xEF\xBB\xBF"), std::string("\n\r\n\n")}) {
        try {
            CSVStreamEngine::inspect(dir.write("empty.csv", content));
            ADD_FAILURE() << "inspected a file without a header: " << ::testing::PrintToString(content);
        } catch (const VeilbrookError& error) {
            EXPECT_EQ(error.kind(), VeilbrookError::Kind::unreadableFile);
            EXPECT_EQ(error.detail(), "CSV/TSV file appears to be empty.");
            // The detail is the bare message. The text from what() puts a prefix for the error's
            // kind in front, so the two have to be compared separately.
            EXPECT_STREQ(error.what(), "Could not read dump file: CSV/TSV file appears to be empty.");
        }
    }
}

TEST(CSVStreamEngineInspect, MissingFileIsTheFileSystemError) {
    testing::ScratchDirectory dir;
    EXPECT_THROW(CSVStreamEngine::inspect(dir.file("missing.csv")), std::filesystem::filesystem_error);
}

// MARK: Blank lines

TEST(CSVStreamEngineBlankLines, NeitherPassLosesTheRowsAfterABlankLine) {
    testing::ScratchDirectory dir;
    // Blank lines stand before the header, between the records in both line-end styles, and at the
    // end. The two line feeds after the 3 are inside quotes and belong to the field, so the file
    // holds three records.
    const std::string input = "\nid,email\n1,a@example.com\n\n\r\n2,b@example.com\n\"3\n\n\",c@example.com\n\n";
    const DumpInspectionResult inspected = CSVStreamEngine::inspect(dir.write("blank.csv", input));
    const TableSchema& table = inspected.tables.at(0);
    EXPECT_EQ(table.estimatedRowCount, 3);
    ASSERT_EQ(table.columns.size(), 2u);
    EXPECT_EQ(table.columns[0].columnName, "id");
    const std::vector<SampleRow> expectedRows{{"1", "a@example.com"}, {"2", "b@example.com"}, {"3\n\n", "c@example.com"}};
    EXPECT_EQ(table.sampleRows, expectedRows);

    // Reuses the directory: the fixture writes input.csv, which does not collide with the
    // blank.csv inspected above. Both passes have to find the same three records, or the counts a
    // user saw on inspection would not match the scrub.
    const ScrubRun run = runScrub(
        dir, input,
        tableWith(
            {testing::makeRule({.name = "email", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})}));
    // Blank lines come back as they were, in place; blank lines inside quotes stay in their field.
    EXPECT_EQ(run.output, "\nid,email\n1,[REDACTED]\n\n\r\n2,[REDACTED]\n\"3\n\n\",[REDACTED]\n\n");
    // Blank lines are copied through without counting as rows.
    EXPECT_EQ(run.metrics.rowsProcessed, 3);
    EXPECT_EQ(run.metrics.cellsScrubbed, 3);
}

// MARK: Scrub

struct ScrubCase {
    const char* name;
    std::string input;
    std::vector<ColumnRule> rules;
    std::string expectedOutput;
    std::int64_t expectedRows;
    std::int64_t expectedCells;
    // The last two members have defaults so that a case can leave them out. They have to stay at
    // the end, since the cases are initialized by position.
    char delimiter = ',';
    bool hasBOM = false;
};

void PrintTo(const ScrubCase& c, std::ostream* os) { *os << c.name; }

class CSVScrubOutput : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(CSVScrubOutput, RewritesOnlyTheRuledFields) {
    const ScrubCase& c = GetParam();
    testing::ScratchDirectory dir;
    const ScrubRun run = runScrub(dir, c.input, tableWith(c.rules), c.delimiter, c.hasBOM);
    EXPECT_EQ(run.output, c.expectedOutput);
    EXPECT_EQ(run.metrics.rowsProcessed, c.expectedRows);
    // A cell counts when its field is changed, not when a rule covers it, so a case can have more
    // ruled fields than expected cells.
    EXPECT_EQ(run.metrics.cellsScrubbed, c.expectedCells);
    // The size covers what is written besides records too, such as the byte-order mark and copied
    // blank lines.
    EXPECT_EQ(run.metrics.outputBytes, static_cast<std::int64_t>(c.expectedOutput.size()));
}

// In LaterActiveRuleWins column a gets the second rule's empty text, b's rule is disabled and c's
// names no strategy, so one cell counts. A nullified single column is written as "" because a bare
// line end would be a blank line. LoneCarriageReturn loses its CR since, without an LF, it is part
// of the redacted field. In EmptyInputWithBOM the mark comes from the flag, not from the input.
// The mark and "email" are separate literals because the e would otherwise be read as another
// digit of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, CSVScrubOutput,
    ::testing::Values(
        ScrubCase{
            "RulesFollowTrimmedHeaderNamesAndTheHeaderKeepsItsBlanks",
            " email ,id,email\nx@example.com,1,y@example.com\n",
            {testing::makeRule({.name = "email", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
            " email ,id,email\n[REDACTED],1,[REDACTED]\n",
            1,
            2},
        ScrubCase{"LaterActiveRuleWinsAndInactiveRulesAreIgnored",
                  "a,b,c\n1,2,3\n",
                  {testing::makeRule({.name = "a", .strategy = ScrubStrategy::constantRedact, .preserveNull = false}),
                   testing::makeRule({.name = "a", .strategy = ScrubStrategy::nullify, .preserveNull = false}),
                   testing::makeRule(
                       {.name = "b", .strategy = ScrubStrategy::nullify, .enabled = false, .preserveNull = false}),
                   testing::makeRule({.name = "c", .enabled = true, .preserveNull = false})},
                  "a,b,c\n,2,3\n",
                  1,
                  1},
        ScrubCase{"UnruledRecordsLeaveByteForByte",
                  "a,\"b\"\r\n\"1\",2\r\n\"x\"y,\"\"\"q\"\"\"\r\n",
                  {testing::makeRule({.name = "a", .enabled = true, .preserveNull = false})},
                  "a,\"b\"\r\n\"1\",2\r\n\"x\"y,\"\"\"q\"\"\"\r\n",
                  2,
                  0},
        ScrubCase{"NullifyOnEmptyFieldDoesNotCount",
                  "name,city\n,Oslo\nAnn,Rome\n",
                  {testing::makeRule({.name = "name", .strategy = ScrubStrategy::nullify, .preserveNull = false})},
                  "name,city\n,Oslo\n,Rome\n",
                  2,
                  1},
        ScrubCase{"EmptyFieldUnderPreserveNullStaysEmpty",
                  "name\n\"\"\nAnn\n",
                  {testing::makeRule({.name = "name", .strategy = ScrubStrategy::constantRedact})},
                  "name\n\"\"\n[REDACTED]\n",
                  2,
                  1},
        ScrubCase{"SingleColumnNullifiedKeepsEveryRow",
                  "email\na@example.com\nb@example.com\n",
                  {testing::makeRule({.name = "email", .strategy = ScrubStrategy::nullify, .preserveNull = false})},
                  "email\n\"\"\n\"\"\n",
                  2,
                  2},
        ScrubCase{"MultiLineAndDoubledQuotesWrittenQuotedAgain",
                  "id,note\n1,\"two\nlines\"\n2,\"say \"\"hi\"\"\"\n",
                  {},
                  "id,note\n1,\"two\nlines\"\n2,\"say \"\"hi\"\"\"\n",
                  2,
                  0},
        ScrubCase{"QuoteInsideAnUnquotedFieldIsAnOrdinaryCharacter",
                  "id,size\n1,5\" screen\n2,7\n3,8\"\n4,say \"hi\"\n",
                  {testing::makeRule({.name = "id", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
                  "id,size\n[REDACTED],5\" screen\n[REDACTED],7\n[REDACTED],8\"\n[REDACTED],say \"hi\"\n",
                  4,
                  4},
        ScrubCase{"QuotedEmptyAndUnquotedEmptyStayApart",
                  "id,email,note\n1,,\"\"\n2,\"\",\n",
                  {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail}),
                   testing::makeRule({.name = "note", .strategy = ScrubStrategy::constantRedact})},
                  "id,email,note\n1,,\"\"\n2,\"\",\n",
                  2,
                  0},
        ScrubCase{"NullifyTurnsAQuotedEmptyTextIntoNull",
                  "id,a\n1,\"\"\n2,\n",
                  {testing::makeRule({.name = "a", .strategy = ScrubStrategy::nullify, .preserveNull = false})},
                  "id,a\n1,\n2,\n",
                  2,
                  1},
        ScrubCase{"RuledFieldsKeepTheirQuotesAndGainThemWhereNeeded",
                  "id,a,b\n\"1\",\"x\",y\n",
                  {testing::makeRule({.name = "a", .strategy = ScrubStrategy::constantRedact, .preserveNull = false}),
                   testing::makeRule({.name = "b", .strategy = ScrubStrategy::jsonbPathScrub, .preserveNull = false})},
                  "id,a,b\n\"1\",\"[REDACTED]\",y\n",
                  1,
                  1},
        ScrubCase{
            "PostgresTextFormatTSVKeepsItsEscapes",
            "id\tnote\temail\n1\tline\\nbreak\\ttab \"q\"\ta@x.org\n2\t\\N\tb@x.org\n",
            {testing::makeRule({.name = "email", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
            "id\tnote\temail\n1\tline\\nbreak\\ttab \"q\"\t[REDACTED]\n2\t\\N\t[REDACTED]\n",
            2,
            2,
            '\t'},
        ScrubCase{"RowsWiderOrNarrowerThanTheHeaderKeepTheirWidth",
                  "a,b\n1\n1,2,3,4\n",
                  {testing::makeRule({.name = "b", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
                  "a,b\n1\n1,[REDACTED],3,4\n",
                  2,
                  1},
        ScrubCase{"LineEndsStayAsTheyCame",
                  "a;b\r\nx;y\nlast;z",
                  {testing::makeRule({.name = "b", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
                  "a;b\r\nx;[REDACTED]\nlast;[REDACTED]",
                  2,
                  2,
                  ';'},
        ScrubCase{"LoneCarriageReturnAtTheEndIsAFieldCharacter",
                  "a\nx\r",
                  {testing::makeRule({.name = "a", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
                  "a\n[REDACTED]",
                  1,
                  1},
        ScrubCase{
            "BytesThatAreNotUTF8StayInUnruledFields",
            "name,city\n\xFFZo\xC3,Z\xFCrich\n",
            {testing::makeRule({.name = "name", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
            "name,city\n[REDACTED],Z\xFCrich\n",
            1,
            1},
        ScrubCase{"MultiByteTextAndInvalidBytesPassWithoutRules",
                  "name,city\nJosé Müller-Lüdenscheidt,Tromsø\nabcdefghijklmnop\xE2\x82,qrstuvwxyz0123456\xC3\n",
                  {},
                  "name,city\nJosé Müller-Lüdenscheidt,Tromsø\nabcdefghijklmnop\xE2\x82,qrstuvwxyz0123456\xC3\n",
                  2,
                  0},
        ScrubCase{"CarriageReturnInsideAnUnquotedFieldStays",
                  "a,b\nx\ry,z\n",
                  {testing::makeRule({.name = "b", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
                  "a,b\nx\ry,[REDACTED]\n",
                  1,
                  1},
        ScrubCase{
            "ByteOrderMarkIsWrittenBack",
            "\xEF\xBB\xBF"
            "email\nann@example.com\n",
            {testing::makeRule({.name = "email", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})},
            "\xEF\xBB\xBF"
            "email\n[REDACTED]\n",
            1,
            1,
            ',',
            true},
        ScrubCase{"TabDelimited", "a\tb\n1,2\t\"x\ty\"\n", {}, "a\tb\n1,2\t\"x\ty\"\n", 1, 0, '\t'},
        ScrubCase{"HeaderOnly",
                  "id,email\n",
                  {testing::makeRule({.name = "email", .strategy = ScrubStrategy::nullify, .preserveNull = false})},
                  "id,email\n",
                  0,
                  0},
        ScrubCase{"EmptyInputWithBOMWritesTheMarkOnly", "", {}, "\xEF\xBB\xBF", 0, 0, ',', true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CSVStreamEngineScrub, EmptyFieldsUnderAFakeStrategyFollowPreserveNull) {
    testing::ScratchDirectory dir;
    // Both columns use the same strategy and differ just in preserveNull, which is left at its
    // default for backup. The first record is empty in both columns, the second has the same
    // address in both.
    const ColumnRule faked =
        testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail, .preserveNull = false});
    const ColumnRule kept = testing::makeRule({.name = "backup", .strategy = ScrubStrategy::deterministicEmail});
    const ScrubRun run = runScrub(dir, "email,backup\n,\nann@example.com,ann@example.com\n", tableWith({faked, kept}));

    // The engine treats an unquoted empty field as null, so the expected fake is that of
    // std::nullopt and not that of an empty text.
    const std::string fakeOfEmpty = *testScrubber().scrub(std::nullopt, faked);
    const std::string fakeOfAnn = *testScrubber().scrub("ann@example.com", faked);
    // Guards against an expectation that proves nothing: with an empty fake, or one equal to its
    // source, the comparison below would also pass if the engine had left the fields alone.
    ASSERT_FALSE(fakeOfEmpty.empty());
    ASSERT_NE(fakeOfAnn, "ann@example.com");
    EXPECT_EQ(run.output, "email,backup\n" + fakeOfEmpty + ",\n" + fakeOfAnn + "," + fakeOfAnn + "\n");
    // One cell in the empty record, where backup is preserved, and two in the record for Ann.
    EXPECT_EQ(run.metrics.cellsScrubbed, 3);
    EXPECT_EQ(run.metrics.rowsProcessed, 2);
}

TEST(CSVStreamEngineScrub, RuledTextsKeepTheQuotingStyleOfTheirFieldAndGetQuotesWhereNeeded) {
    testing::ScratchDirectory dir;
    const ColumnRule address =
        testing::makeRule({.name = "home", .strategy = ScrubStrategy::address, .preserveNull = false});
    const ColumnRule json =
        testing::makeRule({.name = "doc", .strategy = ScrubStrategy::jsonbPathScrub, .preserveNull = false});
    // The address comes in unquoted and the document quoted, so the two ways a written field can
    // end up with quotes are both covered in one record.
    const ScrubRun run = runScrub(dir, "home,doc\n1 Main St,\"{\"\"email\"\": \"\"a@b.c\"\"}\"\n", tableWith({address, json}));
    const std::string fakeAddress = *testScrubber().scrub("1 Main St", address);
    const std::string fakeJSON = *testScrubber().scrub(R"({"email": "a@b.c"})", json);
    // The comma in the fake address is what forces quotes onto a field that had none. If the
    // strategy stopped producing one, the expected output below would be wrong, so the test stops
    // here.
    ASSERT_NE(fakeAddress.find(", "), std::string::npos);
    // Builds the quoted form of the fake by doubling each quote, independently of the engine's own
    // formatting. An input of {"a":1} would become {""a"":1}.
    std::string doubled;
    for (const char c : fakeJSON) {
        doubled += c;
        if (c == '"') doubled += '"';
    }
    EXPECT_EQ(run.output, "home,doc\n\"" + fakeAddress + "\",\"" + doubled + "\"\n");
    EXPECT_EQ(run.metrics.cellsScrubbed, 2);

    // A JSON document in a PostgreSQL text-format export stands unquoted; its fake does too.
    const std::string document = R"({"email": "a@b.c", "n": 1.10})";
    // The field starts with a brace, so its quotes are ordinary characters. Doubling them or
    // wrapping the field would change the document for a reader of the PostgreSQL text format,
    // which does not know CSV quoting.
    const ScrubRun tsv = runScrub(dir, "id\tdoc\n1\t" + document + "\n", tableWith({json}), '\t');
    EXPECT_EQ(tsv.output, "id\tdoc\n1\t" + *testScrubber().scrub(document, json) + "\n");
}

// Fail closed: what cannot be read or rewritten stops the run with the line, never passes on.
TEST(CSVStreamEngineScrub, UnclosedQuotesAndUnscrubbableValuesFailNamingTheLine) {
    testing::ScratchDirectory dir;
    const std::string unclosed = "id,email\n1,a@example.com\n2,\"b@example.com\n3,c@example.com\n";
    // Runs the callable and returns the detail of the VeilbrookError it throws, so that each check
    // is a plain text comparison. Other exception types are not caught and fail the test.
    const auto error = [](const std::function<void()>& run) {
        try {
            run();
        } catch (const VeilbrookError& e) {
            EXPECT_EQ(e.kind(), VeilbrookError::Kind::unreadableFile);
            return e.detail();
        }
        // Returned when nothing is thrown. It matches none of the expected texts, so a run that
        // wrongly succeeds fails its comparison and shows why.
        return std::string("no error");
    };
    EXPECT_EQ(error([&] {
                  runScrub(dir, unclosed,
                           tableWith({testing::makeRule(
                               {.name = "email", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})}));
              }),
              "The file ends inside a quoted field that opens on line 3.");
    // Inspection has to refuse the same file with the same message, so that the problem shows
    // before a scrub is started.
    EXPECT_EQ(error([&] { CSVStreamEngine::inspect(dir.write("unclosed.csv", unclosed)); }),
              "The file ends inside a quoted field that opens on line 3.");

    // 600 nested arrays around an object exceed the limit of 512 levels. The quotes are doubled
    // because the value is placed inside a quoted CSV field.
    const std::string deep = std::string(600, '[') + R"({""email"":""a@b.c""})" + std::string(600, ']');
    const std::string input = "id,doc\n1,\"{}\"\n2,\"" + deep + "\"\n";
    EXPECT_EQ(error([&] {
                  runScrub(dir, input,
                           tableWith({testing::makeRule(
                               {.name = "doc", .strategy = ScrubStrategy::jsonbPathScrub, .preserveNull = false})}));
              }),
              "JSON value nested deeper than 512 levels cannot be scrubbed. (table people, line 3, column doc)");
}

TEST(CSVStreamEngineScrub, InspectionThenScrubRoundTrip) {
    testing::ScratchDirectory dir;
    const auto in = dir.write("people.csv", "\xEF\xBB\xBFid;email\r\n1;ann@example.com\r\n2;bob@example.com\r\n");
    DumpInspectionResult inspected = CSVStreamEngine::inspect(in);
    TableSchema table = inspected.tables.at(0);
    // A table from inspection has to be given a strategy and be enabled before it scrubs. The
    // engine then gets the very delimiter and mark flag that inspection found, which is how the
    // two passes are meant to be joined.
    table.columns.at(1).strategy = ScrubStrategy::constantRedact;
    table.columns.at(1).isEnabled = true;
    const auto out = dir.file("people-scrubbed.csv");
    const ScrubMetrics metrics =
        CSVStreamEngine::scrub({.inputPath = in, .outputPath = out, .tables = {table}, .scrubber = testScrubber()},
                               *inspected.csvDelimiter, inspected.csvHasBOM);
    EXPECT_EQ(testing::readBytes(out), "\xEF\xBB\xBFid;email\r\n1;[REDACTED]\r\n2;[REDACTED]\r\n");
    // 3 bytes of mark, 10 for the header with CR LF, and twice 14 for a digit, the semicolon, the
    // ten characters of [REDACTED] and CR LF: 41.
    EXPECT_EQ(metrics, (ScrubMetrics{.rowsProcessed = 2, .cellsScrubbed = 2, .outputBytes = 41}));
}

TEST(CSVStreamEngineScrub, EndsWithOneCompleteReportOfTheWholeInput) {
    testing::ScratchDirectory dir;
    std::string input = "id,email\n";
    for (int i = 0; i < 3000; ++i) {
        input += std::to_string(i) + ",user" + std::to_string(i) + "@example.com\n";
    }
    const ScrubRun run = runScrub(
        dir, input,
        tableWith(
            {testing::makeRule({.name = "email", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})}));
    // The checks below use back(), which needs at least one report.
    ASSERT_FALSE(run.reports.empty());
    const ScrubProgress& last = run.reports.back();
    EXPECT_EQ(last.currentTable, "Complete");
    // The input size, not the output size: redaction changes the length of the records, but
    // progress is measured against what was read.
    EXPECT_EQ(last.bytesProcessed, static_cast<std::int64_t>(input.size()));
    EXPECT_EQ(last.totalBytes, static_cast<std::int64_t>(input.size()));
    EXPECT_EQ(last.rowsProcessed, 3000);
    EXPECT_GT(last.throughputMBPerSec, 0);
    // Reports before the last come from polling points, so with 3000 rows they can just be at 1024
    // and 2048. A throttle may hold some back, so their number is not checked. Writing i + 1 <
    // size avoids the unsigned wrap that size - 1 would have on an empty list.
    for (std::size_t i = 0; i + 1 < run.reports.size(); ++i) {
        EXPECT_EQ(run.reports[i].currentTable, "people");
        EXPECT_EQ(run.reports[i].rowsProcessed % 1024, 0);
    }
    EXPECT_EQ(run.metrics.rowsProcessed, 3000);
    EXPECT_EQ(run.metrics.cellsScrubbed, 3000);
    EXPECT_EQ(run.metrics.outputBytes, static_cast<std::int64_t>(run.output.size()));
}

TEST(CSVStreamEngineScrub, EmptyInputSendsNoReport) {
    testing::ScratchDirectory dir;
    const ScrubRun run = runScrub(dir, "", tableWith({}));
    EXPECT_TRUE(run.reports.empty());
    // With no bytes in and no mark asked for, even the closing report is left out and the figures
    // stay zero.
    EXPECT_EQ(run.metrics, ScrubMetrics{});
}

TEST(CSVStreamEngineScrub, CancellationIsSeenEvery1024Records) {
    struct Case {
        int rows;
        bool cancels;
    };
    // 300,000 rows make several batches for the threaded runs.
    for (const std::size_t threads : threadCounts) {
        // The stop token is looked at when the row count reaches a multiple of 1024. A run of 1023
        // rows ends before the first look and completes although a stop was requested; one more
        // row is enough to cancel.
        for (const Case c : {Case{1023, false}, Case{1024, true}, Case{5000, true}, Case{300000, true}}) {
            testing::ScratchDirectory dir;
            std::string input = "id\n";
            for (int i = 0; i < c.rows; ++i) {
                input += std::to_string(i) + "\n";
            }
            const auto in = dir.write("input.csv", input);
            const auto out = dir.file("output.csv");
            std::stop_source stop;
            // Requested before the run starts, so the outcome depends on the polling points alone
            // and not on timing.
            stop.request_stop();
            std::vector<ScrubProgress> reports;
            auto scrub = [&] {
                return CSVStreamEngine::scrub({.inputPath = in,
                                               .outputPath = out,
                                               .tables = {tableWith({testing::makeRule({.name = "id", .strategy = ScrubStrategy::hmacHash, .preserveNull = false})})},
                                               .scrubber = testScrubber(),
                                               .onProgress = [&](const ScrubProgress& p) { reports.push_back(p); },
                                               .stopToken = stop.get_token(),
                                               .threads = threads},
                                              ',', false);
            };
            const std::string label = std::to_string(c.rows) + " rows, " + std::to_string(threads) + " threads";
            if (!c.cancels) {
                // A completed run has to keep its output, which shows that the missing file in the
                // cancelled cases comes from the cancellation.
                EXPECT_EQ(scrub().rowsProcessed, c.rows) << label;
                EXPECT_TRUE(std::filesystem::exists(out)) << label;
                continue;
            }
            try {
                scrub();
                ADD_FAILURE() << label << ": a cancelled scrub completed";
            } catch (const VeilbrookError& error) {
                EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled) << label;
            }
            EXPECT_FALSE(std::filesystem::exists(out)) << label << ": the output was left behind";
            // If the report were sent first, a caller could be told of progress in a run that is
            // already being abandoned.
            EXPECT_TRUE(reports.empty()) << label << ": cancellation comes before the report of its polling point";
        }
    }
}

TEST(CSVStreamEngineScrub, FullDiskFailsTheScrub) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    testing::ScratchDirectory dir;
    const auto in = dir.write("input.csv", "id,email\n1,ann@example.com\n");
    std::vector<ScrubProgress> reports;
    try {
        CSVStreamEngine::scrub({.inputPath = in,
                                .outputPath = "/dev/full",
                                .tables = {tableWith({})},
                                .scrubber = testScrubber(),
                                .onProgress =
                                    [&](const ScrubProgress& p) {
                                        reports.push_back(p);
                                    }},
                               ',', false);
        FAIL() << "a scrub whose output could not be written reported success";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
    // One record is far from a polling point, so the sole report that could arrive is the closing
    // "Complete". It has to wait until the output is really stored, or a failed run would have
    // announced success.
    EXPECT_TRUE(reports.empty());
}

TEST(CSVStreamEngineScrub, AJobWithoutItsTableIsRefusedBeforeTheOutputIsCreated) {
    testing::ScratchDirectory dir;
    const auto in = dir.write("input.csv", "id\n1\n");
    const auto out = dir.file("output.csv");
    // An existing, readable input leaves the empty table list as the reason for the refusal.
    // Checking it before opening the output means that no stray or half-made file has to be
    // cleaned up.
    EXPECT_THROW(
        CSVStreamEngine::scrub({.inputPath = in, .outputPath = out, .tables = {}, .scrubber = testScrubber()}, ',', false),
        std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CSVStreamEngineScrub, MissingInputFailsBeforeTheOutputIsCreated) {
    testing::ScratchDirectory dir;
    const auto out = dir.file("output.csv");
    // The table is supplied here, so the error is the input's own. Opening the input first keeps a
    // mistyped path from touching the place of an earlier output.
    EXPECT_THROW(CSVStreamEngine::scrub({.inputPath = dir.file("missing.csv"),
                                         .outputPath = out,
                                         .tables = {tableWith({})},
                                         .scrubber = testScrubber()},
                                        ',', false),
                 std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CSVStreamEngineScrub, InputWithoutASizeReportsZeroBytes) {
    // A named pipe carries data but its size attribute is 0.
    testing::ScratchDirectory dir;
    const auto pipe = dir.file("input.csv");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a named pipe for writing waits until someone opens it for reading, so the feeder
    // needs a thread of its own. On the normal path the jthread joins when the test ends.
    std::jthread feeder([&] {
        std::ofstream(pipe, std::ios::binary) << "id\n1\n2\n";
    });
    std::vector<ScrubProgress> reports;
    ScrubMetrics metrics;
    try {
        metrics = CSVStreamEngine::scrub({.inputPath = pipe,
                                          .outputPath = dir.file("out.csv"),
                                          .tables = {tableWith({})},
                                          .scrubber = testScrubber(),
                                          .onProgress =
                                              [&](const ScrubProgress& p) {
                                                  reports.push_back(p);
                                              }},
                                         ',', false);
    } catch (...) {
        // Give the feeder a reader so that it does not wait for one forever.
        const FileDescriptor unblock(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
        // Joined while the descriptor above is still open. With the read end gone, the feeder's
        // write would raise SIGPIPE and end the test process. The few bytes fit into the pipe, so
        // the join does not wait for anyone to read them.
        feeder.join();
        throw;
    }
    EXPECT_EQ(metrics.rowsProcessed, 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].currentTable, "Complete");
    // The closing report gives the size taken from the file's attributes, not a count of the bytes
    // read, so both figures are 0 although two records were scrubbed.
    EXPECT_EQ(reports[0].bytesProcessed, 0);
    EXPECT_EQ(reports[0].totalBytes, 0);
}

// MARK: Threads

TEST(CSVStreamEngineThreads, EveryThreadCountWritesTheSameBytesAndFigures) {
    testing::ScratchDirectory dir;
    const std::string input = generatedInput(60000);
    ASSERT_GT(input.size(), 4u << 20) << "the input must span several batches";
    // The three rules differ in what they do to the length: a fake address, a hash in place of a
    // note of several lines, and an empty city. Output offsets therefore drift away from input
    // offsets, and batches have to be joined in order to match.
    const TableSchema ruled = tableWith(
        {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail, .preserveNull = false}),
         testing::makeRule({.name = "note", .strategy = ScrubStrategy::hmacHash, .preserveNull = false}),
         testing::makeRule({.name = "city", .strategy = ScrubStrategy::nullify, .preserveNull = false})});
    // The same rule switched off gives a run that must copy the input, mark, blank lines and mixed
    // line ends included, byte for byte.
    const TableSchema unruled = tableWith({testing::makeRule(
        {.name = "email", .strategy = ScrubStrategy::deterministicEmail, .enabled = false, .preserveNull = false})});
    // Whichever reports the throttle lets through, a polling point is at the same place in
    // every run: the row count names the byte where its record ends.
    std::map<std::int64_t, std::int64_t> pollingPoints;
    for (const TableSchema* ruledOrNot : {&ruled, &unruled}) {
        const TableSchema& table = *ruledOrNot;
        // hasBOM is true because generatedInput starts with the mark. The loop below includes one
        // thread again, which also checks that two runs of the reference setup agree.
        const ScrubRun reference = runScrub(dir, input, table, ',', true, {}, 1);
        ASSERT_EQ(reference.metrics.rowsProcessed, 60000);
        if (&table == &unruled) {
            EXPECT_EQ(reference.output, input);
        } else {
            // The emails can give 60,000 at most, so passing this bound needs changes in a second
            // column too.
            EXPECT_GT(reference.metrics.cellsScrubbed, 80000);
        }
        for (const std::size_t threads : threadCounts) {
            const ScrubRun run = runScrub(dir, input, table, ',', true, {}, threads);
            // Compared inside EXPECT_TRUE so that a difference does not print megabytes of text.
            EXPECT_TRUE(run.output == reference.output) << threads << " threads: the output differs";
            EXPECT_EQ(run.metrics, reference.metrics) << threads << " threads";
            ASSERT_FALSE(run.reports.empty());
            EXPECT_EQ(run.reports.back().rowsProcessed, 60000);
            EXPECT_EQ(run.reports.back().bytesProcessed, static_cast<std::int64_t>(input.size()));
            for (std::size_t i = 0; i + 1 < run.reports.size(); ++i) {
                const ScrubProgress& report = run.reports[i];
                EXPECT_EQ(report.rowsProcessed % 1024, 0);
                // emplace keeps the entry that is already there and returns it, so the first run
                // to report a row count fixes its byte offset and later runs are compared with it.
                // The map is declared outside both loops because offsets refer to the input, which
                // is the same with and without active rules.
                const auto [point, added] = pollingPoints.emplace(report.rowsProcessed, report.bytesProcessed);
                EXPECT_EQ(point->second, report.bytesProcessed) << threads << " threads, row " << report.rowsProcessed;
            }
        }
    }
}

TEST(CSVStreamEngineThreads, SmallAndOddFilesGiveTheOneThreadResult) {
    struct Outcome {
        std::string output;
        ScrubMetrics metrics;
        // Can be compared exactly here because these files are too short for a polling point, so
        // the throttle has no say in the number.
        std::size_t reports = 0;
        std::string error;

        // Compares the error text together with the rest: a run that fails for one thread count
        // and succeeds for the other counts as a difference.
        bool operator==(const Outcome&) const = default;
    };
    const TableSchema table =
        tableWith({testing::makeRule({.name = "b", .strategy = ScrubStrategy::constantRedact, .preserveNull = false})});
    const auto outcome = [&](const std::string& input, std::size_t threads) {
        testing::ScratchDirectory dir;
        Outcome result;
        try {
            const ScrubRun run = runScrub(dir, input, table, ',', true, {}, threads);
            result = {run.output, run.metrics, run.reports.size(), ""};
        } catch (const VeilbrookError& error) {
            // The other members keep their defaults on failure, so two failed runs are equal when
            // their messages are.
            result.error = error.detail();
        }
        return result;
    };
    // Covers no header, a header without a record, blank lines in each position, line breaks
    // inside a quoted header and a quoted value, and quotes left open in the header and in a
    // record. The expected results are not spelled out: one thread defines them, and the
    // parameterized cases above pin down what one thread does.
    for (const std::string input :
         {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF\n", "\n\r\n", "a,b", "a,b\r\n", "\n\na,b\n\n1,2\n\n", "\"a\nb\",b\n1,2",
          "a,b\n1,\"x\n\ny\"\n\n", "\"a,b\n1,2\n", "a,b\n1,\"x\n", "a,\"b\"\n\"\"\n"}) {
        EXPECT_EQ(outcome(input, 2), outcome(input, 1)) << ::testing::PrintToString(input);
    }
}

// The reader reads the file in pieces that end anywhere: records cut next to a piece's end, a
// record longer than a read, a last line without LF and an empty file give the one-thread result.
TEST(CSVStreamEngineThreads, CutsWhereverTheReadsEndGiveTheOneThreadResult) {
    const TableSchema table = tableWith(
        {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail, .preserveNull = false}),
         testing::makeRule({.name = "note", .strategy = ScrubStrategy::hmacHash, .preserveNull = false})});
    // The loop below strips LF and CR characters until neither is left at the end, since the text
    // may end in CR LF or in a blank line.
    std::string noFinalLF = generatedInput(20000);
    while (noFinalLF.ends_with('\n') || noFinalLF.ends_with('\r')) noFinalLF.pop_back();
    std::string aroundReads = "id,email,name,note,city\n";
    // The note fields are one byte below, at and above 16,384 and 262,144 bytes, so record ends
    // move step by step across such boundaries. One round adds about 836,000 bytes, so four rounds
    // pass the 3 MiB mark, and the line end alternates between them.
    for (int round = 0; aroundReads.size() < (3u << 20); ++round) {
        for (const std::size_t length : {16383, 16384, 16385, 262143, 262144, 262145}) {
            aroundReads += std::to_string(round) + ",u" + std::to_string(round) + "@example.com,n," +
                           std::string(length, 'w') + (round % 2 == 0 ? ",c\n" : ",c\r\n");
        }
    }
    std::string longLine = "id,email,name,note,city\n";
    for (int row = 0; row < 5000; ++row) longLine += std::to_string(row) + ",a@b.c,n,short,c\n";
    // The long note is 1,331,200 bytes. The header takes 24 bytes, so substr(24) repeats just the
    // 5000 short rows behind the long record. The right side is evaluated before the append and so
    // does not contain the long record itself.
    longLine += "9,x@y.z,n," + std::string(1300 * 1024, 'l') + ",c\n" + longLine.substr(24);
    for (const std::string& input : {noFinalLF, aroundReads, longLine, std::string()}) {
        testing::ScratchDirectory dir;
        // hasBOM is true for inputs with and without a mark. That does not matter here, since each
        // result is compared with a one-thread run under the same flag and not with a fixed text.
        const ScrubRun reference = runScrub(dir, input, table, ',', true, {}, 1);
        for (const std::size_t threads : threadCounts) {
            const ScrubRun run = runScrub(dir, input, table, ',', true, {}, threads);
            EXPECT_TRUE(run.output == reference.output) << input.size() << " bytes, " << threads << " threads";
            EXPECT_EQ(run.metrics, reference.metrics) << input.size() << " bytes, " << threads << " threads";
        }
    }
}

TEST(CSVStreamEngineThreads, ReportsComeFromTheOneThreadPollingPoints) {
    // Fed through a pipe in pieces a throttle period apart, every batch gets to report.
    std::vector<std::int64_t> recordEnds;
    // recordEnds holds the byte offset after each data record, worked out while generating, so the
    // offsets in the reports are checked against something the engine did not compute.
    const std::string input = generatedInput(24000, &recordEnds);
    const TableSchema table = tableWith(
        {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail, .preserveNull = false})});
    for (const std::size_t threads : threadCounts) {
        testing::ScratchDirectory dir;
        const auto pipe = dir.file("input.csv");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        std::jthread feeder([&] {
            std::ofstream stream(pipe, std::ios::binary);
            constexpr std::size_t piece = 256 * 1024;
            for (std::size_t at = 0; at < input.size(); at += piece) {
                stream.write(input.data() + at, static_cast<std::streamsize>(std::min(piece, input.size() - at)));
                // Empties the stream's own buffer into the pipe, so that the pause after it really
                // separates the pieces for the reader.
                stream.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::vector<ScrubProgress> reports;
        CSVStreamEngine::scrub({.inputPath = pipe,
                                .outputPath = dir.file("out.csv"),
                                .tables = {table},
                                .scrubber = testScrubber(),
                                .onProgress = [&](const ScrubProgress& p) { reports.push_back(p); },
                                .threads = threads},
                               ',', true);
        // At least one report before the final one; how many more depends on how busy the machine is.
        ASSERT_GE(reports.size(), 2u) << threads << " threads";
        for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
            const std::int64_t rows = reports[i].rowsProcessed;
            ASSERT_EQ(rows % 1024, 0) << threads << " threads";
            // Rows count from 1 and the vector from 0: a report at row 1024 has to name
            // recordEnds[1023]. at() turns a row count outside the data into an exception instead
            // of a stray read.
            EXPECT_EQ(reports[i].bytesProcessed, recordEnds.at(static_cast<std::size_t>(rows - 1)))
                << threads << " threads, row " << rows;
        }
        // The bytes of the closing report are left unchecked, because a pipe has no size and that
        // report gives the size.
        EXPECT_EQ(reports.back().rowsProcessed, 24000);
    }
}

TEST(CSVStreamEngineThreads, TheFirstErrorInInputOrderFailsTheRun) {
    testing::ScratchDirectory dir;
    const std::string body = generatedInput(30000);
    const std::string deep = std::string(600, '[') + R"({""email"":""a@b.c""})" + std::string(600, ']');
    // Counts physical lines, so line feeds in quoted notes and blank lines are included, as in the
    // engine's messages. The body ends with an LF, so appended text starts on line bodyLines + 1.
    const int bodyLines = static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    // The notes of the body are plain text and not JSON. The path scrub must let them through, or
    // the run would fail in the body and not at the appended records.
    const TableSchema table = tableWith(
        {testing::makeRule({.name = "email", .strategy = ScrubStrategy::deterministicEmail, .preserveNull = false}),
         testing::makeRule({.name = "note", .strategy = ScrubStrategy::jsonbPathScrub, .preserveNull = false})});
    struct Case {
        const char* name;
        std::string input;
        std::string error;
    };
    // The open quote stands in the second appended line, hence the 2. The bad document is in the
    // first one, hence the 1 below.
    const std::string unclosed = "The file ends inside a quoted field that opens on line " +
                                 std::to_string(bodyLines + 2) + ".";
    const std::string tooDeep = "JSON value nested deeper than 512 levels cannot be scrubbed. (table people, line " +
                                std::to_string(bodyLines + 1) + ", column note)";
    // The third input has both faults, the bad document one line before the open quote. Another
    // thread may come upon the quote first, but the error earlier in the file has to win, so that
    // the message does not depend on the thread count or on timing.
    const std::vector<Case> cases{
        {"an unclosed quote in the last batch", body + "1,a@b.c,n,x,y\n2,\"open\n3,c\n", unclosed},
        {"an unscrubbable value in a late batch", body + "1,a@b.c,n,\"" + deep + "\",y\n2,b,n,x,y\n", tooDeep},
        {"an unscrubbable value before an unclosed quote", body + "1,a@b.c,n,\"" + deep + "\",y\n2,\"open\n", tooDeep},
    };
    for (const Case& c : cases) {
        for (const std::size_t threads : threadCounts) {
            try {
                // Repeated for each thread count in one scratch directory, so a failed run must
                // not leave anything behind that disturbs the next.
                runScrub(dir, c.input, table, ',', true, {}, threads);
                ADD_FAILURE() << c.name << ", " << threads << " threads: no error";
            } catch (const VeilbrookError& error) {
                EXPECT_EQ(error.kind(), VeilbrookError::Kind::unreadableFile);
                EXPECT_EQ(error.detail(), c.error) << c.name << ", " << threads << " threads";
            }
        }
    }
}

}  // namespace
}  // namespace veilbrook
