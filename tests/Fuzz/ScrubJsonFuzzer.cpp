// scrubJSON over any text, with or without key paths.
//
// Options byte: bits 0-2 choose the paths (none, "$", one or several paths, wildcards).
//
// Properties:
//   - the result is the same on a second call (deterministic);
//   - a text that is not a JSON object or array comes back unchanged;
//   - a document nested deeper than 512 levels is refused with UnscrubbableValueError, never
//     handed back unchanged;
//   - otherwise the result is compact JSON with sorted keys that parses, of the same kind at
//     the top level, and every number in it is written as somewhere in the input; every
//     object in it stands where the input had an object with exactly the same keys and every
//     array where the input had an array of the same length; without paths nothing but texts
//     changes, so every object, array, number, flag and null survives as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Engines/DeterministicScrubber.h"
#include "FuzzSupport.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace {

using namespace veilbrook;
using fuzz::check;
using Json = nlohmann::json;

const DeterministicScrubber& scrubber() {
    static const DeterministicScrubber instance("fuzz-salt");
    return instance;
}

const std::vector<std::string>& pathsFor(std::uint8_t bits) {
    static const std::vector<std::vector<std::string>> choices = {
        {},
        {"$"},
        {"$.email"},
        {"$.user.email", "$.user.phone"},
        {"$.*"},
        {"$.items[*].name", "items.card"},
        {"$.a.*.b", "$..", "$.[]"},
        {" $.profile ", "$.tags", "$.note"},
    };
    return choices[bits & 7];
}

// `after` is the scrub of `before`; `withPaths` allows a leaf (or a whole subtree at a path's
// end) to become another value.
void compareShapes(const Json& before, const Json& after, bool withPaths, const std::string& where) {
    if (after.is_object()) {
        check(before.is_object(), "an object in the result was an object", where);
        check(before.size() == after.size(), "an object keeps its number of keys", where);
        auto b = before.begin();
        for (auto a = after.begin(); a != after.end(); ++a, ++b) {
            check(a.key() == b.key(), "an object keeps its keys", where + "." + a.key());
            compareShapes(b.value(), a.value(), withPaths, where + "." + a.key());
        }
        return;
    }
    if (after.is_array()) {
        check(before.is_array() && before.size() == after.size(), "an array keeps its length", where);
        for (std::size_t i = 0; i < after.size(); ++i) {
            compareShapes(before[i], after[i], withPaths, where + "[" + std::to_string(i) + "]");
        }
        return;
    }
    if (withPaths) return;
    if (before.is_string()) {
        check(after.is_string(), "a text stays a text without paths", where);
    } else {
        check(before == after, "only texts change without paths", where);
    }
}

// Depth of the deepest array or object, brackets inside texts not counted.
std::size_t depthOf(const std::string& text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Outside texts the result holds no white space, every number token occurs in the input as
// written, and the keys of every object ascend (an ordered reading keeps them as written).
void checkCompactSortedAndNumbersAsWritten(const std::string& result, const std::string& input) {
    bool inString = false;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const char c = result[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            check(false, "the result is compact", fuzz::printable(result));
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t end = result.find_first_not_of("0123456789+-.eE", i);
            const std::string number = result.substr(i, end - i);
            check(input.find(number) != std::string::npos, "a number keeps its text", number);
            i = end - 1;
        }
    }
    std::vector<const nlohmann::ordered_json*> pending{};
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(result);
    pending.push_back(&ordered);
    while (!pending.empty()) {
        const nlohmann::ordered_json* node = pending.back();
        pending.pop_back();
        const std::string* previous = nullptr;
        for (auto it = node->begin(); it != node->end(); ++it) {
            if (node->is_object()) {
                check(previous == nullptr || *previous < it.key(), "keys are sorted", fuzz::printable(result));
                previous = &it.key();
            }
            if (it->is_structured()) pending.push_back(&*it);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const std::vector<std::string>& paths = pathsFor(input.options);
    const std::string value(input.payload);

    const std::string text = utf8::sanitized(unicode::trimWhitespaceAndNewlines(value));
    const Json before = Json::parse(text, nullptr, false);
    std::string result;
    try {
        result = scrubber().scrubJSON(value, paths);
    } catch (const UnscrubbableValueError&) {
        check(!before.is_discarded() && depthOf(text) > 512, "only a document deeper than 512 levels is refused",
              fuzz::printable(value));
        return 0;
    }
    check(scrubber().scrubJSON(value, paths) == result, "scrubJSON is deterministic");

    if (before.is_discarded() || !(before.is_object() || before.is_array())) {
        check(result == value, "a text that is no JSON object or array is returned unchanged",
              fuzz::printable(value) + " -> " + fuzz::printable(result));
        return 0;
    }
    check(depthOf(text) <= 512, "a document deeper than 512 levels is never returned", fuzz::printable(value));
    const Json after = Json::parse(result, nullptr, false);
    check(!after.is_discarded(), "the result is valid JSON", fuzz::printable(result));
    check(after.is_object() == before.is_object() && after.is_array() == before.is_array(),
          "the result's top level keeps its kind");
    checkCompactSortedAndNumbersAsWritten(result, text);
    bool withPaths = false;
    for (const std::string& path : paths) {
        std::string core(unicode::trimWhitespaceAndNewlines(path));
        if (core.find_first_not_of("$.[]*") != std::string::npos || core.find('*') != std::string::npos) {
            withPaths = true;
        }
    }
    compareShapes(before, after, withPaths, "$");
    return 0;
}
