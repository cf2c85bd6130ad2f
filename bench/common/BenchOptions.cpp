/*
 * Turns command-line words into stored values through a list of options, each a name, a
 * placeholder and a callback. The integer, path and flag helpers only wrap a callback around the
 * caller's variable, which they hold by reference, so that variable must live until parse has run.
 * parse and usage read the same list, which keeps the help text in step with what is accepted.
 * parse prints nothing itself; the caller reports a false result.
 */
#include "BenchOptions.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace veilbrook::bench {

std::vector<std::size_t> parseThreadCounts(std::string_view list) {
    std::vector<std::size_t> counts;
    while (!list.empty()) {
        const std::string_view word = list.substr(0, list.find(','));
        // The comma is dropped along with the word, and min covers the last word, which has none.
        // For "2,16" the first turn removes two characters; the second would remove three but only
        // two are left.
        list.remove_prefix(std::min(word.size() + 1, list.size()));
        // The order matters: stoul is reached only with one to six digits, so it can neither fail
        // to parse nor overflow. "0" passes the digit test and is refused by the last condition.
        if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoul(std::string(word)) < 1) {
            throw std::invalid_argument("thread counts are whole numbers of at least 1, separated by commas");
        }
        counts.push_back(std::stoul(std::string(word)));
    }
    return counts;
}

OptionParser& OptionParser::value(std::string_view name, std::string_view placeholder,
                                  std::function<void(const char*)> store) {
    options_.push_back({std::string(name), std::string(placeholder), std::move(store)});
    return *this;
}

OptionParser& OptionParser::integer(std::string_view name, std::int64_t& target) {
    return value(name, "N", [&target](const char* text) { target = std::atoll(text); });
}

OptionParser& OptionParser::path(std::string_view name, std::string_view placeholder,
                                 std::filesystem::path& target) {
    return value(name, placeholder, [&target](const char* text) { target = text; });
}

OptionParser& OptionParser::flag(std::string_view name, bool& target) {
    // The empty placeholder is what marks a flag. parse then passes a null pointer, so this
    // callback must not read its argument.
    options_.push_back({std::string(name), {}, [&target](const char*) { target = true; }});
    return *this;
}

bool OptionParser::parse(int argc, char** argv) const {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        const Option* match = nullptr;
        for (const Option& option : options_) {
            // The search runs on after a match, so of two options with the same name the one added
            // last wins.
            if (option.name == word) match = &option;
        }
        if (match == nullptr) return false;
        if (match->placeholder.empty()) {
            match->store(nullptr);
        } else if (i + 1 < argc) {
            // The next word is the value whatever it looks like, leading dashes included;
            // advancing i keeps it from being read as an option.
            match->store(argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

std::string OptionParser::usage(std::string_view program) const {
    std::string text = "usage: " + std::string(program);
    for (const Option& option : options_) {
        text += " [" + option.name;
        if (!option.placeholder.empty()) text += " " + option.placeholder;
        text += "]";
    }
    return text;
}

OptionParser& addScrubBenchOptions(OptionParser& parser, ScrubBenchOptions& options) {
    return parser.integer("--size-mib", options.sizeMiB).path("--dir", "PATH", options.directory);
}

}  // namespace veilbrook::bench
