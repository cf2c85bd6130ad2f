// The personal-data detector over any column name and samples.
//
// Payload: the column name, then the samples, cut at 0x1E. The options byte is unused.
//
// Properties:
//   - analyzeColumn keeps the name as given, preserves NULL, and keeps at most five sample
//     values, each a trimmed, non-empty sample in reading order;
//   - the rule is coherent: enabled exactly when its strategy changes data; a JSON column carries
//     key paths and the JSON strategy; any other category starts with its default strategy;
//   - the same input gives the same rule;
//   - samples made only of ASCII digits never make a column phone unless its name alone does;
//   - a value's own category is one of those a single value can have;
//   - discovered JSON key paths are sorted, distinct and rooted at "$.".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engines/PIIDetector.h"
#include "FuzzSupport.h"
#include "Platform/Utf8.h"

namespace {

using namespace veilbrook;
using fuzz::check;

bool isValueCategory(PIICategory category) {
    switch (category) {
    case PIICategory::email:
    case PIICategory::secretToken:
    case PIICategory::ssn:
    case PIICategory::ipv4:
    case PIICategory::creditCard:
    case PIICategory::phone:
    case PIICategory::none:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Input input(data, size);
    const auto pieces = fuzz::split(input.payload, '\x1E');
    const std::string_view name = pieces.front();
    const std::vector<std::string> samples(pieces.begin() + 1, pieces.end());

    const ColumnRule rule = PIIDetector::analyzeColumn(name, samples);
    check(rule.columnName == name, "the rule keeps the column name as given");
    check(rule.preserveNull, "a detected rule preserves NULL");
    check(rule.isEnabled == (rule.strategy != ScrubStrategy::keepAsIs), "a rule is enabled exactly when it scrubs");
    check(rule.sampleValues.size() <= 5 && rule.sampleValues.size() <= samples.size(),
          "at most five sample values are kept");
    for (const std::string& value : rule.sampleValues) {
        check(!value.empty() && utf8::isValid(value), "a kept sample value is valid, non-empty text");
    }
    if (rule.detectedCategory == PIICategory::jsonb) {
        check(rule.strategy == ScrubStrategy::jsonbPathScrub && !rule.jsonPaths.empty(),
              "a JSON column is scrubbed by its key paths");
    } else if (rule.detectedCategory != PIICategory::none) {
        check(rule.strategy == PIIDetector::defaultStrategy(rule.detectedCategory),
              "a detected category starts with its default strategy");
    } else {
        check(rule.strategy == ScrubStrategy::keepAsIs, "a clean column is kept as it is");
    }
    check(PIIDetector::analyzeColumn(name, samples) == rule, "the detector is deterministic");
    const bool onlyDigitRuns = std::all_of(samples.begin(), samples.end(), [](const std::string& sample) {
        return sample.find_first_not_of("0123456789") == std::string::npos;
    });
    if (onlyDigitRuns && rule.detectedCategory == PIICategory::phone) {
        check(PIIDetector::analyzeColumn(name, {}).detectedCategory == PIICategory::phone,
              "bare digit runs do not make a phone column", fuzz::printable(name));
    }

    for (const std::string& sample : samples) {
        check(isValueCategory(PIIDetector::detectValueCategory(sample)), "a value has a value category");
        PIIDetector::isLikelyCreditCard(sample);
        PIIDetector::isSensitiveJSONKey(sample);
    }
    const std::vector<std::string> paths = PIIDetector::discoverSensitiveJSONPaths(samples);
    check(std::is_sorted(paths.begin(), paths.end()) && std::adjacent_find(paths.begin(), paths.end()) == paths.end(),
          "discovered paths are sorted and distinct");
    for (const std::string& path : paths) {
        check(path.starts_with("$."), "a discovered path is rooted at $.", fuzz::printable(path));
    }
    return 0;
}
