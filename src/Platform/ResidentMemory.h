#pragma once

// The process's current resident set size, the figure the audit reports as memory use.

namespace veilbrook {

// Resident size right now (not the recorded maximum) in MB of 1,048,576 bytes, read from
// /proc/self/statm; 0 when the figure cannot be read.
double residentMemoryMB() noexcept;

}  // namespace veilbrook
