#pragma once

// The audit's last step: searches a scrubbed output for values that the inspection sampled
// from ruled columns of the input. The scan is bounded (40 needles, 64 MiB of text or 200 rows
// per SQLite table, 10 hits in text) and never fails: whatever cannot be read is not found.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Models/DumpModels.h"

namespace veilbrook::ResidualLeakScanner {

inline constexpr std::size_t maximumNeedles = 40;
// A text scan stops before the first line that starts at or after this many bytes…
inline constexpr std::int64_t textScanByteLimit = 64LL * 1024 * 1024;
// …and after the line that brings the found needles to at least this many.
inline constexpr std::size_t textScanHitLimit = 10;
inline constexpr int sqliteRowLimitPerTable = 200;

struct Result {
    std::int64_t count = 0;
    // The needles found, in ascending order; as many as `count`.
    std::vector<std::string> samples;

    bool operator==(const Result&) const = default;
};

// Sample values of the enabled, mutating rules of detected columns: each trimmed of white space
// and line breaks and kept when longer than 5 characters; JSON samples of jsonbPathScrub rules
// contribute their sensitive string members instead. Distinct, at most `maximumNeedles`.
std::vector<std::string> collectNeedles(const std::vector<TableSchema>& tables);

// Adds, from a parsed JSON value, every string member longer than 5 characters whose key is
// sensitive or whose value looks personal; descends into other members and into arrays.
void collectSensitiveStrings(const nlohmann::json& value, std::set<std::string>& into);

// The needles of `tables` searched in the output: SQLite outputs through their ruled columns,
// every other format as text, on up to `threads` threads with the result of one.
Result scanForResidualLeaks(const std::filesystem::path& outputPath, DumpFormat format,
                            const std::vector<TableSchema>& tables, std::size_t threads = 1);

// The needles found in the lines that start before `textScanByteLimit`, as a search line by
// line finds them: each line decoded with replacement, ending after the line of the tenth hit.
Result scanTextForNeedles(const std::filesystem::path& path, const std::vector<std::string>& needles,
                          std::size_t threads = 1);

// Reads the first `sqliteRowLimitPerTable` rows of the columns with enabled, mutating rules.
Result scanSQLiteForNeedles(const std::filesystem::path& path, const std::vector<std::string>& needles,
                            const std::vector<TableSchema>& tables);

}  // namespace veilbrook::ResidualLeakScanner
