#include "Platform/ProcessorCount.h"

#include <sched.h>

#include <thread>

namespace veilbrook {

std::size_t usableProcessorCount() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    // A mask too small for the machine's processors, or no affinity at all: count them all.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

}  // namespace veilbrook
