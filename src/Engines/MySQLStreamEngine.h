#pragma once

// Inspects and scrubs MySQL / MariaDB dumps: SQL text whose table data is written as INSERT /
// REPLACE … VALUES statements (one per line, or spread over several lines) and whose structure is
// written as CREATE TABLE statements, which name the columns of statements without a column
// list. Statements are followed with a real lexer (MySQLStatementReader), so the inspection and
// the scrub see the same data statements. Every other line passes through byte for byte, and so
// does every data statement of a table without active rules. Values are parsed on bytes; only a
// ruled value is decoded.
//
// Fail closed: data of a table with active rules is rewritten, or the scrub fails with an error
// naming the line and the table (a statement that does not parse, that reads its rows from
// outside the dump, or that the end of the file cuts off) and leaves no output. A statement that
// does not end where a well-formed one would fails the scrub whatever its table.
//
// A dump of several databases (mariadb-dump --databases a b, with USE lines) names its tables
// "database.table"; a dump of one database keeps the bare names.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Engines/ScrubMetrics.h"
#include "Engines/ScrubJob.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"

namespace veilbrook::MySQLStreamEngine {

// The label of the scrub's progress reports.
inline constexpr std::string_view progressLabel = "MySQL Stream";

// Tables in order of their first parsed data statement, with their columns, exact row counts and
// up to 50 sample rows; a table whose statements do not parse is listed with the columns of its
// CREATE TABLE. Throws the file system's errors. With several `threads`, the rows of tables
// with all their sample rows are counted on worker threads; the result is that of one thread.
DumpInspectionResult inspect(const std::filesystem::path& path, std::size_t threads = 1);

// Rewrites the INSERTs of tables with active rules, matching rules to columns by name (the
// statement's column list, else the table's columns in `tables`, else "col_1", "col_2", …).
// `rowsProcessed` counts the tuples of every parsed INSERT. Throws the file system's errors and,
// once a stop has been requested and a polling point (every 256 lines) is reached, deletes the
// output and throws VeilbrookError::cancelled(). Data it cannot read deletes the output and
// throws VeilbrookError::unreadableData or dumpEndsInsideData.
// With several `threads`, ruled statements are rewritten on worker threads while the output,
// the metrics, the progress reports, the polling points and the errors stay those of one thread;
// `onProgress` runs on the calling thread.
ScrubMetrics scrub(const ScrubJob& job);

// The table named by a trimmed line starting with CREATE TABLE (IF NOT EXISTS allowed), quotes
// removed; absent when the name is empty.
std::optional<std::string> parseCreateTableName(std::string_view trimmedLine);

// The column a trimmed line of a CREATE TABLE body defines; absent for key, index and
// constraint lines.
std::optional<std::string> parseCreateTableColumn(std::string_view trimmedLine);

}  // namespace veilbrook::MySQLStreamEngine
