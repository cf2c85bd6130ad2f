#pragma once

// What every fuzz target shares: a property check that stops the run with a message (libFuzzer
// then saves the input), the split of an input into an options byte and a payload, and an
// anonymous in-memory file for the engines, which only read and write paths.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DumpModels.h"
#include "Platform/FileDescriptor.h"

namespace veilbrook::fuzz {

// Prints what failed and aborts, so libFuzzer reports the input as a crash.
[[noreturn]] void fail(std::string_view property, std::string_view detail = {});

inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds) fail(property, detail);
}

// The first byte selects the target's options; the rest is the text under test.
struct Input {
    std::uint8_t options = 0;
    std::string_view payload;

    Input(const std::uint8_t* data, std::size_t size) noexcept {
        if (size > 0) {
            options = data[0];
            payload = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
        }
    }
};

// The payload cut at `separator` into at least one piece.
std::vector<std::string_view> split(std::string_view text, char separator);

// The payload cut into lines, each keeping its LF (the last one may have none).
std::vector<std::string_view> lines(std::string_view text);

// A file that lives only in memory (memfd), reachable by a path under /proc/self/fd, so the
// engines open, truncate and create it like any other file without touching a disk.
class MemoryFile {
public:
    MemoryFile();

    const std::filesystem::path& path() const noexcept { return path_; }
    // Replaces the contents.
    void assign(std::string_view bytes);
    std::string contents() const;

private:
    FileDescriptor handle_;
    std::filesystem::path path_;
};

// Where an engine publishes its output. Outputs appear by renaming a finished partial file
// over their name, which a memfd cannot take, so this is one name in a folder of this process's
// own under /dev/shm (memory again) or, without it, the temporary folder.
class PublishedFile {
public:
    PublishedFile();
    ~PublishedFile();
    PublishedFile(const PublishedFile&) = delete;
    PublishedFile& operator=(const PublishedFile&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // Replaces the contents.
    void assign(std::string_view bytes);
    // Empty when nothing was published.
    std::string contents() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// An active rule chosen by three bits: strategies that keep most texts as they are (the JSON
// scrub of a non-JSON text, a date shift of a non-date) as well as ones that always replace.
// Bit 3 clears preserveNull.
ColumnRule ruleFromBits(std::uint8_t bits, std::string columnName = "c");

// The printable form of a text for failure messages: control and non-ASCII bytes as \xNN.
std::string printable(std::string_view text);

}  // namespace veilbrook::fuzz
