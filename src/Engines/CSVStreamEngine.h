#pragma once

// Inspects and scrubs delimited text files (comma, tab or semicolon separated, a header line,
// optionally a UTF-8 byte-order mark). A file is one table. The scrub rewrites only the ruled
// fields; everything else (header, blank lines, line ends, quoting, bytes that are not UTF-8,
// the backslash escapes of a PostgreSQL text-format export) goes out byte for byte as it came.

#include <cstddef>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "Engines/DeterministicScrubber.h"
#include "Engines/ParallelBatchPipeline.h"
#include "Engines/ScrubMetrics.h"
#include "Engines/ScrubJob.h"
#include "Engines/ScrubProgressReporter.h"
#include "Models/DumpModels.h"

namespace veilbrook::CSVStreamEngine {

struct DelimiterAndBOM {
    char delimiter = ',';
    bool hasBOM = false;

    bool operator==(const DelimiterAndBOM&) const = default;
};

// From the first 8,192 bytes: TAB for a .tsv file, else whichever of ",", TAB, ";" occurs most
// often outside quotes in the first line (the earlier one on a tie). Throws the file system's
// error when the file cannot be opened or read.
DelimiterAndBOM detectDelimiterAndBOM(const std::filesystem::path& path);

// One table named after the file. Throws the file system's errors, and
// VeilbrookError::unreadableFile when the file holds no header.
DumpInspectionResult inspect(const std::filesystem::path& path);

// Scrubs `job.tables.front()`, the one table of a CSV/TSV file; a job without a table throws
// std::invalid_argument.
// Rewrites the fields of the table's active rules, by header position. Only the table's name and
// columns are read. An unquoted empty field is read as NULL and a quoted empty one ("") as an
// empty text, and each is written back as such. A ruled field keeps its quotes and gains them
// where its new text needs them. Throws the file system's errors; VeilbrookError::unreadableFile
// when the file ends inside a quoted field or a ruled value cannot be rewritten (naming the
// line); and, once a stop has been requested and a polling point is reached, deletes the
// output and throws VeilbrookError::cancelled().
//
// With more than one thread, records are rewritten on that many workers between one reader and
// the calling thread, which writes, reports progress and polls the stop; the output, figures,
// reports and errors stay those of one thread (threads = 1, the reference path).
ScrubMetrics scrub(const ScrubJob& job, char delimiter, bool hasBOM);

// One output line ending in LF. A field holding the delimiter, a double quote, LF or CR is
// quoted with its double quotes doubled; every other field is written as it is. A row of one
// empty field is written as "" so that it does not read back as a blank line.
std::string formatCSVRow(std::span<const std::string_view> fields, char delimiter);

}  // namespace veilbrook::CSVStreamEngine
