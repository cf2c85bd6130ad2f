/*
 * Turns the words after the program name into a HeadlessArguments value, or throws UsageError with
 * the reason. The first word picks the command; the rest are walked once and split into positional
 * words and option-value pairs, and the positional count is checked after the walk. Preset names
 * and thread counts are resolved during the walk, so a bad one fails before any file is opened;
 * paths are only stored.
 */
#include "HeadlessArguments.h"

#include <string>

namespace veilbrook::headless {

namespace {

// Built from the enumeration, so the error text follows its cases; an entry reads like "Dev
// Staging" (devStaging).
std::string presetChoices() {
    std::string choices;
    for (const ScrubPreset preset : allCases<ScrubPreset>) {
        choices += choices.empty() ? "" : ", ";
        choices += "\"" + std::string(rawValue(preset)) + "\" (" + std::string(caseName(preset)) + ")";
    }
    return choices;
}

// A whole number from 1 to HeadlessArguments::mostThreads, in decimal digits only.
std::size_t threadCount(std::string_view value) {
    std::size_t count = 0;
    // The three-character cap keeps count at 999 or below, so it cannot overflow. It also refuses
    // "0256", while "008" passes as 8.
    bool valid = !value.empty() && value.size() <= 3;
    for (const char c : value) {
        valid = valid && c >= '0' && c <= '9';
        // Once valid is false it stays false and count stops growing. "64" gives 6, then 6 * 10 +
        // 4 = 64.
        if (valid) count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!valid || count < 1 || count > HeadlessArguments::mostThreads) {
        throw UsageError("--threads needs a whole number from 1 to " + std::to_string(HeadlessArguments::mostThreads) +
                         ", not \"" + std::string(value) + "\"");
    }
    return count;
}

}  // namespace

// The 256 in the text is written by hand and has to follow mostThreads.
std::string_view usageText() {
    return "usage: veilbrook-headless inspect FILE\n"
           "       veilbrook-headless scrub FILE OUT [--preset NAME] [--recipe FILE] [--salt-file FILE|-]\n"
           "                                         [--threads N]\n"
           "\n"
           "inspect prints the inspection as JSON; scrub applies the preset, then the recipe, scrubs FILE\n"
           "into OUT with progress on standard error and prints the audit as JSON. The salt comes from\n"
           "--salt-file (a file, or - for standard input; one trailing newline is dropped), else from the\n"
           "recipe, else a fresh random salt that is never shown; an empty or blank salt is refused.\n"
           "--threads sets the worker threads of the scrub, 1 to 256 (1 scrubs on one thread); by\n"
           "default the processors less two.\n"
           "\n"
           "exit status: 0 success, 1 failure, 2 usage mistake, 3 scrubbed but the residual-leak scan\n"
           "found original values in OUT (the audit is still printed).\n";
}

std::optional<ScrubPreset> presetNamed(std::string_view name) {
    if (const std::optional<ScrubPreset> preset = scrubPresetFromRawValue(name)) {
        return preset;
    }
    // Reached only when no title matched; the comparison is exact, including case.
    for (const ScrubPreset preset : allCases<ScrubPreset>) {
        if (caseName(preset) == name) {
            return preset;
        }
    }
    return std::nullopt;
}

HeadlessArguments HeadlessArguments::parse(const std::vector<std::string_view>& arguments) {
    HeadlessArguments parsed;
    if (arguments.empty()) {
        throw UsageError("no command given");
    }
    const std::string_view command = arguments.front();
    // Recognised only as the first word; the words after it are not looked at. The result keeps
    // its default command, which is help.
    if (command == "-h" || command == "--help" || command == "help") {
        return parsed;
    }
    if (command == "inspect") {
        parsed.command = Command::inspect;
    } else if (command == "scrub") {
        parsed.command = Command::scrub;
    } else {
        throw UsageError("unknown command \"" + std::string(command) + "\"");
    }

    std::vector<std::string_view> positional;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A lone "-" and an empty word count as positional. A file name with a leading dash has to
        // be given as "./-name", since "--" does not end the options.
        const bool isOption = argument.size() > 1 && argument.starts_with("-");
        if (!isOption) {
            positional.push_back(argument);
            continue;
        }
        if (parsed.command != Command::scrub) {
            throw UsageError("inspect takes no option \"" + std::string(argument) + "\"");
        }
        if (argument == "--salt") {
            throw UsageError("the salt is not accepted on the command line, where other users can read it; "
                             "use --salt-file FILE or --salt-file - to read it from standard input");
        }
        // Refusing unknown names here is what lets the last branch below stand for --salt-file
        // without testing for it.
        if (argument != "--preset" && argument != "--recipe" && argument != "--salt-file" && argument != "--threads") {
            throw UsageError("unknown option \"" + std::string(argument) + "\"");
        }
        if (i + 1 == arguments.size()) {
            throw UsageError(std::string(argument) + " needs a value");
        }
        // Takes the next word whatever it looks like, so the "-" of "--salt-file -" never becomes
        // a positional. A repeated option overwrites its earlier value.
        const std::string_view value = arguments[++i];
        if (argument == "--preset") {
            parsed.preset = presetNamed(value);
            if (!parsed.preset) {
                throw UsageError("unknown preset \"" + std::string(value) + "\"; choose one of " + presetChoices());
            }
        } else if (argument == "--threads") {
            parsed.threads = threadCount(value);
        } else if (argument == "--recipe") {
            parsed.recipe = std::filesystem::path(value);
        } else {
            parsed.saltFile = std::filesystem::path(value);
        }
    }

    // Counted after the loop because options may stand between the files, as in "scrub a --threads
    // 4 b". The indexing below relies on this check.
    const std::size_t expected = parsed.command == Command::inspect ? 1 : 2;
    if (positional.size() != expected) {
        throw UsageError(parsed.command == Command::inspect ? "inspect needs exactly one FILE"
                                                            : "scrub needs exactly one FILE and one OUT");
    }
    parsed.input = std::filesystem::path(positional[0]);
    if (parsed.command == Command::scrub) {
        parsed.output = std::filesystem::path(positional[1]);
    }
    return parsed;
}

}  // namespace veilbrook::headless
