#pragma once

// Writes a synthetic customer table as CSV for the whole-file benchmark: ten columns of varied,
// realistic-looking values (a few quoted), generated from a fixed seed so runs compare.

#include <cstdint>
#include <filesystem>

#include "Models/DumpModels.h"

namespace veilbrook::bench {

struct GeneratedCSV {
    std::int64_t bytes = 0;
    std::int64_t rows = 0;
};

// Writes whole rows until the file holds at least `minimumBytes`.
GeneratedCSV writeCustomerCSV(const std::filesystem::path& path, std::int64_t minimumBytes);

// The written table, "customers": its ten columns, none of them ruled yet.
TableSchema customerTable();

}  // namespace veilbrook::bench
