#pragma once

namespace veilbrook {

// Megabytes in throughput and memory figures are 1,048,576 bytes.
inline constexpr double bytesPerMB = 1048576.0;

}  // namespace veilbrook
