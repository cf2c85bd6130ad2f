/*
 * Checks what throwIfCancelled does to a BufferedFileWriter with and without a stop request, and
 * what inputFileSize gives for a present and a missing file. The cancel tests look at the folder
 * afterwards as well as at the exception.
 */
#include "Engines/ScrubCancellation.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "Engines/InputFileSize.h"
#include "Models/VeilbrookError.h"
#include "OutputFileTestSupport.h"
#include "ScratchDirectory.h"

namespace veilbrook {
namespace {

TEST(ScrubCancellation, CancelledScrubDropsItsPartialFileAndLeavesTheOutputAsItWas) {
    testing::ScratchDirectory dir;
    const auto output = dir.write("out.csv", "an older output");
    BufferedFileWriter writer(output, BufferedFileWriter::defaultFlushThreshold);
    // Writes as many bytes as the flush threshold, so the cancel comes with real output under way.
    writer.write(std::string(BufferedFileWriter::defaultFlushThreshold, 'x'));
    std::stop_source source;
    source.request_stop();
    try {
        throwIfCancelled(source.get_token(), writer);
        // Without this line a call that returned normally would skip the checks in the catch block
        // unnoticed.
        FAIL() << "a cancelled scrub went on";
    } catch (const VeilbrookError& error) {
        EXPECT_EQ(error.kind(), VeilbrookError::Kind::cancelled);
        EXPECT_STREQ(error.what(), "Scrub operation was cancelled.");
    }
    EXPECT_EQ(testing::readBytes(output), "an older output");
    EXPECT_TRUE(testing::partialFilesIn(dir.file(".")).empty());
}

TEST(ScrubCancellation, RunningScrubIsLeftAlone) {
    testing::ScratchDirectory dir;
    const auto output = dir.file("out.csv");
    BufferedFileWriter writer(output, BufferedFileWriter::defaultFlushThreshold);
    std::stop_source source;
    EXPECT_NO_THROW(throwIfCancelled(source.get_token(), writer));
    // A default-constructed token has no stop state and so can never report a request.
    EXPECT_NO_THROW(throwIfCancelled(std::stop_token(), writer));
    // Writing and closing after both calls shows that they left the writer usable.
    writer.write("kept");
    writer.close();
    EXPECT_EQ(testing::readBytes(output), "kept");
}

TEST(InputFileSize, IsTheSizeAttributeOrTheFileSystemError) {
    testing::ScratchDirectory dir;
    EXPECT_EQ(inputFileSize(dir.write("five.csv", "12345")), 5);
    EXPECT_THROW(inputFileSize(dir.file("missing.csv")), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace veilbrook
