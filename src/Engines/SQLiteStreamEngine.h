#pragma once

// Inspects and scrubs SQLite database files. The input is only ever opened read-only: the scrub
// copies it page by page with SQLite's online backup into a fresh output file, then rewrites
// the ruled columns of that copy in place, in transactions of 2,000 changed rows, with the
// triggers removed while it does so and restored afterwards, and checks the output's integrity.

#include <filesystem>
#include <stop_token>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/ScrubMetrics.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"

namespace veilbrook::SQLiteStreamEngine {

// User tables in name order (SQLite's own "sqlite…" tables left out) with their columns, exact
// row counts and up to 50 sample rows. Throws the file system's error when the input's size
// cannot be read and VeilbrookError::sqliteError when the file cannot be opened or listed.
DumpInspectionResult inspect(const std::filesystem::path& url);

// Writes a scrubbed copy of `inputURL` to `outputURL` (an existing file there is replaced).
// Rows are addressed by rowid, or by primary key in a table without rowid. `rowsProcessed`
// counts every row read from a table with active rules. Throws the file system's errors,
// VeilbrookError::sqliteError, and VeilbrookError::cancelled() once a stop has been requested
// (then no output is left behind).
PostgresStreamEngine::ScrubMetrics scrub(const std::filesystem::path& inputURL,
                                         const std::filesystem::path& outputURL,
                                         const std::vector<TableSchema>& tables,
                                         const DeterministicScrubber& scrubber,
                                         const ScrubProgressCallback& onProgress, std::stop_token stopToken);

}  // namespace veilbrook::SQLiteStreamEngine
