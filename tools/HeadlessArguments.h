#pragma once

// The runner's command line:
//     veilbrook-headless inspect FILE
//     veilbrook-headless scrub FILE OUT [--preset NAME] [--recipe FILE] [--salt-file FILE|-]
//                                       [--threads N]
// The salt is only ever read from a file or standard input: a command line is visible to
// every user of the machine.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DumpModels.h"

namespace veilbrook::headless {

// A command line that cannot be run; `what()` says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HeadlessArguments {
    enum class Command { help, inspect, scrub };

    Command command = Command::help;
    std::filesystem::path input;
    std::filesystem::path output;
    std::optional<ScrubPreset> preset;
    std::optional<std::filesystem::path> recipe;
    // "-" stands for standard input.
    std::optional<std::filesystem::path> saltFile;
    // Worker threads of the scrub, from 1 (one thread) to mostThreads; absent: the default.
    std::optional<std::size_t> threads;
    static constexpr std::size_t mostThreads = 256;

    // `arguments` without the program name. Throws UsageError.
    static HeadlessArguments parse(const std::vector<std::string_view>& arguments);
};

std::string_view usageText();

// A preset by its shown title ("Dev Staging") or its case name ("devStaging").
std::optional<ScrubPreset> presetNamed(std::string_view name);

}  // namespace veilbrook::headless
