#pragma once

// Reads a file from start to end in pieces of the caller's choosing, into the caller's memory,
// and refuses an end that comes at another size than the file had when it was opened: a regular
// file cut short or rewritten while being read never passes for a complete one.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "Platform/FileDescriptor.h"

namespace veilbrook {

class SizeCheckedFileReader {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit SizeCheckedFileReader(const std::filesystem::path& path);

    // Up to `count` bytes into `into`; 0 at the end of the file and on every call after. Throws
    // std::system_error when a read fails, and VeilbrookError::unreadableFile at an end where
    // the bytes read differ from the size at opening (again on every later call).
    std::size_t read(char* into, std::size_t count);

private:
    FileDescriptor handle_;
    // A regular file's size when it was opened (-1 for pipes and devices, whose size says
    // nothing), and the bytes its reads returned.
    std::int64_t sizeAtOpen_ = -1;
    std::int64_t bytesFromFile_ = 0;
    bool atEnd_ = false;
};

}  // namespace veilbrook
