#pragma once

// Looking at what a run leaves beside its output: the partial files of unfinished outputs, the
// mode of a published one.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/AtomicOutputFile.h"

namespace veilbrook::testing {

inline std::vector<std::string> partialFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(AtomicOutputFile::partialMarker) != std::string::npos) names.push_back(name);
    }
    return names;
}

// The permission bits of the entry itself (a link is not followed).
inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat attributes {};
    EXPECT_EQ(::lstat(path.c_str(), &attributes), 0) << path;
    return attributes.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
class UmaskOverride {
public:
    explicit UmaskOverride(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskOverride() { ::umask(previous_); }
    UmaskOverride(const UmaskOverride&) = delete;
    UmaskOverride& operator=(const UmaskOverride&) = delete;

private:
    mode_t previous_;
};

}  // namespace veilbrook::testing
