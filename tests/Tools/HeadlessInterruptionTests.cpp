// Runs that end early: killed outright, interrupted, or stopped by a full disk while an older
// output stands at OUT. OUT changes only when a run succeeds; whatever else is left beside it
// is named as a partial file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Engines/OutputFileTestSupport.h"
#include "ScratchDirectory.h"
#include "HeadlessProcess.h"

namespace veilbrook {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessChild;
using testing::HeadlessRun;
using testing::partialFilesIn;
using testing::readBytes;
using testing::ScratchDirectory;

const std::string earlierOutput = "id,email,full_name\n1,an earlier run's output,kept\n";

// About 25 MB: the scrub runs long enough to be caught part way.
std::string largeCSV() {
    std::string text = "id,email,full_name\n";
    text.reserve(26 * 1024 * 1024);
    for (int i = 0; i < 500000; ++i) {
        const std::string n = std::to_string(i);
        text += n + ",person" + n + "@example.com,Person Number" + n + "\n";
    }
    return text;
}

class HeadlessEndingEarly : public ::testing::Test {
protected:
    std::vector<std::string> scrubArguments() const {
        return {"scrub", input.string(), output.string(), "--preset", "devStaging"};
    }

    // Waits until the run has written part of its partial file, then sends `signal`.
    void signalPartWay(HeadlessChild& child, int signal) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : partialFilesIn(scratch.file("."))) {
                std::error_code error;
                const std::uintmax_t size = fs::file_size(scratch.file(name), error);
                if (!error && size > 0) {
                    child.signal(signal);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ADD_FAILURE() << "the run never wrote its partial file";
    }

    std::vector<std::string> entriesOtherThanInputAndOutput() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.file("."))) {
            const fs::path& path = entry.path();
            if (path.filename() != input.filename() && path.filename() != output.filename()) {
                names.push_back(path.filename());
            }
        }
        return names;
    }

    ScratchDirectory scratch;
    fs::path input = scratch.write("big.csv", largeCSV());
    fs::path output = scratch.write("clean.csv", earlierOutput);
};

TEST_F(HeadlessEndingEarly, KilledRunLeavesTheEarlierOutputByteForByte) {
    HeadlessChild child(scrubArguments());
    signalPartWay(child, SIGKILL);
    const HeadlessRun run = child.wait();

    ASSERT_EQ(run.signal, SIGKILL) << "the run ended before it was killed: " << run.err;
    EXPECT_EQ(readBytes(output), earlierOutput);
    // Nothing can clean up after SIGKILL; what stays is marked as partial.
    const std::vector<std::string> left = entriesOtherThanInputAndOutput();
    EXPECT_EQ(left, partialFilesIn(scratch.file(".")));
    EXPECT_LE(left.size(), 1u);
}

TEST_F(HeadlessEndingEarly, InterruptedRunIsCancelledAndLeavesNothingButTheEarlierOutput) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        HeadlessChild child(scrubArguments());
        signalPartWay(child, signal);
        const HeadlessRun run = child.wait();

        EXPECT_EQ(run.exitStatus, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("veilbrook-headless: Scrub operation was cancelled.\n"), std::string::npos) << run.err;
        EXPECT_EQ(readBytes(output), earlierOutput);
        EXPECT_EQ(entriesOtherThanInputAndOutput(), std::vector<std::string>{});
    }
}

TEST_F(HeadlessEndingEarly, SecondInterruptEndsAtOnceAndStillCleansUp) {
    // Whether the cancellation or the second interrupt ends the run depends on timing; either
    // way OUT is the earlier output and no partial file stays.
    HeadlessChild child(scrubArguments());
    signalPartWay(child, SIGINT);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    child.signal(SIGINT);
    const HeadlessRun run = child.wait();

    EXPECT_TRUE(run.exitStatus == 1 || run.exitStatus == 130) << run.exitStatus << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readBytes(output), earlierOutput);
    EXPECT_EQ(entriesOtherThanInputAndOutput(), std::vector<std::string>{});
}

TEST_F(HeadlessEndingEarly, RunStoppedByAFullDiskLeavesTheEarlierOutput) {
    const HeadlessRun run = HeadlessChild(scrubArguments(), {.fileSizeLimit = 1024 * 1024}).wait();
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes(output), earlierOutput);
    EXPECT_EQ(entriesOtherThanInputAndOutput(), std::vector<std::string>{});
}

TEST_F(HeadlessEndingEarly, CompletedRunReplacesTheEarlierOutput) {
    const HeadlessRun run = HeadlessChild(scrubArguments()).wait();
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string written = readBytes(output);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 500001);
    EXPECT_EQ(written.find("person7@example.com"), std::string::npos);
    EXPECT_EQ(entriesOtherThanInputAndOutput(), std::vector<std::string>{});
}

}  // namespace
}  // namespace veilbrook
