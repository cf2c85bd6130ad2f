/*
 * Makes a single prctl call on Linux; elsewhere it compiles to returning false.
 */
#include "Platform/ProcessHardening.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace veilbrook {

bool keepProcessMemoryPrivate() noexcept {
#if defined(__linux__)
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#else
    return false;
#endif
}

}  // namespace veilbrook
