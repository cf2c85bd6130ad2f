/*
 * Exercises a writer that gathers bytes in memory, passes them to a partial file beside the
 * output, and puts the finished file in the output's place on close. The tests look at the scratch
 * directory between calls to see what has reached the disk, and compare it with bytesWritten,
 * which counts accepted bytes whether or not they are stored yet. A second group writes to
 * /dev/full, where a refused write must surface from write, flush and close but not from the
 * destructor.
 */
#include "Engines/BufferedFileWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "OutputFileTestSupport.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

constexpr std::int64_t threshold = BufferedFileWriter::defaultFlushThreshold;

// The size of the one partial file the writer has beside its output.
std::uintmax_t partialSize(const testing::ScratchDirectory& dir) {
    const std::vector<std::string> partial = testing::partialFilesIn(dir.file("."));
    EXPECT_EQ(partial.size(), 1u);
    // A wrong count is a non-fatal expectation, so an empty list still gets here and must not
    // reach front().
    return partial.empty() ? 0 : std::filesystem::file_size(dir.file(partial.front()));
}

TEST(BufferedFileWriter, FlushesExactlyWhenTheThresholdIsReached) {
    testing::ScratchDirectory dir;
    const auto path = dir.file("out.csv");
    BufferedFileWriter writer(path, threshold);

    writer.write(std::string(threshold - 1, 'a'));
    EXPECT_EQ(partialSize(dir), 0u) << "262,143 buffered bytes must not be written yet";
    EXPECT_EQ(writer.bytesWritten(), threshold - 1);

    // This byte makes the buffer exactly 262,144 long: reaching the threshold, not passing it,
    // triggers the write, and the whole buffer goes out.
    writer.write("b");
    EXPECT_EQ(partialSize(dir), static_cast<std::uintmax_t>(threshold));

    writer.write("tail");
    EXPECT_EQ(writer.bytesWritten(), threshold + 4);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the output appears only when it is complete";
    writer.close();
    EXPECT_EQ(testing::readBytes(path), std::string(threshold - 1, 'a') + "btail");
    EXPECT_TRUE(testing::partialFilesIn(dir.file(".")).empty());
}

TEST(BufferedFileWriter, BlocksOfAThresholdOrMoreKeepTheByteOrder) {
    testing::ScratchDirectory dir;
    const auto path = dir.file("blocks.csv");
    BufferedFileWriter writer(path, threshold);
    const std::string first(threshold, '1');
    const std::string second(3 * threshold + 7, '2');

    writer.write("head");
    writer.write(first);   // meets buffered bytes: written after them
    writer.write(second);  // meets an empty buffer: written at once
    writer.write("tail");
    // 4 + threshold + (3 * threshold + 7) + 4 bytes.
    EXPECT_EQ(writer.bytesWritten(), 4 * threshold + 15);
    writer.close();
    EXPECT_EQ(testing::readBytes(path), "head" + first + second + "tail");
}

TEST(BufferedFileWriter, CloseReplacesAnExistingOutputAndAnEmptyRunStillMakesAFile) {
    testing::ScratchDirectory dir;
    const auto fresh = dir.file("fresh.csv");
    {
        BufferedFileWriter writer(fresh, threshold);
        writer.close();
    }
    EXPECT_EQ(std::filesystem::file_size(fresh), 0u);

    const auto existing = dir.write("existing.csv", "old contents that must vanish");
    BufferedFileWriter writer(existing, threshold);
    writer.write("new");
    writer.close();
    EXPECT_EQ(testing::readBytes(existing), "new");
}

TEST(BufferedFileWriter, WithoutCloseTheOutputStaysAsItWasAndThePartialFileGoes) {
    for (const bool explicitDiscard : {false, true}) {
        testing::ScratchDirectory dir;
        const auto path = dir.write("out.csv", "an earlier output");
        {
            BufferedFileWriter writer(path, threshold);
            // Twice the threshold, so that giving up has to drop bytes already on disk and not
            // just a buffer.
            writer.write(std::string(2 * threshold, 'x'));
            // Without this call the destructor alone has to leave the same state behind.
            if (explicitDiscard) writer.discard();
        }
        EXPECT_EQ(testing::readBytes(path), "an earlier output");
        EXPECT_TRUE(testing::partialFilesIn(dir.file(".")).empty());
    }
}

TEST(BufferedFileWriter, OpenFailureIsTheFileSystemError) {
    testing::ScratchDirectory dir;
    try {
        BufferedFileWriter writer(dir.file("no-such-folder") / "out.csv", threshold);
        FAIL() << "created a file in a missing folder";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

// /dev/full refuses every write with ENOSPC, like a full disk.
class BufferedFileWriterOnFullDisk : public ::testing::Test {
protected:
    // Skipping here keeps the test bodies from running. The errors they expect depend on the
    // writer writing to the device itself rather than to a partial file beside it.
    void SetUp() override {
        if (!std::filesystem::exists("/dev/full")) {
            GTEST_SKIP() << "/dev/full is not available";
        }
    }
};

TEST_F(BufferedFileWriterOnFullDisk, FlushAndCloseReportTheWriteError) {
    BufferedFileWriter writer("/dev/full", threshold);
    writer.write("accepted but never stored");
    EXPECT_EQ(writer.bytesWritten(), 25);

    // The second attempt fails like the first because a refused flush keeps its bytes. If they
    // were dropped, the next flush would have nothing to write and would report success for lost
    // data.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            writer.flush();
            FAIL() << "a refused write was reported as success";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::no_space_on_device);
        }
    }
    EXPECT_THROW(writer.close(), std::system_error);
    EXPECT_EQ(writer.bytesWritten(), 25);
}

TEST_F(BufferedFileWriterOnFullDisk, WriteThatReachesTheThresholdThrows) {
    BufferedFileWriter writer("/dev/full", threshold);
    writer.write(std::string(threshold - 1, 'a'));
    EXPECT_THROW(writer.write("b"), std::system_error);
    // The byte whose write threw is counted too: it was accepted into the buffer before the flush
    // was refused.
    EXPECT_EQ(writer.bytesWritten(), threshold);
}

TEST_F(BufferedFileWriterOnFullDisk, ARefusedBlockIsKeptLikeARefusedFlush) {
    BufferedFileWriter writer("/dev/full", threshold);
    // A block this large meets an empty buffer and is written at once, so the error comes from
    // write. The flush and close below fail again only if the refused block was kept.
    EXPECT_THROW(writer.write(std::string(2 * threshold, 'a')), std::system_error);
    EXPECT_EQ(writer.bytesWritten(), 2 * threshold);
    EXPECT_THROW(writer.flush(), std::system_error);
    EXPECT_THROW(writer.close(), std::system_error);
}

TEST_F(BufferedFileWriterOnFullDisk, ReleaseAfterAFailureDoesNotThrow) {
    // The writer is destroyed inside the checked block, with four bytes that cannot be stored. The
    // destructor has to swallow that error.
    EXPECT_NO_THROW({
        BufferedFileWriter writer("/dev/full", threshold);
        writer.write("lost");
    });
}

}  // namespace
}  // namespace veilbrook
