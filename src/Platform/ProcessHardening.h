#pragma once

// Keeps the salt, and every value of a dump in memory, out of core dumps and away from
// debuggers attaching as the same user.

namespace veilbrook {

// Marks the process non-dumpable (Linux: PR_SET_DUMPABLE 0): no core file is written, and
// /proc/PID/mem and ptrace are closed to other processes of the same user. Call it at start-up,
// before the salt is read or made. Returns whether the mark was set; elsewhere it does nothing.
bool keepProcessMemoryPrivate() noexcept;

}  // namespace veilbrook
