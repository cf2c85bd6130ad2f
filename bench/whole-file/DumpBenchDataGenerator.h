#pragma once

// Writes synthetic SQL dumps of one customers table for the whole-file benchmark, in the three
// shapes the text engines meet: PostgreSQL COPY blocks, PostgreSQL one-row INSERTs and
// MariaDB extended INSERTs. Values come from a fixed seed so runs compare.

#include <cstdint>
#include <filesystem>

namespace veilbrook::bench {

enum class DumpShape { postgresCopy, postgresInsert, mariadbExtendedInsert };

struct GeneratedDump {
    std::int64_t bytes = 0;
    std::int64_t rows = 0;
};

// Writes whole rows (and whole statements) until the file holds at least `minimumBytes`.
GeneratedDump writeCustomerDump(const std::filesystem::path& path, DumpShape shape, std::int64_t minimumBytes);

}  // namespace veilbrook::bench
