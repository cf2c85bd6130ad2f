/*
 * Turns byte and row counts into ScrubProgress values and hands them to the callback on the
 * calling thread. Both reporting paths set lastReportTime_ and end in send(), so an unthrottled
 * report also postpones the next throttled one. The rate is an average since construction, not
 * since the last report. Nothing here is locked, so a reporter must not be used from two threads
 * at once.
 */
#include "Engines/ScrubProgressReporter.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Platform/Clock.h"

namespace veilbrook {

namespace {

// Guards the first reports against a division by a near-zero duration.
constexpr double minimumElapsedSeconds = 0.001;

}  // namespace

ScrubProgressReporter::ScrubProgressReporter(ScrubProgressCallback onProgress, std::int64_t totalBytes)
    : ScrubProgressReporter(std::move(onProgress), totalBytes, &clock::nowSeconds) {}

// clock_ must stay declared before startTime_ in the class: members are initialised in declaration
// order, and startTime_ calls clock_.
ScrubProgressReporter::ScrubProgressReporter(ScrubProgressCallback onProgress, std::int64_t totalBytes,
                                             Clock clock)
    : onProgress_(std::move(onProgress)),
      totalBytes_(totalBytes),
      clock_(std::move(clock)),
      startTime_(clock_()),
      lastReportTime_(startTime_) {}

void ScrubProgressReporter::reportIfDue(std::int64_t bytesProcessed, std::int64_t rowsProcessed,
                                        std::string_view currentTable) {
    // At 0.05 s after the last report nothing is sent and lastReportTime_ stays put, so calls in
    // quick succession cannot push the next report back.
    const double now = clock_();
    if (now - lastReportTime_ < throttleSeconds) {
        return;
    }
    lastReportTime_ = now;
    send(bytesProcessed, rowsProcessed, currentTable, now);
}

void ScrubProgressReporter::report(std::int64_t bytesProcessed, std::int64_t rowsProcessed,
                                   std::string_view currentTable) {
    const double now = clock_();
    lastReportTime_ = now;
    send(bytesProcessed, rowsProcessed, currentTable, now);
}

void ScrubProgressReporter::reportComplete(std::int64_t rowsProcessed) {
    report(totalBytes_, rowsProcessed, completeLabel);
}

void ScrubProgressReporter::send(std::int64_t bytesProcessed, std::int64_t rowsProcessed,
                                 std::string_view currentTable, double now) {
    if (!onProgress_) {
        return;
    }
    // With no time elapsed, the rate is computed over 0.001 s.
    const double elapsed = std::max(now - startTime_, minimumElapsedSeconds);
    onProgress_(ScrubProgress{
        .bytesProcessed = bytesProcessed,
        .totalBytes = totalBytes_,
        .rowsProcessed = rowsProcessed,
        .throughputMBPerSec = static_cast<double>(bytesProcessed) / bytesPerMB / elapsed,
        .currentTable = std::string(currentTable),
    });
}

}  // namespace veilbrook
