/*
 * Checks that LineBatchReader cuts a file into batches of complete lines or, given a predicate, of
 * complete records. fill() replaces the caller's string with the next batch until it returns
 * false; lines are added while the batch is below the target or the predicate says that the record
 * goes on. Small cases spell out the cuts by hand, and a simple reference that looks at the lines
 * alone judges large inputs whose lines cross the reader's own reads.
 */
#include "Engines/LineBatchReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

// A CSV lexer's view: a record ends only where the double quotes seen so far are balanced.
struct QuoteBalance {
    bool open = false;
    bool operator()(std::string_view line) {
        // Each quote flips the state, which lasts from line to line: 1,"multi leaves it open and
        // gives false, line" closes it and gives true. A doubled quote flips twice and changes
        // nothing.
        for (const char c : line) open = open != (c == '"');
        return !open;
    }
};

struct Case {
    const char* name;
    std::string input;
    std::size_t batchBytes;
    bool csvRecords;
    std::vector<std::string> batches;
};

TEST(LineBatchReader, BatchesAreWholeRecordsOfAtLeastTheTargetSize) {
    // The target is a minimum, not a limit: with 3 bytes, "a\n" has only 2, so "bb\n" joins it and
    // the batch ends at 5.
    const Case cases[] = {
        {"lines gathered up to the target", "a\nbb\nccc\n", 3, false, {"a\nbb\n", "ccc\n"}},
        {"one line each", "a\nbb\nccc\n", 1, false, {"a\n", "bb\n", "ccc\n"}},
        {"a line longer than the target stays whole", std::string(10, 'x') + "\ny\n", 4, false,
         {std::string(10, 'x') + "\n", "y\n"}},
        {"the last line without LF", "a\nb", 100, false, {"a\nb"}},
        {"CR LF kept", "a\r\nb\r\n", 1, false, {"a\r\n", "b\r\n"}},
        {"an empty file has no batch", "", 10, false, {}},
        {"a quoted line break never ends a batch", "1,\"multi\nline\"\n2,x\n", 1, true,
         {"1,\"multi\nline\"\n", "2,x\n"}},
        {"an unbalanced quote runs to the end", "1,\"open\n2,x\n3,y\n", 1, true, {"1,\"open\n2,x\n3,y\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDirectory dir;
        LineBatchReader reader(dir.write("in.csv", c.input), c.batchBytes);
        QuoteBalance lexer;
        std::vector<std::string> batches;
        // Leftover content shows whether fill() replaces the string instead of appending to it.
        std::string batch = "stale bytes";
        std::size_t position = 0;
        std::int64_t lines = 0;
        while (c.csvRecords ? reader.fill(batch, lexer) : reader.fill(batch)) {
            batches.push_back(batch);
            position += batch.size();
            lines += std::ranges::count(batch, '\n') + (batch.ends_with('\n') ? 0 : 1);
            EXPECT_EQ(reader.bytesRead(), static_cast<std::int64_t>(position));
            EXPECT_EQ(reader.linesRead(), lines);
        }
        EXPECT_EQ(batches, c.batches);
        EXPECT_TRUE(batch.empty());
        EXPECT_FALSE(reader.fill(batch));
    }
}

// The cut as the lines alone decide it: at the first line past the target after which a record
// may end.
std::vector<std::string> referenceBatches(std::string_view input, std::size_t batchBytes, QuoteBalance lexer) {
    std::vector<std::string> batches(1);
    while (!input.empty()) {
        // Without an LF find() gives npos, min() picks size() - 1 and the length becomes the whole
        // rest. The loop condition keeps size() - 1 from wrapping around on empty input.
        const std::size_t length = std::min(input.find('\n'), input.size() - 1) + 1;
        const std::string_view line = input.substr(0, length);
        input.remove_prefix(length);
        batches.back() += line;
        // The predicate stands first so that it sees each line, even while the batch is too small.
        // With the operands swapped, && would skip it and the quote state would miss lines.
        if (lexer(line) && batches.back().size() >= batchBytes) batches.emplace_back();
    }
    // A cut at the very end of the input, or no input at all, leaves an empty batch, which the
    // reader does not deliver.
    if (batches.back().empty()) batches.pop_back();
    return batches;
}

// The file is read in pieces that need not end on a line: a cut near the end of a piece, a line
// longer than a piece or than the whole target, CR LF split between two pieces and a last line
// without LF all give the batches and lines the lines alone give.
TEST(LineBatchReader, CutsAreThoseOfTheLinesWhereverTheReadsEnd) {
    const auto lines = [](std::initializer_list<std::size_t> lengths, std::string_view terminator, std::size_t repeat) {
        std::string text;
        for (std::size_t i = 0; i < repeat; ++i) {
            for (const std::size_t length : lengths) {
                // The letter depends on the position in the text, which helps a shifted cut to
                // show up.
                text.append(length, static_cast<char>('a' + text.size() % 26));
                text += terminator;
            }
        }
        return text;
    };
    std::string quoted = lines({100, 3000}, "\n", 40);
    // The quote opened before the 100 lines of 5000 letters closes only after them, which makes
    // one record of about 500 KB, past the three smaller targets.
    quoted += "\"" + lines({5000}, "\n", 100) + "\"\n" + lines({70}, "\n", 3000);
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"short lines", lines({1, 40, 150, 16383, 16384, 16385}, "\n", 60)},
        {"CR LF", lines({10, 16382, 16383, 65535, 99}, "\r\n", 40)},
        {"lines longer than a read", lines({300000, 10, 700000, 1100000, 20}, "\n", 2)},
        {"no final LF", lines({64, 262143, 5}, "\n", 5) + std::string(70000, 'z')},
        {"a quoted record of many lines", quoted},
    };
    for (const auto& c : cases) {
        for (const std::size_t batchBytes : {std::size_t{1000}, std::size_t{16384}, std::size_t{262144},
                                             LineBatchReader::defaultBatchBytes}) {
            SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(batchBytes));
            testing::ScratchDirectory dir;
            LineBatchReader reader(dir.write("in.csv", c.input), batchBytes);
            const std::vector<std::string> expected = referenceBatches(c.input, batchBytes, {});
            std::vector<std::string> batches;
            std::string batch;
            std::string linesSeen;
            QuoteBalance lexer;
            std::size_t batchStart = 0;  // in the input
            const auto mayEndAfter = [&](std::string_view line) {
                linesSeen += line;
                // Runs inside fill(), when batch already holds the line: its end offset there is
                // the bytes seen so far less those of finished batches. batchStart may therefore
                // move only after fill() returns.
                EXPECT_EQ(LineBatchReader::lineEnd(batch, line), linesSeen.size() - batchStart);
                EXPECT_EQ(reader.bytesRead(), static_cast<std::int64_t>(linesSeen.size()));
                return lexer(line);
            };
            while (reader.fill(batch, mayEndAfter)) {
                batches.push_back(batch);
                batchStart += batch.size();
            }
            EXPECT_EQ(linesSeen, c.input);
            ASSERT_EQ(batches.size(), expected.size());
            // Compared as a truth value, so that a mismatch does not print the whole batches.
            EXPECT_TRUE(batches == expected);
            EXPECT_EQ(reader.linesRead(), std::ranges::count(c.input, '\n') + (c.input.ends_with('\n') ? 0 : 1));
        }
    }
}

TEST(LineBatchReader, AHugeLineDoesNotStayResidentInTheBatchAfterIt) {
    testing::ScratchDirectory dir;
    const std::string huge(4 << 20, 'h');
    LineBatchReader reader(dir.write("in.csv", huge + "\nsmall\nlines\n"), 1024);
    std::string batch;
    ASSERT_TRUE(reader.fill(batch));
    EXPECT_EQ(batch, huge + "\n");
    ASSERT_TRUE(reader.fill(batch));
    EXPECT_EQ(batch, "small\nlines\n");
    // The string held more than 4 MiB for the first batch. For the 12 bytes of the second, fill()
    // must have given that memory back.
    EXPECT_LT(batch.capacity(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace veilbrook
