#pragma once

// Recent fakes of ruled columns, kept per thread. A fake depends only on the salt, the strategy
// and the value, so a column of few distinct values (statuses, cities, names) need not hash the
// same value again and again. Each column's memo watches its own hit rate and stands aside while
// the column's values do not repeat, so unique values pay next to nothing. Memory is fixed: a
// few columns per thread, a fixed number of short entries each, nothing allocated per value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Models/DumpModels.h"

namespace veilbrook {

class ColumnFakeMemo {
public:
    // Values and fakes longer than these are never remembered.
    static constexpr std::size_t longestValue = 46;
    static constexpr std::size_t longestFake = 64;

    // Whether a strategy's fakes are worth remembering: every single-value fake that hashes.
    static bool remembers(ScrubStrategy strategy) noexcept;

    // This thread's memo of the column `column` (any stable address naming it during a run) faked
    // by the scrubber `scrubberIdentity` under `strategy`. A memo that served another scrubber or
    // strategy before starts empty, so a remembered fake is always the one the scrubber would make.
    static ColumnFakeMemo& forColumn(const void* column, std::uint64_t scrubberIdentity, ScrubStrategy strategy);

    // False while the column's recent values rarely repeated; the caller then fakes directly and
    // neither looks up nor remembers.
    bool isActive() noexcept;

    // The remembered fake of `value`; counts the lookup towards the hit rate.
    std::optional<std::string_view> find(std::string_view value) noexcept;
    // Remembers `fake` for `value` (the value just missed by find()) when both are short enough.
    void remember(std::string_view value, std::string_view fake) noexcept;

private:
    struct Owner {
        const void* column = nullptr;
        std::uint64_t scrubberIdentity = 0;
        ScrubStrategy strategy = ScrubStrategy::keepAsIs;
        bool operator==(const Owner&) const = default;
    };
    struct Entry {
        std::uint64_t hash = 0;
        // The memo's clock at the entry's last use; the set's oldest entry makes room.
        std::uint32_t lastUse = 0;
        std::uint8_t valueLength = 0;
        std::uint8_t fakeLength = 0;
        bool used = false;
        std::array<char, longestValue> value;
        std::array<char, longestFake> fake;
    };
    static constexpr std::size_t setCount = 128;
    // Four ways keep a column of a hundred-odd values nearly free of values crowding each other out.
    static constexpr std::size_t waysPerSet = 4;

    void reset(const Owner& owner) noexcept;
    void closeWindowIfFull() noexcept;

    Owner owner_;
    std::array<Entry, setCount * waysPerSet> entries_{};
    std::uint32_t clock_ = 0;
    // The hash of the value find() last missed, so remember() need not hash it again.
    std::uint64_t missedHash_ = 0;
    std::uint32_t windowLookups_ = 0;
    std::uint32_t windowHits_ = 0;
    // Values still to pass by before the memo tries again.
    std::uint32_t restingFor_ = 0;
};

}  // namespace veilbrook
