/*
 * Counts the bytes read from an open file and, once a read returns nothing, compares the count
 * with the size taken at opening.
 */
#include "Engines/SizeCheckedFileReader.h"

#include <string>
#include <sys/stat.h>

#include "Models/VeilbrookError.h"

namespace veilbrook {

SizeCheckedFileReader::SizeCheckedFileReader(const std::filesystem::path& path)
    : handle_(FileDescriptor::openForReading(path)) {
    struct stat attributes {};
    // Asks the open descriptor, not the path, so the size belongs to the file being read; if fstat
    // fails, the end goes unchecked.
    if (::fstat(handle_.get(), &attributes) == 0 && S_ISREG(attributes.st_mode)) {
        sizeAtOpen_ = static_cast<std::int64_t>(attributes.st_size);
    }
}

std::size_t SizeCheckedFileReader::read(char* into, std::size_t count) {
    if (atEnd_) return 0;
    // Zero bytes count as the end, so count must be above zero.
    const std::size_t got = handle_.readSome(into, count);
    if (got == 0) {
        // Checked before the end is recorded, so every later call fails the same way.
        if (sizeAtOpen_ >= 0 && bytesFromFile_ != sizeAtOpen_) {
            throw VeilbrookError::unreadableFile("The file changed while it was being read (" + std::to_string(sizeAtOpen_) +
                                             " bytes expected, " + std::to_string(bytesFromFile_) + " read).");
        }
        atEnd_ = true;
    }
    bytesFromFile_ += static_cast<std::int64_t>(got);
    return got;
}

}  // namespace veilbrook
