#pragma once

// How many processors this process may run on: the ones its affinity mask allows (taskset, a
// container's cpuset), not every processor the machine has, so a scrub confined to four cores
// does not start fourteen workers.

#include <cstddef>

namespace veilbrook {

// At least 1.
std::size_t usableProcessorCount() noexcept;

}  // namespace veilbrook
