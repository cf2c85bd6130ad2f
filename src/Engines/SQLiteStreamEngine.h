#pragma once

// Inspects and scrubs SQLite database files. The input is only ever opened read-only. The scrub
// builds the output afresh from the input's schema, copying each table's rows in one statement
// that scrubs the ruled columns on the way, then adds the remaining indexes and the triggers and
// checks the file's integrity. An input whose content that build would not reproduce exactly (a
// virtual table, statistics, generated columns) or that fails it is scrubbed the older way
// instead: copied page by page with SQLite's online backup, its ruled columns rewritten in place
// with the triggers removed and restored afterwards, the file rebuilt and checked. Both ways give
// the same content.

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/ScrubMetrics.h"
#include "Engines/ScrubJob.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"

namespace veilbrook::SQLiteStreamEngine {

// User tables in name order (SQLite's own "sqlite…" tables left out) with their columns, exact
// row counts and up to 50 sample rows. Throws the file system's error when the input's size
// cannot be read and VeilbrookError::sqliteError when the file cannot be opened or listed.
DumpInspectionResult inspect(const std::filesystem::path& path);

// How long the scrub waits for another program to release its lock on the input.
inline constexpr std::chrono::milliseconds defaultInputLockWait{10000};

// Writes a scrubbed copy of `inputPath` to `outputPath` (an existing file there is replaced).
// Each ruled table is rewritten by one statement; a full-text table's index is built again from
// its scrubbed text, and the finished file keeps no byte of what was replaced or deleted. `rowsProcessed` counts every row of a table with active rules. Throws the file
// system's errors, VeilbrookError::sqliteError (also when the input stays locked for
// `inputLockWait`), and VeilbrookError::cancelled() once a stop has been requested. No output is
// left behind after a cancellation or a failure past the copy of the input.
// One thread rewrites the file whatever `job.threads` asks.
enum class ScrubMethod {
    buildAfreshWhereItCan,
    // Always copy and rewrite: the reference the fresh build is compared with.
    copyAndRewrite,
    // Only the fresh build: an input it leaves to the copy and rewrite fails the run instead.
    buildAfreshOnly,
};
ScrubMetrics scrub(const ScrubJob& job, std::chrono::milliseconds inputLockWait = defaultInputLockWait,
                   ScrubMethod method = ScrubMethod::buildAfreshWhereItCan);

}  // namespace veilbrook::SQLiteStreamEngine
