#pragma once

// The input size every engine reports: the size attribute of the input path, read before the
// engine opens anything.

#include <cstdint>
#include <filesystem>

namespace veilbrook {

// Throws std::filesystem::filesystem_error when the attributes cannot be read at all.
std::int64_t inputFileSize(const std::filesystem::path& path);

}  // namespace veilbrook
