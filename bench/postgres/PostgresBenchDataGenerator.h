#pragma once

// Writes a synthetic plain PostgreSQL dump for the whole-file benchmark: pg_dump's preamble and
// DDL, then COPY blocks of two eight-column tables, customers and orders, taking turns. Two
// columns of each table hold personal data, so a scrub with those rules touches a quarter of
// the cells. Values come from a fixed seed so runs compare; a few carry COPY escapes and NULLs.

#include <cstdint>
#include <filesystem>

namespace veilbrook::bench {

struct GeneratedDump {
    std::int64_t bytes = 0;
    std::int64_t rows = 0;
};

// Writes whole COPY blocks until the file holds at least `minimumBytes`.
GeneratedDump writePostgresDump(const std::filesystem::path& path, std::int64_t minimumBytes);

}  // namespace veilbrook::bench
