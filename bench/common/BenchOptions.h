#pragma once

// The benches' command lines: `--name VALUE` options and bare `--flag`s, in any order.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veilbrook::bench {

class OptionParser {
public:
    // `--name VALUE`; `placeholder` names the value in the usage line.
    OptionParser& value(std::string_view name, std::string_view placeholder, std::function<void(const char*)> store);
    OptionParser& integer(std::string_view name, std::int64_t& target);
    OptionParser& path(std::string_view name, std::string_view placeholder, std::filesystem::path& target);
    // A bare `--name` that sets `target`.
    OptionParser& flag(std::string_view name, bool& target);

    // False on an unknown word or an option whose value is missing; earlier values stay stored.
    [[nodiscard]] bool parse(int argc, char** argv) const;
    // "usage: PROGRAM [--size-mib N] [--dir PATH] ...", every option in the order added.
    [[nodiscard]] std::string usage(std::string_view program) const;

private:
    struct Option {
        std::string name;
        std::string placeholder;  // empty for a flag
        std::function<void(const char*)> store;
    };
    std::vector<Option> options_;
};

// "1,2,4,8": thread counts, each at least 1. Throws std::invalid_argument on anything else.
std::vector<std::size_t> parseThreadCounts(std::string_view list);

// What every engine bench takes: the input's size and the directory of its files (tmpfs).
struct ScrubBenchOptions {
    std::int64_t sizeMiB = 1024;
    std::filesystem::path directory = "/dev/shm";
};

// --size-mib N and --dir PATH.
OptionParser& addScrubBenchOptions(OptionParser& parser, ScrubBenchOptions& options);

}  // namespace veilbrook::bench
