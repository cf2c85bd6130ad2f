/*
 * Checks that residentMemoryMB() falls again once memory is given back, by reading it before,
 * during and after a 96 MiB mapping that lives in an inner scope.
 */
#include "Platform/ResidentMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

namespace veilbrook {
namespace {

// Anonymous pages mapped and unmapped directly, so no allocator keeps them resident.
class MappedBlock {
public:
    explicit MappedBlock(std::size_t size)
        : size_(size), data_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~MappedBlock() {
        if (data_ != MAP_FAILED) ::munmap(data_, size_);
    }
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;

    bool ok() const { return data_ != MAP_FAILED; }
    void touchEveryPage() { std::memset(data_, 1, size_); }

private:
    std::size_t size_;
    void* data_;
};

TEST(ResidentMemory, FollowsTheCurrentResidentSizeNotTheMaximum) {
    const double before = residentMemoryMB();
    EXPECT_GT(before, 0.0);
    double touched = 0;
    {
        MappedBlock block(96 * 1024 * 1024);
        ASSERT_TRUE(block.ok());
        // Untouched anonymous pages are not resident, so without this write the reading would not
        // rise.
        block.touchEveryPage();
        touched = residentMemoryMB();
        EXPECT_GE(touched - before, 90.0);
    }
    // The block's destructor has unmapped the pages by now; a peak value would stay near touched
    // and fail here.
    EXPECT_LT(residentMemoryMB(), touched - 90.0);
}

}  // namespace
}  // namespace veilbrook
