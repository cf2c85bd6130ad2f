/*
 * Drives ScrubProgressReporter with a clock set by hand and a callback that stores each report,
 * then compares the reports with values worked out from the clock. Both the clock function and the
 * callback point back at local objects, so the tests declare those before the reporter. The cases
 * cover the throttle, the final report, a run that takes no time and a missing callback.
 */
#include "Engines/ScrubProgressReporter.h"

#include <gtest/gtest.h>

#include <vector>

namespace veilbrook {
namespace {

// A clock the test moves by hand, so the throttle is checked without waiting.
struct ManualClock {
    double now = 0;
    // The function reads now through this, so a change made by the test shows at the reporter's
    // next look; the clock must stay in place meanwhile.
    ScrubProgressReporter::Clock function() {
        return [this] { return now; };
    }
};

struct Recorder {
    std::vector<ScrubProgress> reports;
    ScrubProgressCallback callback() {
        return [this](const ScrubProgress& progress) { reports.push_back(progress); };
    }
};

TEST(ScrubProgressReporter, SendsAtMostOneReportPer80Milliseconds) {
    ManualClock clock;
    Recorder recorder;
    ScrubProgressReporter reporter(recorder.callback(), 10 * 1048576, clock.function());

    struct Step {
        double time;
        bool expectReport;
    };
    // Measured from the start for the first report, then from the last report sent.
    const Step steps[] = {{0.05, false}, {0.0799, false}, {0.08, true}, {0.15, false}, {0.16, true}, {0.5, true}};
    std::int64_t rows = 0;
    std::size_t expectedReports = 0;
    // Reports go out at 0.08, 0.16 and 0.5 s. The step at 0.15 s is only 0.07 s after the last
    // report and sends nothing.
    for (const Step& step : steps) {
        clock.now = step.time;
        rows += 1024;
        reporter.reportIfDue(rows * 100, rows, "people");
        expectedReports += step.expectReport ? 1 : 0;
        EXPECT_EQ(recorder.reports.size(), expectedReports) << "at " << step.time << " s";
    }

    // The first report falls on the third step: 3 * 1024 = 3072 rows and 307200 bytes in 0.08 s,
    // about 3.66 MB/s.
    const ScrubProgress& first = recorder.reports.front();
    EXPECT_EQ(first.bytesProcessed, 3 * 1024 * 100);
    EXPECT_EQ(first.totalBytes, 10 * 1048576);
    EXPECT_EQ(first.rowsProcessed, 3 * 1024);
    EXPECT_DOUBLE_EQ(first.throughputMBPerSec, 3 * 1024 * 100 / 1048576.0 / 0.08);
    EXPECT_EQ(first.currentTable, "people");
}

TEST(ScrubProgressReporter, CompleteReportIsSentWhateverTheTimeAndCountsAllInput) {
    ManualClock clock;
    Recorder recorder;
    ScrubProgressReporter reporter(recorder.callback(), 2 * 1048576, clock.function());
    clock.now = 0.5;
    reporter.reportIfDue(1000, 10, "people");
    // Only 10 ms after the last report, inside the throttle window, yet the final report must
    // still go out.
    clock.now = 0.51;
    reporter.reportComplete(42);

    ASSERT_EQ(recorder.reports.size(), 2u);
    const ScrubProgress& last = recorder.reports.back();
    EXPECT_EQ(last.currentTable, "Complete");
    // Just 1000 bytes were reported before, but completion counts the whole 2 MB: 2 / 0.51 is
    // about 3.92 MB/s.
    EXPECT_EQ(last.bytesProcessed, 2 * 1048576);
    EXPECT_EQ(last.totalBytes, 2 * 1048576);
    EXPECT_EQ(last.rowsProcessed, 42);
    EXPECT_DOUBLE_EQ(last.throughputMBPerSec, 2 / 0.51);
}

TEST(ScrubProgressReporter, ThroughputOfAnInstantScrubUsesOneMillisecond) {
    ManualClock clock;
    Recorder recorder;
    ScrubProgressReporter reporter(recorder.callback(), 0, clock.function());
    // The clock stays at 0, so no time has passed, and with no bytes either the rate must be 0
    // rather than not a number.
    reporter.reportComplete(0);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].bytesProcessed, 0);
    EXPECT_EQ(recorder.reports[0].totalBytes, 0);
    EXPECT_EQ(recorder.reports[0].throughputMBPerSec, 0);

    // One megabyte over the one-millisecond minimum gives 1 / 0.001 = 1000. The recorder is
    // shared, so this report has index 1.
    ScrubProgressReporter sized(recorder.callback(), 1048576, clock.function());
    sized.reportComplete(0);
    EXPECT_DOUBLE_EQ(recorder.reports[1].throughputMBPerSec, 1000.0);
}

TEST(ScrubProgressReporter, WithoutACallbackNothingIsCalled) {
    ManualClock clock;
    ScrubProgressReporter reporter(ScrubProgressCallback(), 100, clock.function());
    // One second is past the throttle, so a report is due and only the missing callback keeps it
    // from going out.
    clock.now = 1;
    EXPECT_NO_THROW(reporter.reportIfDue(10, 1, "t"));
    EXPECT_NO_THROW(reporter.reportComplete(1));
}

}  // namespace
}  // namespace veilbrook
