#pragma once

// What the benches hold a scrub to.

#include <cstddef>

namespace veilbrook::bench {

inline constexpr double memoryGoalMB = 128;
// A text scrub with its rules, and one with none, against cp of the same file.
inline constexpr double ruledGoalOfCp = 0.5;
inline constexpr double unruledGoalOfCp = 0.8;
// Speed-up over one thread as a share of the thread count, up to 8 threads.
inline constexpr double scalingGoalOfLinear = 0.7;
inline constexpr std::size_t scalingGoalUpToThreads = 8;
inline constexpr double sqliteChangedRowsGoalPerSec = 1000000;

}  // namespace veilbrook::bench
