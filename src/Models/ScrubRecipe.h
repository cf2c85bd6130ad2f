#pragma once

// A saved set of column rules (and the salt) that can be applied to another dump of the same
// schema. Stored as a `.veilbrook.json` file: pretty-printed, keys sorted, ISO 8601 UTC dates.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DumpModels.h"

namespace veilbrook {

// Why a recipe file could not be read; `what()` describes the first problem found.
class RecipeDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScrubRecipe {
    struct ColumnSpec {
        std::string columnName;
        ScrubStrategy strategy = ScrubStrategy::keepAsIs;
        std::vector<std::string> jsonPaths;
        bool preserveNull = true;
        bool isEnabled = false;

        bool operator==(const ColumnSpec&) const = default;
    };

    struct TableSpec {
        std::string tableName;
        std::vector<ColumnSpec> columns;

        bool operator==(const TableSpec&) const = default;
    };

    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    DumpFormat format = DumpFormat::postgresSQL;
    std::optional<std::string> salt;
    std::chrono::sys_seconds createdAt{};
    std::vector<TableSpec> tables;

    // A version-1 recipe stamped with the current time, holding every table and column rule.
    static ScrubRecipe make(DumpFormat format, std::optional<std::string> salt, const std::vector<TableSchema>& tables);

    // The file's bytes: pretty-printed JSON with sorted keys and "/" written as "\/".
    std::string toJSON() const;
    // Writes toJSON() to `path`, replacing a file there whole or leaving it as it was, and
    // readable by the owner only: the recipe holds the salt in clear text. Throws the file
    // system's error.
    void writeToFile(const std::filesystem::path& path) const;
    // Reads a recipe; throws RecipeDecodingError when any required key is missing or malformed.
    static ScrubRecipe fromJSON(std::string_view text);

    bool operator==(const ScrubRecipe&) const = default;
};

// ISO 8601 internet date-time in UTC without fractions, e.g. 2025-03-01T12:00:00Z.
std::string formatISO8601(std::chrono::sys_seconds time);
// Accepts "Z" or a numeric offset; rejects fractional seconds and dates without a time.
std::optional<std::chrono::sys_seconds> parseISO8601(std::string_view text);

}  // namespace veilbrook
