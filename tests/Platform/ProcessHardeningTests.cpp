/*
 * Verifies in a forked child that keepProcessMemoryPrivate turns the process's dumpable flag from
 * 1 to 0.
 */
#include "Platform/ProcessHardening.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veilbrook {
namespace {

TEST(ProcessHardening, MarksTheProcessNonDumpable) {
    // In a child, so the test runner itself stays debuggable.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The flag must start at 1, or a 0 afterwards would prove nothing about the call.
        const bool wasDumpable = ::prctl(PR_GET_DUMPABLE) == 1;
        const bool marked = keepProcessMemoryPrivate();
        ::_exit(wasDumpable && marked && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace veilbrook
