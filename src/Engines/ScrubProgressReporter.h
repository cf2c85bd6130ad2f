#pragma once

// Progress reports of one scrub: the start time, the 0.08 s throttle of the text engines, the
// unthrottled report of the SQLite engine and the final "Complete" report.
//
// A text engine's polling point is, in this order:
//     throwIfCancelled(stopToken, writer);                          // ScrubCancellation.h
//     reporter.reportIfDue(reader.bytesRead(), rows, label);
// and after the output has been closed without error:
//     reporter.reportComplete(rows);

#include <cstdint>
#include <functional>
#include <string_view>

#include "Models/DumpModels.h"

namespace veilbrook {

// Called synchronously on the engine's thread; an empty function means no reports are wanted.
using ScrubProgressCallback = std::function<void(const ScrubProgress&)>;

class ScrubProgressReporter {
public:
    // Seconds as a double; only differences are used.
    using Clock = std::function<double()>;

    static constexpr double throttleSeconds = 0.08;
    static constexpr std::string_view completeLabel = "Complete";

    // Takes the start time, which also stands as the last report's time until a first report.
    ScrubProgressReporter(ScrubProgressCallback onProgress, std::int64_t totalBytes);
    ScrubProgressReporter(ScrubProgressCallback onProgress, std::int64_t totalBytes, Clock clock);

    // The text engines' throttled report: sent only when at least throttleSeconds have passed
    // since the last report (or the start).
    void reportIfDue(std::int64_t bytesProcessed, std::int64_t rowsProcessed, std::string_view currentTable);
    // A report sent whatever the time since the last one.
    void report(std::int64_t bytesProcessed, std::int64_t rowsProcessed, std::string_view currentTable);
    // The last report of a scrub that completed: all input bytes processed, labelled "Complete".
    void reportComplete(std::int64_t rowsProcessed);

    std::int64_t totalBytes() const noexcept { return totalBytes_; }

private:
    void send(std::int64_t bytesProcessed, std::int64_t rowsProcessed, std::string_view currentTable, double now);

    ScrubProgressCallback onProgress_;
    std::int64_t totalBytes_;
    Clock clock_;
    double startTime_;
    double lastReportTime_;
};

}  // namespace veilbrook
