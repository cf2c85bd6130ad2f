#pragma once

// A fresh, empty folder under the system's temporary directory for one test, removed with
// everything in it when the test ends. Code that writes below $TMPDIR (the demos) can be pointed
// into it; the variable gets its old value back when the folder goes. Also the two file helpers
// the tests share.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

    std::filesystem::path write(std::string_view name, std::string_view bytes) const {
        const std::filesystem::path target = file(name);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return target;
    }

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

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace veilbrook::testing
