#pragma once

// Scrub progress on standard error: a redrawn bar on a terminal, otherwise a plain line at most
// once a second (and the final one), so a log does not fill with reports.

#include <chrono>
#include <cstdio>
#include <optional>

#include "Models/DumpModels.h"

namespace veilbrook::headless {

class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* stream, bool isTerminal);

    // Called on the coordinator's thread, one report at a time.
    void show(const ScrubProgress& progress);
    // Ends a bar's line; call once the scrub has ended, however it ended.
    void finish();

private:
    std::FILE* stream_;
    bool isTerminal_;
    bool barDrawn_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastLine_;
};

}  // namespace veilbrook::headless
