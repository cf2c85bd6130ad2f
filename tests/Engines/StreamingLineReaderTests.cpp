/*
 * Checks StreamingLineReader on files whose line ends fall in awkward places for the chunk size.
 * One list of cases feeds two readings: line by line through nextLine, and in a mix of nextLine
 * with bufferedLines and skipBufferedLines. In both, the text handed out must equal the file and
 * bytesRead must match what was handed out so far. Further tests cover the lifetime of a returned
 * view and the errors for a missing file and for a failed read.
 */
#include "Engines/StreamingLineReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

struct LineCase {
    const char* name;
    std::string content;
    std::int64_t chunkSize;
    std::vector<std::string> expectedLines;
};

// GoogleTest prints a parameter through this function, so a failure shows the case name instead of
// up to a megabyte of content.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> readAllLines(StreamingLineReader& reader, std::vector<std::int64_t>* bytesAfterEach = nullptr) {
    std::vector<std::string> lines;
    while (const std::optional<std::string_view> line = reader.nextLine()) {
        // Copies the line, because the view holds only until the next call to nextLine.
        lines.emplace_back(*line);
        if (bytesAfterEach != nullptr) {
            // Taken right after each line, so the caller can check the count at every step and not
            // just at the end.
            bytesAfterEach->push_back(reader.bytesRead());
        }
    }
    return lines;
}

std::vector<LineCase> lineCases() {
    const std::string longLine(1000000, 'x');
    std::string manyShortLines;
    std::vector<std::string> manyShortExpected;
    // Content and expected lines grow together. The lines are 6 to 8 bytes long, from row 0 to row
    // 499 with their LF, so with chunks of 7 bytes their ends drift across the chunk boundaries.
    for (int i = 0; i < 500; ++i) {
        manyShortExpected.push_back("row " + std::to_string(i) + "\n");
        manyShortLines += manyShortExpected.back();
    }
    return {
        {"EmptyFile", "", StreamingLineReader::defaultChunkSize, {}},
        {"NoFinalLF", "a\nb", StreamingLineReader::defaultChunkSize, {"a\n", "b"}},
        {"FinalLFGivesNoEmptyLine", "a\nb\n", StreamingLineReader::defaultChunkSize, {"a\n", "b\n"}},
        {"CRLFKept", "x\r\n", StreamingLineReader::defaultChunkSize, {"x\r\n"}},
        {"TwoBareLFs", "\n\n", StreamingLineReader::defaultChunkSize, {"\n", "\n"}},
        {"MillionByteLineWithoutLF", longLine, StreamingLineReader::defaultChunkSize, {longLine}},
        {"LineLongerThanChunkThenMore", longLine + "\nend", 4096, {longLine + "\n", "end"}},
        // Tiny chunks put line ends on every buffer boundary and compact after nearly every line.
        {"LinesAcrossChunkBoundaries", manyShortLines, 7, manyShortExpected},
        {"LinesAcrossChunkBoundariesNoFinalLF", "ab\ncdefgh\n\nij", 3, {"ab\n", "cdefgh\n", "\n", "ij"}},
    };
}

class StreamingLineReaderLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(StreamingLineReaderLines, HandsOutEveryByteOnceAndThenStaysExhausted) {
    const LineCase& c = GetParam();
    testing::ScratchDirectory dir;
    const auto path = dir.write("input.txt", c.content);

    StreamingLineReader reader(path, c.chunkSize);
    std::vector<std::int64_t> bytesAfterEach;
    const std::vector<std::string> lines = readAllLines(reader, &bytesAfterEach);

    EXPECT_EQ(lines, c.expectedLines);
    std::int64_t expectedTotal = 0;
    // bytesRead counts the bytes handed out, not those fetched ahead from the file. For the lines
    // of 3, 7, 1 and 2 bytes in the last case it must read 3, 10, 11 and 13, though the file is
    // read in chunks of 3.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expectedTotal += static_cast<std::int64_t>(lines[i].size());
        EXPECT_EQ(bytesAfterEach[i], expectedTotal) << "after line " << i;
    }
    EXPECT_EQ(reader.bytesRead(), static_cast<std::int64_t>(c.content.size()));
    // Asked twice, since a caller may call again after the end; neither call may give a line or
    // move the count.
    EXPECT_FALSE(reader.nextLine().has_value());
    EXPECT_FALSE(reader.nextLine().has_value());
    EXPECT_EQ(reader.bytesRead(), static_cast<std::int64_t>(c.content.size()));
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Edges, StreamingLineReaderLines, ::testing::ValuesIn(lineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamingLineReader, LineViewStaysValidUntilTheNextCall) {
    // The first line ends beyond the compaction point, so the next call moves the buffer.
    testing::ScratchDirectory dir;
    // With its LF the first line takes 21 bytes, more than two chunks of 8.
    const std::string first(20, 'a');
    const auto path = dir.write("input.txt", first + "\nsecond\n");
    StreamingLineReader reader(path, 8);
    const auto line = reader.nextLine();
    ASSERT_TRUE(line.has_value());
    // Compared before the second nextLine, after which this view may no longer be read.
    EXPECT_EQ(*line, first + "\n");
    EXPECT_EQ(reader.nextLine(), std::optional<std::string_view>("second\n"));
}

// A reader that takes runs of buffered lines, every other time one line less than buffered,
// meets every line once, in order, whatever the chunk size; the last line without LF is only
// handed out by nextLine.
TEST(StreamingLineReader, RunsOfBufferedLinesAndSingleLinesInterleave) {
    for (const LineCase& c : lineCases()) {
        SCOPED_TRACE(c.name);
        testing::ScratchDirectory dir;
        StreamingLineReader reader(dir.write("in.txt", c.content), c.chunkSize);
        std::string seen;
        bool takeAll = true;
        while (true) {
            // An empty run means that no complete line is buffered; the loop then falls back to
            // nextLine, which can fetch more.
            std::string_view run = reader.bufferedLines();
            // Drops the last line of the run. The search starts before the final LF: in a run of
            // a, LF, b, LF it finds the first LF and keeps two bytes. A run of one lettered line
            // becomes empty and goes to nextLine.
            if (!run.empty() && !takeAll) run = run.substr(0, run.rfind('\n', run.size() - 2) + 1);
            takeAll = !takeAll;
            if (!run.empty()) {
                ASSERT_TRUE(run.ends_with('\n'));
                // The run is only a view, so it is copied before the reader moves on.
                seen += run;
                reader.skipBufferedLines(run.size());
            } else if (const std::optional<std::string_view> line = reader.nextLine()) {
                seen += *line;
            } else {
                // Reached when there is neither a buffered line nor a next one, which is the end
                // of the file.
                break;
            }
            EXPECT_EQ(reader.bytesRead(), static_cast<std::int64_t>(seen.size()));
        }
        EXPECT_EQ(seen, c.content);
    }
}

TEST(StreamingLineReader, OpenFailureIsTheFileSystemError) {
    testing::ScratchDirectory dir;
    try {
        // The constructor itself must throw, before a line is asked for, and the error must carry
        // the path as well as the system's code.
        StreamingLineReader reader(dir.file("missing.csv"), StreamingLineReader::defaultChunkSize);
        FAIL() << "opened a missing file";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), dir.file("missing.csv"));
    }
}

TEST(StreamingLineReader, ReadFailureIsThrownNotTakenForTheEnd) {
    // A directory opens for reading but every read fails with EISDIR.
    testing::ScratchDirectory dir;
    const auto sub = dir.file("folder");
    std::filesystem::create_directory(sub);
    // Opening succeeds here, so the failure can surface only in nextLine.
    StreamingLineReader reader(sub, StreamingLineReader::defaultChunkSize);
    try {
        reader.nextLine();
        FAIL() << "a failed read looked like the end of input";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
}

}  // namespace
}  // namespace veilbrook
