#pragma once

// The runner's JSON output: every record's keys are its field names, enumerations are written
// as their string keys, paths as strings and dates in ISO 8601.

#include <nlohmann/json.hpp>

#include "Models/DumpModels.h"

namespace veilbrook::headless {

nlohmann::json toJSON(const DumpInspectionResult& inspection);
nlohmann::json toJSON(const ScrubAuditSummary& summary);

}  // namespace veilbrook::headless
