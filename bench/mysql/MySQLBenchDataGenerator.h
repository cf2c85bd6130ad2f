#pragma once

// Writes a synthetic MySQL dump for the whole-file benchmark, laid out as mariadb-dump writes
// one: header comments, a CREATE TABLE body, then extended INSERT lines of about 1 MiB each.
// One customer table of twelve columns with varied, realistic-looking values (some escaped,
// some NULL, some beyond ASCII), generated from a fixed seed so runs compare.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace veilbrook::bench {

inline constexpr std::string_view customerTableName = "customers";
inline constexpr std::array<std::string_view, 12> customerColumns{
    "id",     "customer_uuid", "email",      "full_name", "phone",   "city",
    "country", "created_at",   "updated_at", "status",    "balance", "note"};

struct GeneratedDump {
    std::int64_t bytes = 0;
    std::int64_t rows = 0;
};

// Writes whole INSERT lines until the file holds at least `minimumBytes`.
GeneratedDump writeCustomerDump(const std::filesystem::path& path, std::int64_t minimumBytes);

}  // namespace veilbrook::bench
