#pragma once

// The one way tests build a column rule: name the fields that matter, the rest keep the
// defaults of ColumnRule. An enabled flag left unset follows the strategy, as detection sets it.
//   makeRule({.name = "email", .category = PIICategory::email, .strategy = ScrubStrategy::deterministicEmail})

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Models/DumpModels.h"

namespace veilbrook::testing {

struct RuleFields {
    std::string name;
    PIICategory category = PIICategory::none;
    DetectionConfidence confidence = DetectionConfidence::manual;
    ScrubStrategy strategy = ScrubStrategy::keepAsIs;
    std::optional<bool> enabled;
    bool preserveNull = true;
    std::vector<std::string> jsonPaths;
    std::vector<std::string> samples;
    std::string declaredType;
    bool notNull = false;
};

inline ColumnRule makeRule(RuleFields fields) {
    ColumnRule rule;
    rule.columnName = std::move(fields.name);
    rule.detectedCategory = fields.category;
    rule.confidence = fields.confidence;
    rule.strategy = fields.strategy;
    rule.isEnabled = fields.enabled.value_or(fields.strategy != ScrubStrategy::keepAsIs);
    rule.preserveNull = fields.preserveNull;
    rule.jsonPaths = std::move(fields.jsonPaths);
    rule.sampleValues = std::move(fields.samples);
    rule.declaredType = std::move(fields.declaredType);
    rule.isNotNull = fields.notNull;
    return rule;
}

}  // namespace veilbrook::testing
