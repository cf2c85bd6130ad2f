#pragma once

// The clock that scan durations, scrub timing and the progress throttle read: seconds as a
// double on a monotonic clock, so a change of the system time never bends a duration.

#include <chrono>

namespace veilbrook::clock {

inline double nowSeconds() noexcept {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace veilbrook::clock
