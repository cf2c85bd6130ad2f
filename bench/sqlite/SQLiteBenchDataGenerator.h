#pragma once

// Builds a synthetic SQLite database for the whole-file benchmark: a large customers table
// (email, full name and phone among eight columns, with a trigger and optionally an index on
// email), plus a small orders table that refers to it. Values come from a fixed seed so runs
// compare.

#include <cstdint>
#include <filesystem>

namespace veilbrook::bench {

struct GeneratedDatabase {
    std::int64_t bytes = 0;
    std::int64_t customerRows = 0;
    std::int64_t orderRows = 0;
};

// Adds customer rows until the file holds at least `minimumBytes` (before the optional index),
// or exactly `customerRows` rows when that is positive. Throws std::runtime_error with SQLite's
// message on failure.
GeneratedDatabase writeCustomerDatabase(const std::filesystem::path& path, std::int64_t minimumBytes,
                                        bool indexEmail, std::int64_t customerRows = 0);

}  // namespace veilbrook::bench
