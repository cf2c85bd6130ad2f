#pragma once

// Classifies a column into a personal-data category from its name and sample values, and gives
// the strategy a category starts with (by default or under a preset). Stateless and thread-safe:
// the compiled patterns are built once, on first use, and shared read-only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Models/DumpModels.h"

namespace veilbrook::PIIDetector {

// The one entry the engines use: a column's name and its sample values, in reading order.
ColumnRule analyzeColumn(std::string_view name, const std::vector<std::string>& samples);

// Category of one value, used as given (not trimmed): only email, secretToken, ssn, ipv4,
// creditCard, phone or none.
PIICategory detectValueCategory(std::string_view value);

bool isSensitiveJSONKey(std::string_view key);
bool isLikelyCreditCard(std::string_view value);

// `lowercasedName` must already be lowercased.
std::optional<std::pair<PIICategory, DetectionConfidence>> detectColumnNameCategory(std::string_view lowercasedName);

// Sorted, distinct key paths ("$.a.b") of sensitive text values in up to 15 JSON documents.
std::vector<std::string> discoverSensitiveJSONPaths(const std::vector<std::string>& jsonTexts);

ScrubStrategy defaultStrategy(PIICategory category);
ScrubStrategy strategy(PIICategory category, ScrubPreset preset);

}  // namespace veilbrook::PIIDetector
