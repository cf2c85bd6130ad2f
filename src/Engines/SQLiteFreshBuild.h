#pragma once

// Builds a scrubbed SQLite output from nothing: the input's schema, each table's rows copied in
// one statement (a ruled table's through the scrub function, its fakes made ahead on worker
// threads), then the remaining indexes and the triggers. Replaced values never reach the output
// file and it holds no free page, so nothing of them can remain.

#include <optional>

#include "Engines/SQLiteScrubRun.h"

namespace veilbrook::SQLiteScrubRun {

// The scrubbed output, published; nothing (and no output) when no table has an active rule
// (copying the pages and rebuilding the copy is faster then) or the input needs the copy and
// rewrite: a virtual table, statistics, generated columns, a column that hides the
// rowid, another text encoding, or any statement that failed, constraint failures included, so
// that the copy and rewrite meets them exactly as it always has. A stop, a lock held past the
// wait and a failed integrity check fail the run.
std::optional<ScrubMetrics> buildAfresh(RunContext& run);

}  // namespace veilbrook::SQLiteScrubRun
