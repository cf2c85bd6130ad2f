#pragma once

// The lines of a whole-file bench's report, each a label in a column of its own and its values,
// so the benches print alike and line up.

#include <string_view>

#include "Engines/ScrubMetrics.h"

namespace veilbrook::bench {

// One line: `label` padded to the value column, then `format` filled in as printf does.
[[gnu::format(printf, 2, 3)]] void printRow(std::string_view label, const char* format, ...);

// "met" or "MISSED", for the goals line.
const char* verdict(bool met);

// The cp baseline.
void printCopyRow(double inputMB, double copySeconds);
// A timed pass over the input (a scrub without rules, an inspection) next to the cp baseline.
void printPassRow(std::string_view label, double inputMB, double seconds, double copySeconds);
// The scrub with its rules, next to the cp baseline, with what it counted.
void printScrubRow(double inputMB, double seconds, double copySeconds,
                   const ScrubMetrics& metrics);
// The peak resident memory, and what it was `before` the measured passes.
void printPeakRow(double peakMB, double residentBeforeMB, std::string_view before);
// A scrub's throughput and the peak resident memory against their goals.
void printGoalsRow(double throughput, double throughputGoal, double peakMB, double memoryGoalMB);
// The closing line that says what an MB is.
void printUnitsNote();

}  // namespace veilbrook::bench
