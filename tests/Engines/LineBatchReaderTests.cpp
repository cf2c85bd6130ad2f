#include "Engines/LineBatchReader.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(LineBatchReader, AHugeLineDoesNotStayResidentInTheBatchAfterIt) {
    testing::ScratchDirectory dir;
    const std::string huge(4 << 20, 'h');
    LineBatchReader reader(dir.write("in.csv", huge + "\nsmall\nlines\n"), 1024);
    std::string batch;
    ASSERT_TRUE(reader.fill(batch));
    EXPECT_EQ(batch, huge + "\n");
    ASSERT_TRUE(reader.fill(batch));
    EXPECT_EQ(batch, "small\nlines\n");
    EXPECT_LT(batch.capacity(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace veilbrook
