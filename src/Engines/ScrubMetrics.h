#pragma once

// The result every engine's scrub returns; the coordinator copies it into the audit summary.

#include <cstdint>

namespace veilbrook {

struct ScrubMetrics {
    // Rows the engine counted while scrubbing; which rows count is the engine's own choice.
    std::int64_t rowsProcessed = 0;
    // Cells whose output differs from their input.
    std::int64_t cellsScrubbed = 0;
    // The text engines: the writer's bytesWritten at the end; SQLite: the output file's size.
    std::int64_t outputBytes = 0;

    bool operator==(const ScrubMetrics&) const = default;
};

}  // namespace veilbrook
