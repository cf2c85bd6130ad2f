#pragma once

// Inspects and scrubs plain-text PostgreSQL dumps: table data in COPY ... FROM stdin blocks or
// in INSERT statements (also those that pg_dump --inserts spreads over several lines when a
// value holds a line break). Every other line of the dump is copied through byte for byte.

#include <cstddef>
#include <filesystem>
#include <stop_token>

#include "Engines/DeterministicScrubber.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Engines/PostgresCopyFormat.h"
#include "Engines/ScrubMetrics.h"
#include "Engines/ScrubJob.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"

namespace veilbrook::PostgresStreamEngine {

// The tables of COPY blocks and parsed INSERT statements, in order of first appearance, with
// exact row counts. Throws the file system's errors. With several `threads`, rows are checked,
// counted and parsed on worker threads; the result and the errors stay those of one thread.
DumpInspectionResult inspect(const std::filesystem::path& path, std::size_t threads = 1);

// Rewrites the dump with the active rules of `tables` applied by table and column name.
// Throws the file system's errors and, once a stop has been requested and a polling point
// (every 1,024 lines and the end of the input) is reached, deletes the output and throws
// VeilbrookError::cancelled().
// With several `threads`, ruled COPY rows and INSERT statements are rewritten on worker threads
// while the output, the metrics, the progress reports, the polling points and the errors stay
// those of one thread; `onProgress` runs on the calling thread. 1 runs everything on it.
ScrubMetrics scrub(const ScrubJob& job);

}  // namespace veilbrook::PostgresStreamEngine
