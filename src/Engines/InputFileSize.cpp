/*
 * Asks the operating system for a path's size without opening the file; stat follows symbolic
 * links, so a link yields the size of its target.
 */
#include "Engines/InputFileSize.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace veilbrook {

std::int64_t inputFileSize(const std::filesystem::path& path) {
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) {
        throw std::filesystem::filesystem_error("cannot read file attributes", path,
                                                std::error_code(errno, std::system_category()));
    }
    return static_cast<std::int64_t>(attributes.st_size);
}

}  // namespace veilbrook
