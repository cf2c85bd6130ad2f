#pragma once

// Writes a PostgreSQL text dump of many tables of the same wide shape, with a handful of sample
// rows each: the schema size, not the data size, is what the workbench's views must cope with.

#include <cstddef>
#include <filesystem>

namespace veilbrook::bench {

// `tableCount` tables of `columnCount` columns (personal, secret and plain ones mixed), each
// with `rowCount` rows, as COPY blocks.
void writeWideSchemaDump(const std::filesystem::path& file, std::size_t tableCount, std::size_t columnCount,
                         std::size_t rowCount);

}  // namespace veilbrook::bench
