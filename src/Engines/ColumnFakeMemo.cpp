#include "Engines/ColumnFakeMemo.h"

#include <cstring>

namespace veilbrook {

namespace {

// A window of lookups decides whether the memo stays: below one hit in sixteen it rests, since a
// miss costs about a twentieth of a fake and a hit saves nearly all of one.
constexpr std::uint32_t windowSize = 1024;
constexpr std::uint32_t leastHitsToStay = windowSize / 16;
// Values that pass by a resting memo before it measures again: long enough that measuring a
// column of unique values costs well under a percent, short enough to notice a change of data.
constexpr std::uint32_t restLength = 32768;

// Columns remembered per thread; a further column takes over the least recently claimed memo.
constexpr std::size_t memosPerThread = 8;

std::uint64_t mix(std::uint64_t h) noexcept {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t hashOf(std::string_view value) noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ value.size();
    std::size_t i = 0;
    for (; i + 8 <= value.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, value.data() + i, 8);
        h = (h ^ word) * 0xC2B2AE3D27D4EB4FULL;
        h ^= h >> 29;
    }
    if (i < value.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, value.data() + i, value.size() - i);
        h = (h ^ word) * 0xC2B2AE3D27D4EB4FULL;
    }
    return mix(h);
}

struct ThreadMemos {
    std::array<std::unique_ptr<ColumnFakeMemo>, memosPerThread> memos;
    std::size_t last = 0;
    std::size_t nextToReplace = 0;
};

}  // namespace

bool ColumnFakeMemo::remembers(ScrubStrategy strategy) noexcept {
    switch (strategy) {
        case ScrubStrategy::deterministicEmail:
        case ScrubStrategy::fullName:
        case ScrubStrategy::firstName:
        case ScrubStrategy::lastName:
        case ScrubStrategy::phone:
        case ScrubStrategy::ipv4:
        case ScrubStrategy::creditCard:
        case ScrubStrategy::ssn:
        case ScrubStrategy::address:
        case ScrubStrategy::uuid:
        case ScrubStrategy::dateShift:
        case ScrubStrategy::hmacHash: return true;
        // Cheap without a memo, or not a function of the value alone.
        case ScrubStrategy::jsonbPathScrub:
        case ScrubStrategy::constantRedact:
        case ScrubStrategy::nullify:
        case ScrubStrategy::keepAsIs: return false;
    }
    return false;
}

ColumnFakeMemo& ColumnFakeMemo::forColumn(const void* column, std::uint64_t scrubberIdentity, ScrubStrategy strategy) {
    // Each thread owns its memos: nothing here is shared, so nothing needs a lock.
    thread_local ThreadMemos thread;
    const Owner owner{column, scrubberIdentity, strategy};
    const auto owns = [&](std::size_t slot) { return thread.memos[slot] && thread.memos[slot]->owner_ == owner; };
    if (owns(thread.last)) return *thread.memos[thread.last];
    for (std::size_t slot = 0; slot < memosPerThread; ++slot) {
        if (owns(slot)) {
            thread.last = slot;
            return *thread.memos[slot];
        }
    }
    const std::size_t slot = thread.nextToReplace;
    thread.nextToReplace = (slot + 1) % memosPerThread;
    if (!thread.memos[slot]) thread.memos[slot] = std::make_unique<ColumnFakeMemo>();
    thread.memos[slot]->reset(owner);
    thread.last = slot;
    return *thread.memos[slot];
}

void ColumnFakeMemo::reset(const Owner& owner) noexcept {
    owner_ = owner;
    for (Entry& entry : entries_) entry.used = false;
    windowLookups_ = 0;
    windowHits_ = 0;
    restingFor_ = 0;
}

bool ColumnFakeMemo::isActive() noexcept {
    if (restingFor_ == 0) return true;
    --restingFor_;
    return false;
}

std::optional<std::string_view> ColumnFakeMemo::find(std::string_view value) noexcept {
    ++windowLookups_;
    std::optional<std::string_view> found;
    if (value.size() <= longestValue) {
        const std::uint64_t hash = hashOf(value);
        missedHash_ = hash;
        const std::size_t set = hash % setCount;
        for (std::size_t way = 0; way < waysPerSet; ++way) {
            Entry& entry = entries_[set * waysPerSet + way];
            if (entry.used && entry.hash == hash && entry.valueLength == value.size() &&
                std::memcmp(entry.value.data(), value.data(), value.size()) == 0) {
                entry.lastUse = ++clock_;
                ++windowHits_;
                found = std::string_view(entry.fake.data(), entry.fakeLength);
                break;
            }
        }
    }
    closeWindowIfFull();
    return found;
}

void ColumnFakeMemo::remember(std::string_view value, std::string_view fake) noexcept {
    if (value.size() > longestValue || fake.size() > longestFake) return;
    Entry* const ways = &entries_[missedHash_ % setCount * waysPerSet];
    Entry* oldest = ways;
    for (std::size_t way = 0; way < waysPerSet && oldest->used; ++way) {
        if (!ways[way].used || ways[way].lastUse < oldest->lastUse) oldest = &ways[way];
    }
    Entry& entry = *oldest;
    entry.hash = missedHash_;
    entry.lastUse = ++clock_;
    entry.valueLength = static_cast<std::uint8_t>(value.size());
    entry.fakeLength = static_cast<std::uint8_t>(fake.size());
    std::memcpy(entry.value.data(), value.data(), value.size());
    std::memcpy(entry.fake.data(), fake.data(), fake.size());
    entry.used = true;
}

void ColumnFakeMemo::closeWindowIfFull() noexcept {
    if (windowLookups_ < windowSize) return;
    if (windowHits_ < leastHitsToStay) restingFor_ = restLength;
    windowLookups_ = 0;
    windowHits_ = 0;
}

}  // namespace veilbrook
