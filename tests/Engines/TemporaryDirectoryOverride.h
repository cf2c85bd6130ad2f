#pragma once

// Points TMPDIR, where the demos are written, at a folder of the test's while it lives and puts
// the old value (or its absence) back afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace veilbrook::testing {

class TemporaryDirectoryOverride {
public:
    explicit TemporaryDirectoryOverride(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryDirectoryOverride() {
        if (previous_) {
            ::setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    TemporaryDirectoryOverride(const TemporaryDirectoryOverride&) = delete;
    TemporaryDirectoryOverride& operator=(const TemporaryDirectoryOverride&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace veilbrook::testing
