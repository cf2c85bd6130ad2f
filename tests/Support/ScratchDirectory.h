#pragma once

// A fresh, empty folder under the system's temporary directory for one test, removed with
// everything in it when the test ends. Code that writes below $TMPDIR (the demos) can be pointed
// into it; the variable gets its old value back when the folder goes.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace veilbrook::testing {

class ScratchDirectory {
public:
    ScratchDirectory() {
        std::random_device seed;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("veilbrook-test-" + std::to_string(seed()));
        } while (!std::filesystem::create_directory(path_));
    }
    ~ScratchDirectory() {
        if (redirected_) {
            if (previousTemporaryFolder_) {
                ::setenv("TMPDIR", previousTemporaryFolder_->c_str(), 1);
            } else {
                ::unsetenv("TMPDIR");
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

    // Sets $TMPDIR to this folder until it is removed.
    void becomeTemporaryFolder() {
        if (!redirected_) {
            const char* previous = std::getenv("TMPDIR");
            if (previous != nullptr) previousTemporaryFolder_ = previous;
            redirected_ = true;
        }
        ::setenv("TMPDIR", path_.c_str(), 1);
    }

private:
    std::filesystem::path path_;
    bool redirected_ = false;
    std::optional<std::string> previousTemporaryFolder_;
};

}  // namespace veilbrook::testing
